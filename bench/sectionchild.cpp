/*
 * Runs each bench section in a process of its own and carries its measures back. The parent side
 * builds a command line from the options, starts this same program again with --section-child, and
 * reads the child's last output line as a JSON array of measures. The child side picks the section
 * by name, runs it and prints that array on one line. Measures cross between the two through
 * toJson and fromJson, with absent numbers written as JSON null. The other functions are helpers
 * the sections call inside the child: starting the plug-in, timing one request, capturing what the
 * server saw, and a percentile.
 */
#include "sectionchild.h"

#include "childprocess.h"

#include "bootrun.h"
#include "eventspin.h"
#include "http2run.h"
#include "httpsrun.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "postrun.h"
#include "requestside.h"
#include "servercontrol.h"
#include "soakrun.h"

#include "configmgr.h"
#include "factory.h"
#include "tavlogger.h"

#include "quietlogs.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace sectionchild {

namespace {

// Thirty minutes for one child process; a child still running at this limit is reported as not
// finished in time.
constexpr int kChildLimitMs = 30 * 60 * 1000;

// Ten seconds for the single request that seeRequest sends and waits on.
constexpr int kPerRequestTimeoutMs = 10000;

// Headers the network layer writes itself; a plain side must not set them by hand.
bool writtenByNetworkLayer(const QByteArray &name)
{
    // The lookup is made on the lowercased name, so the set holds lowercase names only and the
    // case the server reports does not matter.
    static const QSet<QByteArray> names{"host", "connection", "accept-encoding", "accept-language",
                                        "content-length"};
    return names.contains(name.toLower());
}

// Info and any value outside the four cases end in "info"; verdictOf maps back, with unknown text
// becoming Info, so all four verdicts survive the trip between processes.
QString verdictText(Measure::Verdict verdict)
{
    switch (verdict) {
    case Measure::Verdict::Met:
        return QStringLiteral("met");
    case Measure::Verdict::Missed:
        return QStringLiteral("missed");
    case Measure::Verdict::Unavailable:
        return QStringLiteral("unavailable");
    case Measure::Verdict::Info:
        break;
    }
    return QStringLiteral("info");
}

Measure::Verdict verdictOf(const QString &text)
{
    if (text == QLatin1String("met"))
        return Measure::Verdict::Met;
    if (text == QLatin1String("missed"))
        return Measure::Verdict::Missed;
    if (text == QLatin1String("unavailable"))
        return Measure::Verdict::Unavailable;
    return Measure::Verdict::Info;
}

// An empty optional becomes JSON null; numberOf turns anything that is not a double (null, a
// missing key, a string) back into an empty optional.
QJsonValue number(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

std::optional<double> numberOf(const QJsonValue &value)
{
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

QJsonObject toJson(const Measure &m)
{
    return QJsonObject{
        {QStringLiteral("name"), m.name},     {QStringLiteral("value"), number(m.value)},
        {QStringLiteral("unit"), m.unit},     {QStringLiteral("peer"), number(m.peer)},
        {QStringLiteral("target"), m.target}, {QStringLiteral("verdict"), verdictText(m.verdict)},
        {QStringLiteral("note"), m.note}};
}

// Missing keys give empty strings and empty optionals rather than failing, so an object short of
// fields still yields a Measure.
Measure fromJson(const QJsonObject &object)
{
    Measure m;
    m.name = object.value(QStringLiteral("name")).toString();
    m.value = numberOf(object.value(QStringLiteral("value")));
    m.unit = object.value(QStringLiteral("unit")).toString();
    m.peer = numberOf(object.value(QStringLiteral("peer")));
    m.target = object.value(QStringLiteral("target")).toString();
    m.verdict = verdictOf(object.value(QStringLiteral("verdict")).toString());
    m.note = object.value(QStringLiteral("note")).toString();
    return m;
}

} // namespace

// The order the sections run in; boot-plain is not listed, since it only runs as the peer of boot.
QStringList sections()
{
    return {QStringLiteral("post"), QStringLiteral("https"), QStringLiteral("http2"), QStringLiteral("boot"),
            QStringLiteral("soak")};
}

bool runsByDefault(const QString &section)
{
    // Half a million requests take minutes.
    return section != QLatin1String("soak");
}

// Every count is passed whatever the section uses, so the child builds the same BenchOptions as
// the parent. Returns an empty vector and sets *problem on a timeout, a failed exit or no
// measures.
std::vector<Measure> run(const QString &section, const BenchOptions &options, QString *problem)
{
    QStringList arguments{QStringLiteral("--section-child"),    section,
                          QStringLiteral("--post-requests"),    QString::number(options.postRequests),
                          QStringLiteral("--soak-requests"),    QString::number(options.soakRequests),
                          QStringLiteral("--requests"),         QString::number(options.requests),
                          QStringLiteral("--rounds"),           QString::number(options.rounds),
                          QStringLiteral("--latency-requests"), QString::number(options.latencyRequests),
                          QStringLiteral("--pending"),          QString::number(options.pending)};
    if (!options.pluginPath.isEmpty())
        arguments << QStringLiteral("--plugin") << options.pluginPath;
    const ChildResult child = runChild(QCoreApplication::applicationFilePath(), arguments, kChildLimitMs);
    if (!child.finished) {
        *problem = QStringLiteral("the %1 section did not finish in time").arg(section);
        return {};
    }
    // An empty array is a failure even on exit 0; exec returns 1 when it has no measures.
    const QJsonArray array = child.lastLine.array();
    if (!child.succeeded || array.isEmpty()) {
        *problem = QStringLiteral("the %1 section failed (exit %2)").arg(section).arg(child.exitCode);
        return {};
    }
    std::vector<Measure> result;
    for (const QJsonValue &value : array)
        result.push_back(fromJson(value.toObject()));
    if (section == QLatin1String("boot")) {
        // Plain Qt's start, in a fresh process too, is the boot lines' peer.
        QString plainProblem;
        // The plain run goes through this same function as a child of its own; its problem text is
        // dropped, and setPeers gets an empty vector when it fails.
        bootrun::setPeers(&result, run(QStringLiteral("boot-plain"), options, &plainProblem));
    }
    return result;
}

// A name that matches no section leaves the result empty, so the child prints "[]" and exits with
// 1.
int exec(const BenchOptions &options)
{
    quietLogs();
    std::vector<Measure> result;
    const QString &section = options.sectionChild;
    if (section == QLatin1String("post"))
        result = postrun::run(options);
    else if (section == QLatin1String("https"))
        result = httpsrun::run(options);
    else if (section == QLatin1String("http2"))
        result = http2run::run(options);
    else if (section == QLatin1String("boot"))
        result = bootrun::run(options);
    else if (section == QLatin1String("boot-plain"))
        result = bootrun::runPlain(options);
    else if (section == QLatin1String("soak"))
        result = soakrun::run(options);
    QJsonArray array;
    for (const Measure &m : result)
        array.append(toJson(m));
    // Compact JSON keeps the whole array on a single line.
    QTextStream(stdout) << QJsonDocument(array).toJson(QJsonDocument::Compact) << '\n';
    return result.empty() ? 1 : 0;
}

bool startPlugin(PluginHost &host, const BenchOptions &options, const ServerControl &server,
                 int expirySeconds, QString *error)
{
    BenchPluginSettings settings;
    settings.port = server.port();
    settings.expirySeconds = expirySeconds;
    const QString path =
        options.pluginPath.isEmpty() ? QStringLiteral(CORVANE_BENCH_PLUGIN_PATH) : options.pluginPath;
    if (!startBenchPlugin(host, path, settings, error))
        return false;
    // Over HTTP the client made at start is kept. Over HTTPS the setting is applied and the
    // clients are dropped and made again; success then depends only on remakeClient.
    if (!server.baseUrl().startsWith(QLatin1String("https://")))
        return true;
    // The proxy manager picks the scheme when it makes the client: make it again.
    host.applySettings({{QStringLiteral("CvOvqServerType"), QStringLiteral("1")}});
    host.dropClients();
    if (host.remakeClient())
        return true;
    *error = QStringLiteral("the proxy manager made no HTTPS client for the plug-in");
    return false;
}

Timed once(RequestSide &side, quint32 seq, int timeoutMs)
{
    Timed timed;
    // The callback captures `timed` and `seq` by reference and ignores answers to other sequence
    // numbers; the poke ends the wait below early.
    side.setDone([&](quint32 answered, int status, int) {
        if (answered != seq)
            return;
        timed.answered = true;
        timed.status = status;
        EventSpin::poke();
    });
    QElapsedTimer clock;
    clock.start();
    side.issue(seq);
    // The time is taken whether or not an answer came, so a request that never comes back reports
    // about `timeoutMs` with answered still false.
    EventSpin::until([&] { return timed.answered; }, timeoutMs);
    timed.ms = clock.nsecsElapsed() / 1e6;
    // Cleared before returning, since the callback refers to the local `timed`, which is gone once
    // this function returns.
    side.setDone(nullptr);
    return timed;
}

bool seeRequest(RequestSide &side, ServerControl &server, SeenRequest *seen, QString *problem)
{
    ServerControl::Captured captured;
    // The capture is armed before the request goes out, so the server records this very request;
    // any of the three steps failing gives the same problem text.
    if (!server.armCapture() || !once(side, 1, kPerRequestTimeoutMs).answered ||
        !server.captured(&captured)) {
        *problem = QStringLiteral("the plug-in's request could not be seen at the server");
        return false;
    }
    seen->target = QString::fromUtf8(captured.target);
    for (const auto &header : captured.headers) {
        // The body size comes from Content-Length even though that header is then left out of the
        // list; a value that does not parse gives 0.
        if (header.first.toLower() == "content-length")
            seen->bodySize = header.second.toInt();
        if (!writtenByNetworkLayer(header.first))
            seen->headers.append(header);
    }
    return true;
}

// Takes the vector by value, so sorting leaves the caller's copy alone.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank: with 10 values and p = 90, rank = ceil(9) = 9 and index 8, the ninth smallest.
    // p = 0 gives index 0; p = 100 gives index 9; a rank past the end is clamped to the last
    // value.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * values.size()));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

} // namespace sectionchild
