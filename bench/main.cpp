// corvane-bench: the CorVane plug-in measured side by side with an application that
// calls QNetworkAccessManager itself, in one run, against one loopback server.

#include "benchoptions.h"
#include "eventspin.h"
#include "inprocess.h"
#include "loopbackserver.h"
#include "measure.h"
#include "networkrun.h"
#include "plainside.h"
#include "pluginside.h"
#include "scalerun.h"
#include "servercontrol.h"
#include "timerrun.h"
#include "wrkrun.h"

#include "devicepaths.h"
#include "tavlogger.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <cstring>
#include <memory>
#include <optional>

namespace {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

constexpr int kConnectionsPerHost = 6;

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

void progress(const QString &line)
{
    err() << "corvane-bench: " << line << Qt::endl;
}

// Lines the host logger would write. The plug-in composes them as it would on a
// device; the bench only counts them instead of writing them out.
struct LogTally
{
    int errors = 0;
    QString firstError;
    void reset() { *this = LogTally(); }
};
LogTally &logTally()
{
    static LogTally tally;
    return tally;
}

void quietLogging()
{
    // Qt debug lines are still composed, but not written: the cost of writing them
    // belongs to wherever a device sends them, not to this machine's terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    logger(QString())->setSink([](TavLogger::Severity severity, const QString &line) {
        if (severity != TavLogger::Severity::Error)
            return;
        if (logTally().errors++ == 0)
            logTally().firstError = line;
    });
}

QString machineDescription()
{
    QString model;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    return QStringLiteral("%1 cores, %2, Qt %3")
        .arg(QThread::idealThreadCount())
        .arg(model.isEmpty() ? QStringLiteral("unknown CPU") : model, QString::fromLatin1(qVersion()));
}

// Headers the network layer writes itself; the plain side must not set them by hand.
bool writtenByNetworkLayer(const QByteArray &name)
{
    static const QSet<QByteArray> names{"host", "connection", "accept-encoding", "accept-language",
                                        "content-length"};
    return names.contains(name.toLower());
}

QStringList normalised(const ServerControl::Captured &captured)
{
    QStringList lines{QString::fromUtf8(captured.target)};
    QStringList headers;
    for (const auto &header : captured.headers)
        headers << QString::fromUtf8(header.first.toLower() + ": " + header.second);
    headers.sort();
    return lines + headers;
}

QByteArray encodeRequest(const QUrl &url, const HeaderList &headers)
{
    QJsonArray list;
    for (const auto &header : headers)
        list.append(QJsonArray{QString::fromUtf8(header.first), QString::fromUtf8(header.second)});
    const QJsonObject object{{QStringLiteral("url"), url.toString()}, {QStringLiteral("headers"), list}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64();
}

bool decodeRequest(const QString &text, QUrl *url, HeaderList *headers)
{
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromBase64(text.toLatin1())).object();
    *url = QUrl(object.value(QStringLiteral("url")).toString());
    for (const QJsonValue &pair : object.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray array = pair.toArray();
        headers->append({array.at(0).toString().toUtf8(), array.at(1).toString().toUtf8()});
    }
    return url->isValid();
}

QString pluginPath(const BenchOptions &options)
{
    return options.pluginPath.isEmpty() ? QStringLiteral(CORVANE_BENCH_PLUGIN_PATH) : options.pluginPath;
}

// The scale measure of one side, in this (child) process. Prints one JSON object.
int runScaleChild(const BenchOptions &options)
{
    ServerControl server;
    server.attach(options.port);
    scalerun::Figures figures;
    if (options.scaleChild == QLatin1String("plain")) {
        QUrl url;
        HeaderList headers;
        if (!decodeRequest(options.plainRequest, &url, &headers)) {
            figures.error = QStringLiteral("no request for the plain side");
        } else {
            PlainSide plain;
            plain.setRequest(url, headers);
            figures = scalerun::run(plain, server, options.pending, options.few, options.sendSamples);
        }
    } else {
        PluginHost host;
        PluginHost::Settings settings;
        settings.port = options.port;
        QString error;
        if (!host.start(pluginPath(options), settings, &error)) {
            figures.error = error;
        } else {
            PluginSide plugin(host);
            figures = scalerun::run(plugin, server, options.pending, options.few, options.sendSamples);
        }
        host.stop();
    }
    QTextStream(stdout) << QJsonDocument(figures.toJson()).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}

std::optional<scalerun::Figures> scaleInChild(const BenchOptions &options, const QString &side, int port,
                                              const QByteArray &plainRequest, QString *problem)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--scale-child"),   side,
                          QStringLiteral("--port"),          QString::number(port),
                          QStringLiteral("--pending"),       QString::number(options.pending),
                          QStringLiteral("--plain-request"), QString::fromLatin1(plainRequest)};
    if (!options.pluginPath.isEmpty())
        arguments << QStringLiteral("--plugin") << options.pluginPath;
    if (options.sendSamples != BenchOptions().sendSamples)
        arguments << QStringLiteral("--quick");
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished(2000);
        *problem = QStringLiteral("the %1 scale run did not finish in time").arg(side);
        return std::nullopt;
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    const QJsonObject object = QJsonDocument::fromJson(lines.last()).object();
    if (child.exitCode() != 0 || object.isEmpty()) {
        *problem = QStringLiteral("the %1 scale run failed (exit %2)").arg(side).arg(child.exitCode());
        return std::nullopt;
    }
    scalerun::Figures figures = scalerun::Figures::fromJson(object);
    if (!figures.error.isEmpty()) {
        *problem = QStringLiteral("%1 scale run: %2").arg(side, figures.error);
        return std::nullopt;
    }
    return figures;
}

struct NetworkFigures
{
    networkrun::Throughput plainBest;
    networkrun::Throughput pluginBest;
    QStringList rounds;
    networkrun::Latency plainLatency;
    networkrun::Latency pluginLatency;
    int pluginErrorLines = 0;
    QString pluginFirstError;
};

void keepBest(networkrun::Throughput *best, const networkrun::Throughput &round)
{
    if (round.ok == round.requested && round.perSecond() > best->perSecond())
        *best = round;
}

std::optional<double> figure(bool available, double value)
{
    return available ? std::optional<double>(value) : std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--serve") == 0) {
            int port = 0;
            for (int j = 1; j + 1 < argc; ++j) {
                if (std::strcmp(argv[j], "--port") == 0)
                    port = std::atoi(argv[j + 1]);
            }
            return runServeMode(port, std::chrono::minutes(30));
        }
    }

    QCoreApplication app(argc, argv);
    BenchOptions options;
    QString error;
    bool help = false;
    if (!options.parse(app.arguments(), &error, &help)) {
        err() << error << '\n' << BenchOptions::usage();
        return 2;
    }
    if (help) {
        QTextStream(stdout) << BenchOptions::usage();
        return 0;
    }
    quietLogging();
    DevicePaths::setFallbackRoot(QStringLiteral(CORVANE_BENCH_DEVICE_TREE));
    if (!options.scaleChild.isEmpty())
        return runScaleChild(options);

    ServerControl server;
    if (!server.launch(app.applicationFilePath(), &error)) {
        progress(error);
        return 1;
    }
    const QString machine = machineDescription();
    progress(QStringLiteral("machine: %1; loopback server on port %2").arg(machine).arg(server.port()));

    Report report;

    // Timers, host library only.
    progress(QStringLiteral("timers: 1 ms tick with and without %1 request timers").arg(options.timers));
    const timerrun::TickFigures ticks = timerrun::tickPeriods(options.timers, 3, 400);

    // The plug-in, loaded as the host loads it.
    PluginHost host;
    PluginHost::Settings settings;
    settings.port = server.port();
    QString pluginProblem;
    if (!host.start(pluginPath(options), settings, &pluginProblem)) {
        progress(QStringLiteral("plug-in unavailable, its side is left out: %1").arg(pluginProblem));
        host.stop();
    }
    const bool withPlugin = pluginProblem.isEmpty();

    // In-process measures, with no client connected.
    progress(QStringLiteral("in-process: timer pairs%1").arg(withPlugin ? ", translation" : ""));
    if (withPlugin)
        host.dropClient();
    const inprocess::Results inproc = inprocess::run(withPlugin);
    if (withPlugin && !host.makeClient(&pluginProblem))
        progress(QStringLiteral("plug-in client not made again: %1").arg(pluginProblem));
    const bool pluginNetwork = withPlugin && pluginProblem.isEmpty();

    // The request both sides send: the plug-in's own, as the server saw it.
    std::unique_ptr<PluginSide> plugin;
    auto plain = std::make_unique<PlainSide>();
    quint32 pluginSeq = 1;
    quint32 plainSeq = 1;
    QString requestNote;
    QUrl url = QUrl(
        server.baseUrl() +
        QStringLiteral("/ovq-actions/v2.0/user/%1/directories/CallLogs?sortColumn=time").arg(settings.user));
    HeaderList headers{
        {"Accept", "application/xml"},
        {"Authorization",
         "Basic " + (settings.user + QLatin1Char(':') + settings.password).toUtf8().toBase64()},
        {"User-Agent", "corvane-bench"}};
    ServerControl::Captured pluginRequest;
    if (pluginNetwork) {
        plugin = std::make_unique<PluginSide>(host);
        server.armCapture();
        networkrun::throughput(*plugin, pluginSeq++, 1, 1, 5000);
        if (server.captured(&pluginRequest)) {
            url = QUrl(server.baseUrl() + QString::fromUtf8(pluginRequest.target));
            headers.clear();
            for (const auto &header : pluginRequest.headers) {
                if (!writtenByNetworkLayer(header.first))
                    headers.append(header);
            }
        } else {
            requestNote =
                QStringLiteral("the plug-in's request was not seen; both sides use a request of the bench");
        }
    }
    plain->setRequest(url, headers);
    if (pluginNetwork && requestNote.isEmpty()) {
        ServerControl::Captured plainRequest;
        server.armCapture();
        networkrun::throughput(*plain, plainSeq++, 1, 1, 5000);
        if (!server.captured(&plainRequest))
            requestNote = QStringLiteral("the plain request was not seen");
        else if (normalised(plainRequest) != normalised(pluginRequest))
            requestNote = QStringLiteral("the two sides' requests differ: plug-in [%1] plain [%2]")
                              .arg(normalised(pluginRequest).join(QStringLiteral(" | ")),
                                   normalised(plainRequest).join(QStringLiteral(" | ")));
        else
            requestNote = QStringLiteral("both sides sent the same URL and headers (%1 headers)")
                              .arg(pluginRequest.headers.size());
    }

    // Throughput: rounds of `requests` per side, the order alternating.
    NetworkFigures net;
    const int timeoutMs = 120000;
    progress(QStringLiteral("throughput: %1 rounds of %2 requests per side, %3 in flight")
                 .arg(options.rounds)
                 .arg(options.requests)
                 .arg(options.window));
    networkrun::throughput(*plain, plainSeq, 500, options.window, timeoutMs);
    plainSeq += 500;
    if (plugin) {
        networkrun::throughput(*plugin, pluginSeq, 500, options.window, timeoutMs);
        pluginSeq += 500;
    }
    logTally().reset();
    for (int round = 0; round < options.rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool plainTurn = (round + turn) % 2 == 0;
            if (!plainTurn && !plugin)
                continue;
            RequestSide &side = plainTurn ? static_cast<RequestSide &>(*plain) : *plugin;
            quint32 &seq = plainTurn ? plainSeq : pluginSeq;
            const networkrun::Throughput result =
                networkrun::throughput(side, seq, options.requests, options.window, timeoutMs);
            seq += quint32(options.requests);
            keepBest(plainTurn ? &net.plainBest : &net.pluginBest, result);
            net.rounds << QStringLiteral("%1 %2/s (%3 ok)")
                              .arg(side.name())
                              .arg(result.perSecond(), 0, 'f', 0)
                              .arg(result.ok);
        }
    }

    progress(QStringLiteral("latency: %1 requests per side, one at a time").arg(options.latencyRequests));
    if (plugin) {
        networkrun::latencyPair(*plain, *plugin, 1u << 30, options.latencyRequests, &net.plainLatency,
                                &net.pluginLatency);
    } else {
        networkrun::Latency none;
        PlainSide other;
        other.setRequest(url, headers);
        networkrun::latencyPair(*plain, other, 1u << 30, options.latencyRequests, &net.plainLatency, &none);
    }
    net.pluginErrorLines = logTally().errors;
    net.pluginFirstError = logTally().firstError;

    wrkrun::Result wrk;
    if (options.wrk) {
        progress(QStringLiteral("ceiling: wrk against the same server and URL"));
        wrk = wrkrun::run(url.toString(), headers, 5, options.window);
    } else {
        wrk.problem = QStringLiteral("skipped (--no-wrk)");
    }

    // Scale, one child process per side.
    const QByteArray plainRequest = encodeRequest(url, headers);
    progress(QStringLiteral("scale: %1 requests pending at once, plain side").arg(options.pending));
    QString plainScaleProblem;
    const std::optional<scalerun::Figures> plainScale =
        scaleInChild(options, QStringLiteral("plain"), server.port(), plainRequest, &plainScaleProblem);
    std::optional<scalerun::Figures> pluginScale;
    QString pluginScaleProblem = pluginProblem;
    if (withPlugin) {
        progress(QStringLiteral("scale: %1 requests pending at once, plug-in side").arg(options.pending));
        pluginScale =
            scaleInChild(options, QStringLiteral("plugin"), server.port(), plainRequest, &pluginScaleProblem);
    }

    // Before the application object goes: no access manager may outlive it.
    const bool pluginRan = plugin != nullptr;
    plugin.reset();
    host.stop();
    plain.reset();
    server.shutdown();

    // ---- the report ----
    const QString noPlugin = QStringLiteral("plug-in unavailable: %1").arg(pluginProblem);
    auto translation = [&](const QString &name, const std::optional<double> &ns) {
        Measure m = measures::atMost(name, ns ? std::optional<double>(*ns / 1000.0) : std::nullopt,
                                     QStringLiteral("us"), 5.0, QStringLiteral("<= 5 us per request"));
        if (!ns)
            m.note = withPlugin ? inproc.error : noPlugin;
        return m;
    };
    report.add(translation(QStringLiteral("translate.get_call_logs"), inproc.callLogsNs));
    report.add(translation(QStringLiteral("translate.add_personal"), inproc.addPersonalNs));

    const bool haveThroughput = pluginRan && net.pluginBest.completed > 0 && net.plainBest.completed > 0;
    {
        const double plainRate = net.plainBest.perSecond();
        const double pluginRate = net.pluginBest.perSecond();
        Measure m = measures::versus(QStringLiteral("throughput"), figure(haveThroughput, pluginRate),
                                     figure(net.plainBest.completed > 0, plainRate), QStringLiteral("req/s"),
                                     QStringLiteral(">= 0.90 x plain"),
                                     std::optional<bool>(haveThroughput && pluginRate >= 0.9 * plainRate));
        m.note = QStringLiteral("best of %1 rounds per side; rounds: %2")
                     .arg(options.rounds)
                     .arg(net.rounds.join(QStringLiteral(", ")));
        if (!requestNote.isEmpty())
            m.note += QStringLiteral("; ") + requestNote;
        if (net.pluginErrorLines > 0)
            m.note += QStringLiteral("; %1 error lines from the plug-in, first: %2")
                          .arg(net.pluginErrorLines)
                          .arg(net.pluginFirstError);
        if (!pluginRan)
            m.note = noPlugin;
        report.add(m);
    }
    {
        Measure m = measures::versus(QStringLiteral("throughput.ceiling_wrk"), wrk.perSecond,
                                     figure(net.plainBest.completed > 0, net.plainBest.perSecond()),
                                     QStringLiteral("req/s"), QStringLiteral("ceiling (wrk vs plain)"));
        m.note = wrk.perSecond ? wrk.command : wrk.problem;
        if (wrk.perSecond && !wrk.problem.isEmpty())
            m.note += QStringLiteral("; ") + wrk.problem;
        report.add(m);
    }

    const bool haveLatency =
        pluginRan && !net.pluginLatency.micros.empty() && !net.plainLatency.micros.empty();
    const double plainP50 = net.plainLatency.percentile(50);
    const double pluginP50 = net.pluginLatency.percentile(50);
    {
        Measure p50 =
            measures::versus(QStringLiteral("latency.p50"), figure(haveLatency, pluginP50),
                             figure(!net.plainLatency.micros.empty(), plainP50), QStringLiteral("us"));
        Measure p99 = measures::versus(
            QStringLiteral("latency.p99"), figure(haveLatency, net.pluginLatency.percentile(99)),
            figure(!net.plainLatency.micros.empty(), net.plainLatency.percentile(99)), QStringLiteral("us"));
        Measure added =
            measures::atMost(QStringLiteral("latency.p50_added"), figure(haveLatency, pluginP50 - plainP50),
                             QStringLiteral("us"), 50.0, QStringLiteral("<= 50 us over plain p50"));
        const QString counts =
            QStringLiteral("%1 plug-in and %2 plain requests answered in full, %3 and %4 not")
                .arg(net.pluginLatency.micros.size())
                .arg(net.plainLatency.micros.size())
                .arg(net.pluginLatency.failed)
                .arg(net.plainLatency.failed);
        p50.note = pluginRan ? counts : noPlugin;
        report.add(p50);
        report.add(p99);
        report.add(added);
    }

    {
        const bool havePlain = plainScale.has_value();
        const bool havePlug = pluginScale.has_value();
        const scalerun::Figures p = havePlain ? *plainScale : scalerun::Figures();
        const scalerun::Figures g = havePlug ? *pluginScale : scalerun::Figures();
        auto perPendingKiB = [](const scalerun::Figures &f) {
            return f.pending > 0 ? double(f.rssPending - f.rssBefore) / f.pending / 1024.0 : 0.0;
        };
        auto heapPerPendingKiB = [](const scalerun::Figures &f) {
            return f.pending > 0 ? double(f.heapPending - f.heapBefore) / f.pending / 1024.0 : 0.0;
        };
        auto returnedPercent = [](const scalerun::Figures &f) {
            return f.rssBefore > 0 ? 100.0 * double(f.rssAfter) / double(f.rssBefore) : 0.0;
        };
        auto growth = [](const scalerun::Figures &f) {
            return f.sendCostFewUs > 0 ? f.sendCostManyUs / f.sendCostFewUs : 0.0;
        };
        const QString problems =
            QStringList{pluginScaleProblem, plainScaleProblem}.join(QStringLiteral("; "));

        Measure memory =
            measures::versus(QStringLiteral("scale.memory_per_pending"), figure(havePlug, perPendingKiB(g)),
                             figure(havePlain, perPendingKiB(p)), QStringLiteral("KiB"),
                             QStringLiteral("<= 16 KiB per pending request"),
                             std::optional<bool>(havePlug && perPendingKiB(g) <= 16.0));
        if (havePlug || havePlain) {
            memory.note =
                QStringLiteral("resident growth with %1 pending; live heap growth %2 KiB (plug-in) / "
                               "%3 KiB (plain) per request; %4 / %5 held by the server, %6 / %7 "
                               "answered during the hold; issuing took %8 / %9 ms")
                    .arg(g.pending)
                    .arg(heapPerPendingKiB(g), 0, 'f', 2)
                    .arg(heapPerPendingKiB(p), 0, 'f', 2)
                    .arg(g.heldOnServer)
                    .arg(p.heldOnServer)
                    .arg(g.completedWhileHeld)
                    .arg(p.completedWhileHeld)
                    .arg(g.issueMs, 0, 'f', 0)
                    .arg(p.issueMs, 0, 'f', 0);
        }
        if (!havePlug || !havePlain)
            memory.note += QStringLiteral(" ") + problems;
        report.add(memory);

        const bool cancelsRight = havePlug && g.answers == g.pending && g.cancelledOnce == g.pending;
        Measure cancelTime = measures::versus(
            QStringLiteral("scale.cancel_time"), figure(havePlug, g.cancelMs), figure(havePlain, p.cancelMs),
            QStringLiteral("ms"), QStringLiteral("<= 1000 ms for all answers"),
            std::optional<bool>(havePlug && g.cancelMs <= 1000.0 && cancelsRight));
        report.add(cancelTime);
        Measure answers =
            measures::versus(QStringLiteral("scale.cancel_answers"), figure(havePlug, g.cancelledOnce),
                             figure(havePlain, p.cancelledOnce), QStringLiteral("requests"),
                             QStringLiteral("each pending request answered once, status 4"),
                             std::optional<bool>(cancelsRight));
        if (havePlug)
            answers.note = QStringLiteral("%1 answers in all for %2 cancels (plain: %3 for %4)")
                               .arg(g.answers)
                               .arg(g.pending)
                               .arg(p.answers)
                               .arg(p.pending);
        report.add(answers);
        Measure left =
            measures::versus(QStringLiteral("scale.table_after_cancel"), figure(havePlug, g.tableAfter),
                             figure(havePlug, g.pending), QStringLiteral("entries"),
                             QStringLiteral("0 (peer: requests cancelled)"),
                             std::optional<bool>(havePlug && g.tableAfter == 0));
        report.add(left);
        Measure back = measures::versus(
            QStringLiteral("scale.memory_after_cancel"), figure(havePlug, returnedPercent(g)),
            figure(havePlain, returnedPercent(p)), QStringLiteral("%"), QStringLiteral("<= 110 % of before"),
            std::optional<bool>(havePlug && returnedPercent(g) <= 110.0));
        if (havePlug || havePlain) {
            back.note =
                QStringLiteral("resident size after the cancels as a share of before (free heap given "
                               "back on both readings); without giving it back: %1 % (plug-in) / %2 % "
                               "(plain); live heap %3 -> %4 KiB (plug-in)")
                    .arg(g.rssBefore > 0 ? 100.0 * g.rssAfterRaw / g.rssBefore : 0.0, 0, 'f', 1)
                    .arg(p.rssBefore > 0 ? 100.0 * p.rssAfterRaw / p.rssBefore : 0.0, 0, 'f', 1)
                    .arg(g.heapBefore / 1024)
                    .arg(g.heapAfter / 1024);
        }
        report.add(back);

        Measure few =
            measures::versus(QStringLiteral("scale.send_cost_few"), figure(havePlug, g.sendCostFewUs),
                             figure(havePlain, p.sendCostFewUs), QStringLiteral("us"),
                             QStringLiteral("one more, %1 pending").arg(options.few));
        Measure many =
            measures::versus(QStringLiteral("scale.send_cost_many"), figure(havePlug, g.sendCostManyUs),
                             figure(havePlain, p.sendCostManyUs), QStringLiteral("us"),
                             QStringLiteral("one more, %1 pending").arg(options.pending));
        Measure grow = measures::versus(QStringLiteral("scale.send_cost_growth"), figure(havePlug, growth(g)),
                                        figure(havePlain, growth(p)), QStringLiteral("x"),
                                        QStringLiteral("<= 2 x (many / few)"),
                                        std::optional<bool>(havePlug && growth(g) <= 2.0));
        report.add(few);
        report.add(many);
        report.add(grow);
    }

    report.add(measures::atMost(QStringLiteral("timers.start_stop_pair"),
                                inproc.timerPairNs ? std::optional<double>(*inproc.timerPairNs / 1000.0)
                                                   : std::nullopt,
                                QStringLiteral("us"), 5.0, QStringLiteral("<= 5 us per pair")));
    {
        const bool haveTicks = ticks.idlePeriodMs > 0.0 && ticks.loadedPeriodMs > 0.0;
        Measure m = measures::versus(
            QStringLiteral("timers.tick_period"), figure(haveTicks, ticks.loadedPeriodMs),
            figure(haveTicks, ticks.idlePeriodMs), QStringLiteral("ms"),
            QStringLiteral("<= 1.10 x without timers"),
            std::optional<bool>(haveTicks && ticks.loadedPeriodMs <= 1.10 * ticks.idlePeriodMs));
        m.note =
            QStringLiteral("mean period of a 1 ms timer with %1 request timers running (peer: none running); "
                           "median of %2 alternating rounds")
                .arg(ticks.timers)
                .arg(ticks.rounds);
        report.add(m);
    }

    QTextStream out(stdout);
    if (options.json) {
        report.printJson(out);
    } else {
        out << "CorVane benchmarks on " << machine << '\n' << '\n';
        report.printTable(out);
    }
    return 0;
}
