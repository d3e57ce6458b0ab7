/*
 * Runs the benchmark from start to finish. It launches a loopback server process from this same
 * executable and starts the plug-in host. It then measures each wanted section in a fixed order:
 * timers, in-process, request preparation, throughput, latency, wrk, scale and instructions. m_url
 * and m_headers, set by prepareRequests, are shared by latency, wrk, scale and instructions. Scale
 * runs in child processes through --scale-child, and execScaleChild is that child's side, printing
 * one JSON line. After the sides are stopped and the server is shut down, the members are turned
 * into a Report, section-child and reply-memory results are added, and the report goes to stdout
 * as JSON or a table.
 */
#include "benchrun.h"

#include "childprocess.h"

#include "instructionrun.h"
#include "replymemory.h"

#include "eventspin.h"
#include "operations.h"
#include "plainside.h"
#include "sectionchild.h"

#include "tavlogger.h"

#include "quietlogs.h"
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

// Timeout for the warm-up and for each throughput call: 120000 ms, two minutes.
constexpr int kNetworkTimeoutMs = 120000;
constexpr int kWarmUpRequests = 500;
// Slice size handed to takingTurns and shown in the progress line; with the default 20000 requests
// a round holds ten slices of 2000 per side.
constexpr int kThroughputSlice = 2000;
// Latency rounds take sequence numbers starting here, not from the m_plainSeq and m_pluginSeq
// counters the throughput sections use. Each round advances by 2 × latencyRequests, 4000 with the
// default of 2000.
constexpr quint32 kLatencySeq = 1u << 30;

// One stderr stream, built once, shared by every progress line.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Progress goes to stderr so that stdout carries only the report, or in a scale child its single
// JSON line.
void progress(const QString &line)
{
    err() << "corvane-bench: " << line << Qt::endl;
}

// Error lines of the host logger, counted rather than written.
struct LogTally
{
    int errors = 0;
    QString firstError;
};

// A function-local static, so the logger callback installed in exec and the reset in runThroughput
// work on the same tally.
LogTally &logTally()
{
    static LogTally tally;
    return tally;
}

// Takes the text after the colon of the first "model name" line in /proc/cpuinfo, trimmed: "model
// name : Foo CPU" gives "Foo CPU". If the file cannot be opened or has no such line, "unknown CPU"
// is used.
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
    // The two-string arg() fills %2 and %3 in one call.
    return QStringLiteral("%1 cores, %2, Qt %3")
        .arg(QThread::idealThreadCount())
        .arg(model.isEmpty() ? QStringLiteral("unknown CPU") : model, QString::fromLatin1(qVersion()));
}

// Headers the network layer writes itself; the plain side must not set them by hand.
bool writtenByNetworkLayer(const QByteArray &name)
{
    // Lookup is by lowercased name, so "Host" and "HOST" both match "host".
    static const QSet<QByteArray> names{"host", "connection", "accept-encoding", "accept-language",
                                        "content-length"};
    return names.contains(name.toLower());
}

// Reduces a captured request to its target followed by its headers as "name: value", names
// lowercased and the list sorted. Two requests then compare equal whatever their header order or
// name case; values keep their case.
QStringList normalised(const ServerControl::Captured &captured)
{
    QStringList headers;
    for (const auto &header : captured.headers)
        headers << QString::fromUtf8(header.first.toLower() + ": " + header.second);
    headers.sort();
    return QStringList{QString::fromUtf8(captured.target)} + headers;
}

} // namespace

// Packs URL and headers into compact JSON, then base64, so the request fits in one command-line
// argument such as --plain-request; decodeRequest reverses it.
QByteArray BenchRun::encodeRequest(const QUrl &url, const HeaderList &headers)
{
    QJsonArray list;
    for (const auto &header : headers)
        list.append(QJsonArray{QString::fromUtf8(header.first), QString::fromUtf8(header.second)});
    const QJsonObject object{{QStringLiteral("url"), url.toString()}, {QStringLiteral("headers"), list}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64();
}

// Bad base64 or JSON yields an empty object, hence an empty URL and false. Headers are appended to
// whatever *headers already holds. A pair with missing elements gives empty name or value.
bool BenchRun::decodeRequest(const QString &text, QUrl *url, HeaderList *headers)
{
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromBase64(text.toLatin1())).object();
    *url = QUrl(object.value(QStringLiteral("url")).toString());
    for (const QJsonValue &pair : object.value(QStringLiteral("headers")).toArray()) {
        const QJsonArray array = pair.toArray();
        headers->append({array.at(0).toString().toUtf8(), array.at(1).toString().toUtf8()});
    }
    // Only the URL decides success; no check is made on the headers.
    return url->isValid() && !url->isEmpty();
}

namespace {

// --plugin overrides the path compiled in as CORVANE_BENCH_PLUGIN_PATH.
QString pluginPath(const BenchOptions &options)
{
    return options.pluginPath.isEmpty() ? QStringLiteral(CORVANE_BENCH_PLUGIN_PATH) : options.pluginPath;
}

// Takes its argument by value, so the caller's order is untouched. For an even count it picks the
// upper middle: {4,1,3,2} sorts to 1,2,3,4 and index 2 gives 3. An empty list gives 0.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Turns a flag and a value into an optional, so a side with nothing measured shows no figure
// instead of 0.
std::optional<double> figure(bool available, double value)
{
    return available ? std::optional<double>(value) : std::nullopt;
}

// Figures of the scale measure, per side.
double perPendingKiB(const scalerun::Figures &f)
{
    // Resident growth per pending request: a growth of 40960000 bytes over 10000 pending is 4096
    // bytes, so 4.0 KiB. Zero pending gives 0 instead of dividing by zero.
    return f.pending > 0 ? double(f.rssPending - f.rssBefore) / f.pending / 1024.0 : 0.0;
}

double heapPerPendingKiB(const scalerun::Figures &f)
{
    // The same per-request figure taken from the live heap readings.
    return f.pending > 0 ? double(f.heapPending - f.heapBefore) / f.pending / 1024.0 : 0.0;
}

// Resident size after the cancels as a percentage of before. With 100 MB before and 105 MB after
// this is 105 %, within the 110 % bound in reportScaleMemoryReturned. A zero "before" gives 0.
double returnedPercent(const scalerun::Figures &f)
{
    return f.rssBefore > 0 ? 100.0 * double(f.rssAfter) / double(f.rssBefore) : 0.0;
}

// Like returnedPercent, but using the reading the report note calls "without giving it back".
double rawPercent(const scalerun::Figures &f)
{
    return f.rssBefore > 0 ? 100.0 * double(f.rssAfterRaw) / double(f.rssBefore) : 0.0;
}

// Resident size after the second round, as a percentage of the size before the first.
double againPercent(const scalerun::Figures &f)
{
    return f.rssBefore > 0 ? 100.0 * double(f.rssAgain) / double(f.rssBefore) : 0.0;
}

// Cost of one more request at many pending over its cost at few: 30 us against 20 us gives 1.5,
// inside the 2 x bound. A zero few-cost gives 0.
double sendCostGrowth(const scalerun::Figures &f)
{
    return f.sendCostFewUs > 0 ? f.sendCostManyUs / f.sendCostFewUs : 0.0;
}

} // namespace

BenchRun::BenchRun(const BenchOptions &options) : m_options(options) {}

// Stopping the sides here covers early returns from exec, such as a failed server launch.
BenchRun::~BenchRun()
{
    stopSides();
}

int BenchRun::exec()
{
    // The host logger's error lines are counted, the first one kept for the report.
    quietLogs([](TavLogger::Severity severity, const QString &line) {
        if (severity == TavLogger::Severity::Error && logTally().errors++ == 0)
            logTally().firstError = line;
    });

    QString error;
    // The server runs as a process of this very executable. If it fails to launch, nothing is
    // measured and exec returns 1.
    if (!m_server.launch(QCoreApplication::applicationFilePath(), &error)) {
        progress(error);
        return 1;
    }
    m_machine = machineDescription();
    progress(QStringLiteral("machine: %1; loopback server on port %2").arg(m_machine).arg(m_server.port()));
    // The plug-in's settings point it at the loopback server's port.
    m_settings.port = m_server.port();

    if (m_options.wants("timers"))
        runTimers();
    // Counted under callgrind, minutes long: only when named.
    const bool instructions = m_options.only.contains(QStringLiteral("instructions"));
    const bool network = m_options.wants("throughput") || m_options.wants("latency") ||
                         m_options.wants("wrk") || m_options.wants("scale") || instructions;
    // The plug-in is started for translation or any network section. If it fails, m_pluginProblem
    // keeps the reason and every later section leaves the plug-in side out.
    if (m_options.wants("translation") || network)
        startPlugin();
    // Comes after startPlugin because the translation part needs a started host.
    if (m_options.wants("timers") || m_options.wants("translation"))
        runInProcess();
    // Creates m_plain and fixes m_url and m_headers; throughput, latency, wrk, scale and
    // instructions all read these.
    if (network)
        prepareRequests();
    if (m_options.wants("throughput"))
        runThroughput();
    if (m_options.wants("latency"))
        runLatency();
    if (m_options.wants("wrk"))
        runWrk();
    if (m_options.wants("scale"))
        runScale();
    // The plain and plug-in sides are torn down before the instruction count, which receives only
    // the server port and the encoded request. The server is shut down only after that count,
    // since it still uses m_server.port().
    stopSides();
    if (instructions)
        runInstructions();
    m_server.shutdown();

    Report report = buildReport();
    report.add(m_instructions);
    // Sections that run by default follow wants(); the others run only when named in --only.
    for (const QString &section : sectionchild::sections()) {
        if (!(sectionchild::runsByDefault(section) ? m_options.wants(section.toLatin1().constData())
                                                   : m_options.only.contains(section)))
            continue;
        QString problem;
        report.add(sectionchild::run(section, m_options, &problem));
        // A failed child adds an "unavailable" entry with its problem text, besides whatever run
        // returned.
        if (!problem.isEmpty())
            report.add(measures::unavailable(section, QString(), problem));
    }
    if (m_options.wants("reply_memory"))
        report.add(replymemory::measure(QCoreApplication::applicationFilePath(), pluginPath(m_options)));
    QTextStream out(stdout);
    if (m_options.json) {
        report.printJson(out);
    } else {
        out << "CorVane benchmarks on " << m_machine << "\n\n";
        report.printTable(out);
    }
    return 0;
}

// The figures go to m_ticks for reportTimers. Left unset, they become zero periods there, and no
// tick figures are shown.
void BenchRun::runTimers()
{
    progress(QStringLiteral("timers: a 1 ms tick with and without %1 request timers").arg(m_options.timers));
    m_ticks = timerrun::tickPeriods(m_options.timers, 8, 250);
}

// On failure the host is stopped and m_pluginProblem stays non-empty. That is the flag later steps
// check to drop the plug-in side.
void BenchRun::startPlugin()
{
    if (!startBenchPlugin(m_host, pluginPath(m_options), m_settings, &m_pluginProblem)) {
        progress(QStringLiteral("plug-in unavailable, its side is left out: %1").arg(m_pluginProblem));
        m_host.stop();
    }
}

// Translation is measured only when it is wanted, the host started and no plug-in problem was
// recorded.
void BenchRun::runInProcess()
{
    const bool translation = m_options.wants("translation") && m_host.started() && m_pluginProblem.isEmpty();
    QStringList parts;
    if (m_options.wants("timers"))
        parts << QStringLiteral("timer pairs");
    if (translation)
        parts << QStringLiteral("translation");
    progress(QStringLiteral("in-process: %1").arg(parts.join(QStringLiteral(", "))));
    // Translation alone: with no client connected, a dispatch ends where the record
    // is handed to sendHttpMsg.
    if (translation)
        m_host.dropClients();
    m_inprocess = inprocess::run(m_options.wants("timers"), translation);
    // If the client cannot be made again, m_pluginProblem is set, so prepareRequests runs the
    // plain side alone and the plug-in columns show the note.
    if (translation && !m_host.remakeClient()) {
        m_pluginProblem = QStringLiteral("the proxy manager made no client for the plug-in again");
        progress(QStringLiteral("plug-in client not made again: %1").arg(m_pluginProblem));
    }
}

// First builds the bench's own call-logs URL and headers from the "getCallLogs" form, with
// {userid} filled and the sort parameter added. Without a working plug-in these go to the plain
// side as they are. Otherwise the plug-in sends one request while the server captures it, the
// plain side copies that capture, and a second capture checks that both sides now send the same
// request.
void BenchRun::prepareRequests()
{
    m_plain = std::make_unique<PlainSide>();
    // Until the plug-in's own request is seen, a request of the same shape.
    QString callLogsPath = findRequestForm(QStringLiteral("getCallLogs"))->path;
    callLogsPath.replace(QStringLiteral("{userid}"), m_settings.user);
    m_url = QUrl(m_server.baseUrl() + callLogsPath + QStringLiteral("?sortColumn=time"));
    // Basic authorization is the base64 of "user:password" taken from m_settings.
    m_headers = {{"Accept", "application/xml"},
                 {"Authorization",
                  "Basic " + (m_settings.user + QLatin1Char(':') + m_settings.password).toUtf8().toBase64()},
                 {"User-Agent", "corvane-bench"}};
    if (!m_host.started() || !m_pluginProblem.isEmpty()) {
        m_plain->setRequest(m_url, m_headers);
        return;
    }
    m_plugin = std::make_unique<PluginSide>(m_host);
    // Report methods read m_pluginRan to decide whether plug-in figures count at all.
    m_pluginRan = true;

    // The plain side sends exactly what the plug-in sent, as the server saw it.
    ServerControl::Captured pluginRequest;
    m_server.armCapture();
    // A single request, one in flight, 5000 ms timeout. It uses up one plug-in sequence number
    // through the post-increment.
    networkrun::throughput(*m_plugin, m_pluginSeq++, 1, 1, 5000);
    if (!m_server.captured(&pluginRequest)) {
        m_requestNote =
            QStringLiteral("the plug-in's request was not seen; the plain side sent one of the bench");
        m_plain->setRequest(m_url, m_headers);
        return;
    }
    m_url = QUrl(m_server.baseUrl() + QString::fromUtf8(pluginRequest.target));
    m_headers.clear();
    for (const auto &header : pluginRequest.headers) {
        // Headers the network layer writes itself are left for the plain side's own network layer
        // to add.
        if (!writtenByNetworkLayer(header.first))
            m_headers.append(header);
    }
    m_plain->setRequest(m_url, m_headers);

    ServerControl::Captured plainRequest;
    m_server.armCapture();
    networkrun::throughput(*m_plain, m_plainSeq++, 1, 1, 5000);
    // The outcome of this comparison ends up in the throughput measure's note.
    if (!m_server.captured(&plainRequest))
        m_requestNote = QStringLiteral("the plain request was not seen");
    else if (normalised(plainRequest) != normalised(pluginRequest))
        m_requestNote = QStringLiteral("the two sides' requests differ: plug-in [%1] plain [%2]")
                            .arg(normalised(pluginRequest).join(QStringLiteral(" | ")),
                                 normalised(plainRequest).join(QStringLiteral(" | ")));
    else
        m_requestNote = QStringLiteral("both sides sent the same URL and the same %1 headers")
                            .arg(pluginRequest.headers.size());
}

// Both sides get 500 warm-up requests before any measuring, and the sequence counters move past
// them. takingTurns then runs the rounds and advances the counters through the pointers. Each
// round contributes its ratio, a rate line and CPU per request for both sides.
void BenchRun::runThroughput()
{
    progress(
        QStringLiteral("throughput: %1 rounds of %2 requests per side in slices of %3, at most %4 in flight")
            .arg(m_options.rounds)
            .arg(m_options.requests)
            .arg(kThroughputSlice)
            .arg(m_options.window));
    m_ranThroughput = true;
    // Warm both: connections open, caches filled.
    networkrun::throughput(*m_plain, m_plainSeq, kWarmUpRequests, m_options.window, kNetworkTimeoutMs);
    m_plainSeq += kWarmUpRequests;
    if (m_plugin) {
        networkrun::throughput(*m_plugin, m_pluginSeq, kWarmUpRequests, m_options.window, kNetworkTimeoutMs);
        m_pluginSeq += kWarmUpRequests;
    }
    // Resetting here means only error lines logged during the measured rounds are reported.
    logTally() = LogTally();

    const std::vector<networkrun::RoundPair> rounds =
        networkrun::takingTurns(m_plugin.get(), &m_pluginSeq, *m_plain, &m_plainSeq, m_options.rounds,
                                m_options.requests, kThroughputSlice, m_options.window, kNetworkTimeoutMs);
    std::vector<double> ratios;
    for (const networkrun::RoundPair &round : rounds) {
        ratios.push_back(round.ratio());
        m_rounds << QStringLiteral("plain %1/s, plug-in %2/s")
                        .arg(round.plain.perSecond(), 0, 'f', 0)
                        .arg(round.plugin.perSecond(), 0, 'f', 0);
        m_plainCpu.push_back(round.plain.cpuMicrosPerRequest());
        m_pluginCpu.push_back(round.plugin.cpuMicrosPerRequest());
    }
    // The round with the median ratio stands for the run.
    const networkrun::RoundPair &median = rounds[networkrun::medianIndex(ratios)];
    // The rates reported are both taken from that one round, not medians per side.
    m_plainThroughput = median.plain;
    m_pluginThroughput = median.plugin;
    m_pluginErrorLines = logTally().errors;
    m_pluginFirstError = logTally().firstError;
}

// A round's "added" value is the plug-in p50 minus the plain p50. The rounds are ranked by this
// value, and the middle one supplies both sides' latency figures.
void BenchRun::runLatency()
{
    progress(QStringLiteral("latency: %1 rounds of %2 requests per side, one at a time")
                 .arg(m_options.rounds)
                 .arg(m_options.latencyRequests));
    m_ranLatency = true;
    struct Round
    {
        networkrun::Latency plain;
        networkrun::Latency plugin;
        double added() const { return plugin.percentile(50) - plain.percentile(50); }
    };
    std::vector<Round> rounds;
    quint32 seq = kLatencySeq;
    for (int r = 0; r < m_options.rounds; ++r) {
        Round round;
        if (m_plugin) {
            networkrun::latencyPair(*m_plain, *m_plugin, seq, m_options.latencyRequests, &round.plain,
                                    &round.plugin);
        } else {
            // Without a plug-in, a second plain side takes the plug-in's turns and its figures are
            // thrown away. round.plugin stays empty, so reportLatency shows no plug-in figure.
            PlainSide other;
            other.setRequest(m_url, m_headers);
            networkrun::Latency unused;
            networkrun::latencyPair(*m_plain, other, seq, m_options.latencyRequests, &round.plain, &unused);
        }
        // Two sides times latencyRequests numbers per round, so the next round starts on fresh
        // numbers: 4000 per round with the default.
        seq += 2 * quint32(m_options.latencyRequests);
        m_latencyRounds << QStringLiteral("p50 plain %1 us, plug-in %2 us")
                               .arg(round.plain.percentile(50), 0, 'f', 1)
                               .arg(round.plugin.percentile(50), 0, 'f', 1);
        rounds.push_back(std::move(round));
    }
    // The round with the median difference stands for the run.
    std::sort(rounds.begin(), rounds.end(),
              [](const Round &a, const Round &b) { return a.added() < b.added(); });
    m_plainLatency = rounds[rounds.size() / 2].plain;
    m_pluginLatency = rounds[rounds.size() / 2].plugin;
}

void BenchRun::runWrk()
{
    if (!m_options.wrk) {
        // With --no-wrk a result with no rate and a reason is still stored, so the ceiling row
        // appears with that note.
        m_wrk = wrkrun::Result{std::nullopt, QString(), QStringLiteral("skipped (--no-wrk)")};
        return;
    }
    progress(QStringLiteral("ceiling: wrk against the same server and URL"));
    m_wrk = wrkrun::run(m_url.toString(), m_headers, 5, m_options.window);
}

// The plain side always runs in a child. The plug-in side runs only if no plug-in problem was
// recorded; otherwise that problem becomes its scale problem.
void BenchRun::runScale()
{
    m_ranScale = true;
    progress(QStringLiteral("scale: %1 requests pending at once, plain side").arg(m_options.pending));
    m_plainScale = scaleInChild(QStringLiteral("plain"), &m_plainScaleProblem);
    if (!m_pluginProblem.isEmpty()) {
        m_pluginScaleProblem = m_pluginProblem;
        return;
    }
    progress(QStringLiteral("scale: %1 requests pending at once, plug-in side").arg(m_options.pending));
    m_pluginScale = scaleInChild(QStringLiteral("plugin"), &m_pluginScaleProblem);
}

void BenchRun::runInstructions()
{
    progress(QStringLiteral("instructions: %1 requests per side under callgrind, and a cold start per side")
                 .arg(m_options.instructionRequests));
    m_instructions =
        instructionrun::run(m_options, m_server.port(), QString::fromLatin1(encodeRequest(m_url, m_headers)));
}

void BenchRun::stopSides()
{
    // Before the application object goes: no access manager may outlive it.
    m_plugin.reset();
    m_host.stop();
    m_host.dropClients();
    m_plain.reset();
}

// Runs this executable as a scale child for one side and reads its last stdout line as JSON. The
// child has 240000 ms, four minutes. There are three ways to fail: the child did not finish, it
// failed or printed no JSON object, or the figures carry an error. Each sets *problem and returns
// no figures.
std::optional<scalerun::Figures> BenchRun::scaleInChild(const QString &side, QString *problem) const
{
    QStringList arguments{
        QStringLiteral("--scale-child"),   side,
        QStringLiteral("--port"),          QString::number(m_server.port()),
        QStringLiteral("--pending"),       QString::number(m_options.pending),
        QStringLiteral("--send-samples"),  QString::number(m_options.sendSamples),
        QStringLiteral("--plain-request"), QString::fromLatin1(encodeRequest(m_url, m_headers))};
    // The plug-in path is passed on only when one was given; otherwise the child falls back to the
    // compiled-in path.
    if (!m_options.pluginPath.isEmpty())
        arguments << QStringLiteral("--plugin") << m_options.pluginPath;
    const ChildResult child = runChild(QCoreApplication::applicationFilePath(), arguments, 240000);
    if (!child.finished) {
        *problem = QStringLiteral("the %1 scale run did not finish in time").arg(side);
        return std::nullopt;
    }
    const QJsonObject object = child.lastLine.object();
    if (!child.succeeded || object.isEmpty()) {
        *problem = QStringLiteral("the %1 scale run failed (exit %2)").arg(side).arg(child.exitCode);
        return std::nullopt;
    }
    scalerun::Figures figures = scalerun::Figures::fromJson(object);
    if (!figures.error.isEmpty()) {
        *problem = QStringLiteral("%1 scale run: %2").arg(side, figures.error);
        return std::nullopt;
    }
    return figures;
}

// The scale child attaches to the already running server on the given port instead of launching
// one. The plain side decodes its request from the argument; the plug-in side starts its own host
// pointed at that port. Every error travels in figures.error, so the child always prints one JSON
// line and returns 0.
int BenchRun::execScaleChild(const BenchOptions &options)
{
    quietLogs();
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
        BenchPluginSettings settings;
        settings.port = options.port;
        QString error;
        if (!startBenchPlugin(host, pluginPath(options), settings, &error)) {
            figures.error = error;
        } else {
            PluginSide plugin(host);
            figures = scalerun::run(plugin, server, options.pending, options.few, options.sendSamples);
        }
        host.stop();
        host.dropClients();
    }
    QTextStream(stdout) << QJsonDocument(figures.toJson()).toJson(QJsonDocument::Compact) << '\n';
    return 0;
}

// A side without figures gets default Figures and a false flag. The report methods unpack this
// into havePlug, g, havePlain and p.
BenchRun::ScaleSides BenchRun::scaleSides() const
{
    return ScaleSides{m_pluginScale.has_value(), m_pluginScale.value_or(scalerun::Figures()),
                      m_plainScale.has_value(), m_plainScale.value_or(scalerun::Figures())};
}

QString BenchRun::noPluginNote() const
{
    return QStringLiteral("plug-in unavailable: %1").arg(m_pluginProblem);
}

// Throughput, latency and scale are reported only if they ran, and wrk only when m_wrk is set.
// Translation and timers follow wants() alone, so their rows appear even when nothing was
// measured, with a note or no figure.
Report BenchRun::buildReport() const
{
    Report report;
    if (m_options.wants("translation"))
        reportTranslation(report);
    if (m_ranThroughput)
        reportThroughput(report);
    if (m_wrk)
        reportWrk(report);
    if (m_ranLatency)
        reportLatency(report);
    if (m_ranScale) {
        reportScaleMemory(report);
        reportScaleCancel(report);
        reportScaleMemoryReturned(report);
        reportScaleSendCost(report);
    }
    if (m_options.wants("timers"))
        reportTimers(report);
    return report;
}

// Nanoseconds become microseconds, checked against 5 us: 3200 ns is 3.2 us. A missing figure gets
// the in-process error as its note if there is one, otherwise the no-plug-in note.
void BenchRun::reportTranslation(Report &report) const
{
    const QString noPlugin = noPluginNote();
    auto translation = [&](const QString &name, const std::optional<double> &ns) {
        Measure m = measures::atMost(name, ns ? std::optional<double>(*ns / 1000.0) : std::nullopt,
                                     QStringLiteral("us"), 5.0, QStringLiteral("<= 5 us per request"));
        if (!ns)
            m.note = m_inprocess && !m_inprocess->error.isEmpty() ? m_inprocess->error : noPlugin;
        return m;
    };
    const inprocess::Results results = m_inprocess.value_or(inprocess::Results());
    report.add(translation(QStringLiteral("translate.get_call_logs"), results.callLogsNs));
    report.add(translation(QStringLiteral("translate.add_personal"), results.addPersonalNs));
}

// The verdict needs both sides measured, every request on both sides answered in full (ok equal to
// requested), and the plug-in at 90 % or more of the plain rate. With plain at 10000/s, the
// plug-in needs 9000/s or more.
void BenchRun::reportThroughput(Report &report) const
{
    const QString noPlugin = noPluginNote();
    // A side counts as measured once any request completed, even if not all of them were ok.
    const bool havePlain = m_plainThroughput.completed > 0;
    const bool havePlugin = m_pluginRan && m_pluginThroughput.completed > 0;
    const bool whole = m_plainThroughput.ok == m_plainThroughput.requested &&
                       m_pluginThroughput.ok == m_pluginThroughput.requested;
    const double plainRate = m_plainThroughput.perSecond();
    const double pluginRate = m_pluginThroughput.perSecond();
    Measure m = measures::versus(
        QStringLiteral("throughput"), figure(havePlugin, pluginRate), figure(havePlain, plainRate),
        QStringLiteral("req/s"), QStringLiteral(">= 0.90 x plain"),
        std::optional<bool>(havePlugin && havePlain && whole && pluginRate >= 0.9 * plainRate));
    m.note = QStringLiteral("%1 requests per side and round, the round with the median ratio of %2 counts; "
                            "rounds: %3")
                 .arg(m_options.requests)
                 .arg(m_options.rounds)
                 .arg(m_rounds.join(QStringLiteral("; ")));
    if (!whole)
        m.note += QStringLiteral("; not every request was answered in full: %1 of %2 plug-in, %3 of %4 plain")
                      .arg(m_pluginThroughput.ok)
                      .arg(m_pluginThroughput.requested)
                      .arg(m_plainThroughput.ok)
                      .arg(m_plainThroughput.requested);
    if (!m_requestNote.isEmpty())
        m.note += QStringLiteral("; ") + m_requestNote;
    if (m_pluginErrorLines > 0)
        m.note += QStringLiteral("; %1 error lines from the plug-in, the first: %2")
                      .arg(m_pluginErrorLines)
                      .arg(m_pluginFirstError);
    if (!m_pluginRan)
        m.note += QStringLiteral("; ") + noPlugin;
    report.add(m);

    // The same requests in CPU time of the event loop's thread, where everything of
    // the plug-in runs: steadier than the rate when other work shares the machine.
    Measure cpu = measures::versus(
        QStringLiteral("throughput.cpu_per_request"), figure(havePlugin, median(m_pluginCpu)),
        figure(havePlain, median(m_plainCpu)), QStringLiteral("us"), QStringLiteral("(event-loop thread)"));
    cpu.note = QStringLiteral("CPU time of the event-loop thread per request (the network layer's own thread "
                              "and the server not counted), median over the rounds");
    report.add(cpu);
}

// Called only when m_wrk is set. The note is wrk's command when a rate exists, otherwise the
// problem; a problem that comes with a rate is appended.
void BenchRun::reportWrk(Report &report) const
{
    Measure m = measures::versus(QStringLiteral("throughput.ceiling_wrk"), m_wrk->perSecond,
                                 figure(m_plainThroughput.completed > 0, m_plainThroughput.perSecond()),
                                 QStringLiteral("req/s"), QStringLiteral("ceiling (wrk vs plain)"));
    m.note = m_wrk->perSecond ? m_wrk->command : m_wrk->problem;
    if (m_wrk->perSecond && !m_wrk->problem.isEmpty())
        m.note += QStringLiteral("; ") + m_wrk->problem;
    report.add(m);
}

// p50 and p99 compare the two sides. The added p50 must be at most 50 us: 180 us against 150 us
// adds 30 and passes. The detailed note appears only if the plug-in ran.
void BenchRun::reportLatency(Report &report) const
{
    const QString noPlugin = noPluginNote();
    const bool havePlain = !m_plainLatency.micros.empty();
    const bool havePlugin = m_pluginRan && !m_pluginLatency.micros.empty();
    const double plainP50 = m_plainLatency.percentile(50);
    const double pluginP50 = m_pluginLatency.percentile(50);
    Measure p50 = measures::versus(QStringLiteral("latency.p50"), figure(havePlugin, pluginP50),
                                   figure(havePlain, plainP50), QStringLiteral("us"));
    Measure p99 =
        measures::versus(QStringLiteral("latency.p99"), figure(havePlugin, m_pluginLatency.percentile(99)),
                         figure(havePlain, m_plainLatency.percentile(99)), QStringLiteral("us"));
    Measure added = measures::atMost(QStringLiteral("latency.p50_added"),
                                     figure(havePlugin && havePlain, pluginP50 - plainP50),
                                     QStringLiteral("us"), 50.0, QStringLiteral("<= 50 us over plain p50"));
    p50.note = m_pluginRan ? QStringLiteral(
                                 "%1 requests per side and round, the sides taking turns; the round with "
                                 "the median p50 difference counts; answered in full there: %2 plug-in, %3 "
                                 "plain; not: %4 plug-in, %5 plain; rounds: %6")
                                 .arg(m_options.latencyRequests)
                                 .arg(m_pluginLatency.micros.size())
                                 .arg(m_plainLatency.micros.size())
                                 .arg(m_pluginLatency.failed)
                                 .arg(m_plainLatency.failed)
                                 .arg(m_latencyRounds.join(QStringLiteral("; ")))
                           : noPlugin;
    report.add(p50);
    report.add(p99);
    report.add(added);
}

// Only the plug-in figure decides the verdict (16 KiB or less per pending request); the plain side
// is shown beside it. Problems from either side's run are appended to the note.
void BenchRun::reportScaleMemory(Report &report) const
{
    const auto [havePlug, g, havePlain, p] = scaleSides();
    QStringList problems;
    for (const QString &problem : {m_pluginScaleProblem, m_plainScaleProblem}) {
        if (!problem.isEmpty())
            problems << problem;
    }
    Measure memory = measures::versus(QStringLiteral("scale.memory_per_pending"),
                                      figure(havePlug, perPendingKiB(g)), figure(havePlain, perPendingKiB(p)),
                                      QStringLiteral("KiB"), QStringLiteral("<= 16 KiB per pending request"),
                                      std::optional<bool>(havePlug && perPendingKiB(g) <= 16.0));
    memory.note = QStringLiteral("resident growth per request with %1 pending; live heap growth %2 KiB "
                                 "(plug-in) / %3 KiB (plain); held by the server %4 / %5; answered during "
                                 "the hold %6 / %7; issuing all took %8 / %9 ms")
                      .arg(m_options.pending)
                      .arg(heapPerPendingKiB(g), 0, 'f', 2)
                      .arg(heapPerPendingKiB(p), 0, 'f', 2)
                      .arg(g.heldOnServer)
                      .arg(p.heldOnServer)
                      .arg(g.completedWhileHeld)
                      .arg(p.completedWhileHeld)
                      .arg(g.issueMs, 0, 'f', 0)
                      .arg(p.issueMs, 0, 'f', 0);
    if (!problems.isEmpty())
        memory.note += QStringLiteral("; ") + problems.join(QStringLiteral("; "));
    report.add(memory);
}

// answersRight needs the answer count and the once-cancelled count both equal to pending: with
// 10000 pending, 10000 answers, each given exactly once. The table row places the plug-in's
// pending count in the peer column, not a plain figure.
void BenchRun::reportScaleCancel(Report &report) const
{
    const auto [havePlug, g, havePlain, p] = scaleSides();
    const bool answersRight = havePlug && g.answers == g.pending && g.cancelledOnce == g.pending;
    report.add(measures::versus(QStringLiteral("scale.cancel_time"), figure(havePlug, g.cancelMs),
                                figure(havePlain, p.cancelMs), QStringLiteral("ms"),
                                QStringLiteral("<= 1000 ms to the last answer"),
                                std::optional<bool>(havePlug && g.cancelMs <= 1000.0 && answersRight)));
    Measure answers = measures::versus(
        QStringLiteral("scale.cancel_answers"), figure(havePlug, g.cancelledOnce),
        figure(havePlain, p.cancelledOnce), QStringLiteral("requests"),
        QStringLiteral("every one answered once, status 4"), std::optional<bool>(answersRight));
    answers.note = QStringLiteral("requests answered exactly once with status 4; answers in all: %1 for %2 "
                                  "cancels (plain: %3 for %4)")
                       .arg(g.answers)
                       .arg(g.pending)
                       .arg(p.answers)
                       .arg(p.pending);
    report.add(answers);
    report.add(measures::versus(QStringLiteral("scale.table_after_cancel"), figure(havePlug, g.tableAfter),
                                figure(havePlug, g.pending), QStringLiteral("entries"),
                                QStringLiteral("0 (peer: requests cancelled)"),
                                std::optional<bool>(havePlug && g.tableAfter == 0)));
}

// The first measure passes only if the plug-in's resident size after the cancels is at most 110 %
// of before. The repeat measure carries no verdict and is read by comparing the figures.
void BenchRun::reportScaleMemoryReturned(Report &report) const
{
    const auto [havePlug, g, havePlain, p] = scaleSides();
    Measure back = measures::versus(
        QStringLiteral("scale.memory_after_cancel"), figure(havePlug, returnedPercent(g)),
        figure(havePlain, returnedPercent(p)), QStringLiteral("%"), QStringLiteral("<= 110 % of before"),
        std::optional<bool>(havePlug && returnedPercent(g) <= 110.0));
    back.note =
        QStringLiteral("resident size after the cancels against before, free heap given back to the "
                       "system at both readings; without giving it back: %1 % (plug-in) / %2 % "
                       "(plain); live heap before -> after: %3 -> %4 KiB (plug-in), %5 -> %6 KiB (plain)")
            .arg(rawPercent(g), 0, 'f', 1)
            .arg(rawPercent(p), 0, 'f', 1)
            .arg(g.heapBefore / 1024)
            .arg(g.heapAfter / 1024)
            .arg(p.heapBefore / 1024)
            .arg(p.heapAfter / 1024);
    report.add(back);
    Measure again =
        measures::versus(QStringLiteral("scale.memory_after_repeat"), figure(havePlug, againPercent(g)),
                         figure(havePlain, againPercent(p)), QStringLiteral("%"),
                         QStringLiteral("(level with the first round: no leak)"));
    again.note = QStringLiteral("a second round of %1 issued and cancelled: resident size against before the "
                                "first, free heap given back; live heap after the first -> after the second: "
                                "%2 -> %3 KiB (plug-in), %4 -> %5 KiB (plain); second-round answers %6 / %7, "
                                "table after %8")
                     .arg(m_options.pending)
                     .arg(g.heapAfter / 1024)
                     .arg(g.heapAgain / 1024)
                     .arg(p.heapAfter / 1024)
                     .arg(p.heapAgain / 1024)
                     .arg(g.againAnswers)
                     .arg(p.againAnswers)
                     .arg(g.againTableAfter);
    report.add(again);
}

// Only the growth ratio has a verdict: 2 x or less for the plug-in.
void BenchRun::reportScaleSendCost(Report &report) const
{
    const auto [havePlug, g, havePlain, p] = scaleSides();
    report.add(measures::versus(QStringLiteral("scale.send_cost_few"), figure(havePlug, g.sendCostFewUs),
                                figure(havePlain, p.sendCostFewUs), QStringLiteral("us"),
                                QStringLiteral("one more, %1 pending").arg(m_options.few)));
    report.add(measures::versus(QStringLiteral("scale.send_cost_many"), figure(havePlug, g.sendCostManyUs),
                                figure(havePlain, p.sendCostManyUs), QStringLiteral("us"),
                                QStringLiteral("one more, %1 pending").arg(m_options.pending)));
    report.add(measures::versus(QStringLiteral("scale.send_cost_growth"), figure(havePlug, sendCostGrowth(g)),
                                figure(havePlain, sendCostGrowth(p)), QStringLiteral("x"),
                                QStringLiteral("<= 2 x (many / few)"),
                                std::optional<bool>(havePlug && sendCostGrowth(g) <= 2.0)));
}

// The timer pair cost is converted from ns to us and checked against 5 us. The tick period passes
// when the period with timers running is at most 1.10 times the idle one: idle 1.00 ms allows up
// to 1.10 ms. Both periods must be above zero, so missing tick figures show no figure and fail.
void BenchRun::reportTimers(Report &report) const
{
    const std::optional<double> pairNs = m_inprocess ? m_inprocess->timerPairNs : std::nullopt;
    report.add(measures::atMost(QStringLiteral("timers.start_stop_pair"),
                                pairNs ? std::optional<double>(*pairNs / 1000.0) : std::nullopt,
                                QStringLiteral("us"), 5.0, QStringLiteral("<= 5 us per pair")));
    const timerrun::TickFigures ticks = m_ticks.value_or(timerrun::TickFigures());
    const bool haveTicks = ticks.idlePeriodMs > 0.0 && ticks.loadedPeriodMs > 0.0;
    Measure m =
        measures::versus(QStringLiteral("timers.tick_period"), figure(haveTicks, ticks.loadedPeriodMs),
                         figure(haveTicks, ticks.idlePeriodMs), QStringLiteral("ms"),
                         QStringLiteral("<= 1.10 x without timers"),
                         std::optional<bool>(haveTicks && ticks.loadedPeriodMs <= 1.10 * ticks.idlePeriodMs));
    m.note = QStringLiteral("median interval of a 1 ms timer with %1 request timers running (peer: none "
                            "running), %2 alternating rounds of 250 ms each; mean intervals %3 / %4 ms")
                 .arg(ticks.timers)
                 .arg(ticks.rounds)
                 .arg(ticks.loadedMeanMs, 0, 'f', 3)
                 .arg(ticks.idleMeanMs, 0, 'f', 3);
    report.add(m);
}
