/*
 * Times the plug-in's add-personal POST against a plain Qt POST of the same request and against
 * the plug-in's own get-personal, once over HTTP and once over HTTPS. measure launches two servers
 * and a plug-in host. copyRequest then learns what the plug-in's add-personal looked like at its
 * server, so the plain side can send the same target, headers and body size. Each round runs both
 * adds and then one get, one request at a time, and keeps their times after a short warm-up.
 * addMeasures turns the lists into a median comparison and an added-cost limit.
 */
#include "postrun.h"

#include "eventspin.h"
#include "operations.h"
#include "plainside.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "sectionchild.h"
#include "servercontrol.h"

#include "networkrequest.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTextStream>

namespace postrun {

namespace {

// Passed to every sectionchild::once call as the longest wait for one request's answer.
constexpr int kPerRequestTimeoutMs = 10000;
// These rounds run before the measured ones. Their times are dropped, but their failures still
// count, because the failure check comes before the warm-up skip.
constexpr int kWarmUp = 3;

// One transport's results. The three lists grow together, one entry per measured round, in
// milliseconds. A non-empty problem means setup stopped before any round.
struct Figures
{
    std::vector<double> pluginAdd;
    std::vector<double> pluginGet;
    std::vector<double> plainAdd;
    // Requests in every round, warm-up included, that got no answer or a status other than 200.
    int failed = 0;
    QString problem;
};

// The plain side's request: the plug-in's add-personal as the server saw it, sent to the
// plain side's own server, with a body of the same size.
bool copyRequest(PluginSide &add, ServerControl &pluginServer, const ServerControl &plainServer,
                 PlainSide *plain, QString *problem)
{
    // The plain side copies the target and headers the plug-in actually produced, as its server
    // received them, instead of composing its own.
    sectionchild::SeenRequest seen;
    if (!sectionchild::seeRequest(add, pluginServer, &seen, problem))
        return false;
    // A bodiless request would turn the comparison into an empty POST, so it is treated as a setup
    // problem.
    if (seen.bodySize <= 0) {
        *problem = QStringLiteral("the plug-in's add-personal request had no body");
        return false;
    }
    // Only the target comes from the seen request. The base URL is the plain side's own server,
    // launched with the same tls flag.
    plain->setRequest(QUrl(plainServer.baseUrl() + seen.target), seen.headers);
    plain->setBody(QByteArray(seen.bodySize, 'x'));
    return true;
}

Figures measure(const BenchOptions &options, bool tls)
{
    Figures figures;
    ServerControl pluginServer;
    // The plain side has a server of its own: the plug-in turns Nagle off on its connections
    // to its server, and in this shared process it would find the plain side's too.
    ServerControl plainServer;
    const QString program = QCoreApplication::applicationFilePath();
    // If either launch fails, figures.problem is set and every list stays empty, which addMeasures
    // reports as unavailable.
    if (!pluginServer.launch(program, &figures.problem, tls) ||
        !plainServer.launch(program, &figures.problem, tls))
        return figures;
    PluginHost host;
    // On this failure path the host is stopped and its clients are dropped too, just as after a
    // full run.
    if (!sectionchild::startPlugin(host, options, pluginServer, 120, &figures.problem)) {
        host.stop();
        host.dropClients();
        return figures;
    }
    {
        // The inner braces destroy add, get and plain before host.stop() and dropClients run
        // below.
        const QJsonObject account{{QStringLiteral("accountIndex"), QStringLiteral("1")}};
        QJsonObject contact = account;
        contact.insert(QStringLiteral("name"), QStringLiteral("Bench Contact"));
        contact.insert(QStringLiteral("number"), QStringLiteral("+1 555 0100"));
        QJsonObject search = account;
        search.insert(QStringLiteral("name"), QStringLiteral("Bench"));
        PluginSide add(host, findOperation(QStringLiteral("add-personal"))->requestKey(), contact);
        PluginSide get(host, findOperation(QStringLiteral("get-personal"))->requestKey(), search);
        PlainSide plain;
        if (copyRequest(add, pluginServer, plainServer, &plain, &figures.problem)) {
            // Sequence numbers rise by three per round: round -3 uses 10, 11 and 12, and round -2
            // uses 13, 14 and 15.
            quint32 seq = 10;
            const int count = options.postRequests;
            // The alternation also holds for negative i: -3 % 2 is -1, which is true, so plain
            // goes first; -2 % 2 is 0, so the plug-in goes first. From round 0 on, even rounds
            // start with the plug-in.
            for (int i = -kWarmUp; i < count; ++i) {
                // Who goes first alternates, so that both see the same machine.
                const sectionchild::Timed a = sectionchild::once(
                    i % 2 ? static_cast<RequestSide &>(plain) : add, seq++, kPerRequestTimeoutMs);
                const sectionchild::Timed b = sectionchild::once(
                    i % 2 ? static_cast<RequestSide &>(add) : plain, seq++, kPerRequestTimeoutMs);
                const sectionchild::Timed g = sectionchild::once(get, seq++, kPerRequestTimeoutMs);
                // This undoes the alternation: on odd rounds plain ran first as a, so the
                // plug-in's add is b.
                const sectionchild::Timed &pluginAdd = i % 2 ? b : a;
                const sectionchild::Timed &plainAdd = i % 2 ? a : b;
                for (const sectionchild::Timed *timed : {&pluginAdd, &plainAdd, &g}) {
                    if (!timed->answered || timed->status != 200)
                        ++figures.failed;
                }
                if (i < 0)
                    continue;
                figures.pluginAdd.push_back(pluginAdd.ms);
                figures.plainAdd.push_back(plainAdd.ms);
                figures.pluginGet.push_back(g.ms);
            }
        }
    }
    host.stop();
    host.dropClients();
    return figures;
}

void addMeasures(const Figures &f, const QString &prefix, std::vector<Measure> *out)
{
    // With setup fine, an empty list means postRequests was zero or less, and both report lines
    // give "no requests" as the reason.
    if (!f.problem.isEmpty() || f.pluginAdd.empty()) {
        const QString why = f.problem.isEmpty() ? QStringLiteral("no requests") : f.problem;
        out->push_back(
            measures::unavailable(prefix + QStringLiteral(".add_personal_p50"), QStringLiteral("ms"), why));
        out->push_back(
            measures::unavailable(prefix + QStringLiteral(".add_personal_added"), QStringLiteral("ms"), why));
        return;
    }
    using sectionchild::percentile;
    const double add50 = percentile(f.pluginAdd, 50);
    const double get50 = percentile(f.pluginGet, 50);
    const double plain50 = percentile(f.plainAdd, 50);
    Measure p50 =
        measures::versus(prefix + QStringLiteral(".add_personal_p50"), add50, plain50, QStringLiteral("ms"));
    p50.note = QStringLiteral("%1 requests per side, one at a time on kept-alive connections; p50/p90 (ms): "
                              "plug-in add-personal %2/%3, plain POST %4/%5, plug-in get-personal %6/%7; "
                              "%8 failed")
                   .arg(f.pluginAdd.size())
                   .arg(formatNumber(add50), formatNumber(percentile(f.pluginAdd, 90)), formatNumber(plain50),
                        formatNumber(percentile(f.plainAdd, 90)), formatNumber(get50),
                        formatNumber(percentile(f.pluginGet, 90)))
                   .arg(f.failed);
    out->push_back(p50);
    // The added cost is the plug-in's add p50 minus its get p50; for example, 3.4 ms against 2.1
    // ms gives 1.3 ms, within the 2 ms limit.
    Measure added = measures::atMost(prefix + QStringLiteral(".add_personal_added"), add50 - get50,
                                     QStringLiteral("ms"), 2.0, QStringLiteral("<= 2 ms over get-personal"));
    // Any failed request, warm-up ones included, marks the limit missed whatever the timings are.
    if (f.failed > 0)
        added.verdict = Measure::Verdict::Missed;
    out->push_back(added);
}

} // namespace

// Each call to measure launches fresh servers and a fresh host. The HTTP figures get the prefix
// "post" and the HTTPS figures get "post.https".
std::vector<Measure> run(const BenchOptions &options)
{
    std::vector<Measure> result;
    QTextStream err(stderr);
    err << "corvane-bench: post: add-personal on kept-alive connections, HTTP" << Qt::endl;
    addMeasures(measure(options, false), QStringLiteral("post"), &result);
    err << "corvane-bench: post: add-personal on kept-alive connections, HTTPS" << Qt::endl;
    addMeasures(measure(options, true), QStringLiteral("post.https"), &result);
    return result;
}

} // namespace postrun
