/*
 * Runs both halves of the instruction-count measure. run starts this same executable four times
 * under callgrind, once for each kind, with --instructions-child. In that child, execChild builds
 * the plain or plug-in side and runs either a warmed-up steady window or a cold start up to the
 * first answer. It does this between the callgrind start and stop markers and prints one JSON
 * line. countChild reads that line for the completed and ok counts and sums the totals of
 * callgrind's per-thread files. run turns the four Counts into ratio rows against fixed bounds, or
 * into unavailable rows that carry the problem.
 */
#include "instructionrun.h"

#include "childprocess.h"

#include "benchrun.h"
#include "networkrun.h"
#include "plainside.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "sectionchild.h"

#include "tavlogger.h"

#include "quietlogs.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

// The markers are no-ops outside valgrind; without its header the parent reports the rows
// as unavailable anyway, since it then finds no valgrind to run the children under.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <optional>

namespace instructionrun {

namespace {

// The child limit covers the whole valgrind run; the window limit is passed to each
// networkrun::throughput call, and the first-answer limit applies to each cold start.
constexpr int kChildLimitMs = 30 * 60 * 1000;
constexpr int kWindowLimitMs = 20 * 60 * 1000;
constexpr int kFirstAnswerLimitMs = 120000;
// Warm-up requests run before instrumentation starts, so opening connections and first-use costs
// stay out of the steady window.
constexpr int kWarmUpRequests = 200;

// These strings go to the child on its command line, and execChild compares against them to choose
// what to run.
const char *const kPluginSteady = "plugin-steady";
const char *const kPlainSteady = "plain-steady";
const char *const kPluginCold = "plugin-cold";
const char *const kPlainCold = "plain-cold";

// What one child counted inside its window.
struct Counts
{
    double eventLoop = 0.0; // the thread that runs the event loop (callgrind's thread 1)
    double all = 0.0;       // every thread
    int threads = 0;
    int completed = 0; // requests answered inside the window
    int ok = 0;        // of them, status 200 with the whole body
};

QString pluginPath(const BenchOptions &options)
{
    // With no --plugin given, the path fixed at build time is used, in the child as well as here.
    return options.pluginPath.isEmpty() ? QStringLiteral(CORVANE_BENCH_PLUGIN_PATH) : options.pluginPath;
}

// The "totals:" line of one callgrind output file: the instructions of its thread.
std::optional<double> totalOf(const QString &path)
{
    // Only the first "totals:" line counts. For a line "totals: 123456" the text after the
    // seven-character prefix is split on spaces, and its first field gives 123456. An unreadable
    // file or one with no such line gives nullopt, and countChild skips that file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("totals:"))
            return line.mid(7).trimmed().split(' ').value(0).toDouble();
    }
    return std::nullopt;
}

// Runs `kind` under callgrind and reads its per-thread counts.
std::optional<Counts> countChild(const char *kind, const BenchOptions &options, int port,
                                 const QString &plainRequest, QString *problem)
{
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    // A missing valgrind becomes a problem text, which run shows as unavailable rows instead of
    // counts.
    if (valgrind.isEmpty()) {
        *problem = QStringLiteral("valgrind is not installed (scripts/setup.sh installs it)");
        return std::nullopt;
    }
    // The folder and callgrind's files are removed when out is destroyed, which happens after they
    // have been read.
    QTemporaryDir out;
    if (!out.isValid()) {
        *problem = QStringLiteral("no temporary folder for callgrind's files");
        return std::nullopt;
    }
    // --instr-atstart=no keeps every thread at zero until the child's
    // CALLGRIND_START_INSTRUMENTATION. "%p" is replaced by the child's process id, and
    // --separate-threads=yes adds a per-thread suffix to each file.
    QStringList arguments{QStringLiteral("-q"),
                          QStringLiteral("--tool=callgrind"),
                          QStringLiteral("--separate-threads=yes"),
                          QStringLiteral("--instr-atstart=no"),
                          QStringLiteral("--callgrind-out-file=%1/cg.%p").arg(out.path()),
                          QCoreApplication::applicationFilePath(),
                          QStringLiteral("--instructions-child"),
                          QLatin1String(kind),
                          QStringLiteral("--port"),
                          QString::number(port),
                          QStringLiteral("--instruction-requests"),
                          QString::number(options.instructionRequests),
                          QStringLiteral("--plain-request"),
                          plainRequest};
    if (!options.pluginPath.isEmpty())
        arguments << QStringLiteral("--plugin") << options.pluginPath;
    const ChildResult child = runChild(valgrind, arguments, kChildLimitMs);
    if (!child.finished) {
        *problem =
            QStringLiteral("the %1 run under callgrind did not finish in time").arg(QLatin1String(kind));
        return std::nullopt;
    }
    // The child's last output line, parsed as JSON. An empty object here means the child printed
    // no result.
    const QJsonObject result = child.lastLine.object();
    if (!child.succeeded || result.isEmpty()) {
        *problem = QStringLiteral("the %1 run under callgrind failed (exit %2)%3")
                       .arg(QLatin1String(kind))
                       .arg(child.exitCode)
                       .arg(result.contains(QStringLiteral("error"))
                                ? QStringLiteral(": ") + result.value(QStringLiteral("error")).toString()
                                : QString());
        return std::nullopt;
    }
    Counts counts;
    counts.completed = result.value(QStringLiteral("completed")).toInt();
    counts.ok = result.value(QStringLiteral("ok")).toInt();
    // With --separate-threads=yes every thread has its own file, "<name>-NN", 01 the first.
    const QDir dir(out.path());
    // Only per-thread files match "cg.*-*". Files without a readable total add neither to threads
    // nor to all.
    for (const QString &name : dir.entryList({QStringLiteral("cg.*-*")}, QDir::Files, QDir::Name)) {
        const std::optional<double> total = totalOf(dir.filePath(name));
        if (!total)
            continue;
        ++counts.threads;
        counts.all += *total;
        // Thread 01 is the child's main thread, which runs the event loop.
        if (name.endsWith(QLatin1String("-01")))
            counts.eventLoop = *total;
    }
    // A run with no readable files, or with nothing counted on the event-loop thread, gives no
    // counts at all.
    if (counts.threads == 0 || counts.eventLoop <= 0.0) {
        *problem = QStringLiteral("callgrind left no counts for the %1 run").arg(QLatin1String(kind));
        return std::nullopt;
    }
    return counts;
}

// For example, 12345 instructions becomes formatNumber(12.345) followed by " k".
QString thousands(double instructions)
{
    return formatNumber(instructions / 1000.0) + QStringLiteral(" k");
}

void progress(const QString &line)
{
    QTextStream(stderr) << "corvane-bench: instructions: " << line << Qt::endl;
}

// field selects which total to divide. For example, eventLoop 5,000,000 with 1000 completed gives
// 5000. There is no value when the child failed or completed nothing.
std::optional<double> perRequest(const std::optional<Counts> &counts, double Counts::*field)
{
    if (!counts || counts->completed <= 0)
        return std::nullopt;
    return (*counts).*field / counts->completed;
}

Measure ratioLine(const QString &name, std::optional<double> plugin, std::optional<double> plain,
                  double bound, const QString &note)
{
    // met stays empty, not false, when either side has no value or plain is zero. Otherwise,
    // plug-in 5500 against plain 5000 is a ratio of 1.10, which meets a bound of 1.10.
    std::optional<bool> met;
    if (plugin && plain && *plain > 0.0)
        met = *plugin / *plain <= bound;
    Measure m = measures::versus(name, plugin, plain, QStringLiteral("instructions"),
                                 QStringLiteral("<= %1 x plain").arg(bound, 0, 'f', 2), met);
    m.note = note;
    return m;
}

// The JSON line a child prints.
void printResult(int completed, int ok, const QString &error = QString())
{
    // An "error" key is added only for a non-empty error. countChild then appends its text to the
    // problem it reports.
    QJsonObject result{{QStringLiteral("completed"), completed}, {QStringLiteral("ok"), ok}};
    if (!error.isEmpty())
        result.insert(QStringLiteral("error"), error);
    QTextStream(stdout) << QJsonDocument(result).toJson(QJsonDocument::Compact) << '\n';
}

int steady(RequestSide &side, const BenchOptions &options)
{
    quint32 seq = 1;
    // The warm-up uses sequence numbers 1 to 200 and is not counted, so the window starts at 201.
    networkrun::throughput(side, seq, kWarmUpRequests, options.window, kWindowLimitMs);
    seq += kWarmUpRequests;
    CALLGRIND_START_INSTRUMENTATION;
    const networkrun::Throughput window =
        networkrun::throughput(side, seq, options.instructionRequests, options.window, kWindowLimitMs);
    CALLGRIND_STOP_INSTRUMENTATION;
    printResult(window.completed, window.ok);
    // The exit code asks only that every request in the window completed; how many were ok is
    // reported but does not decide it.
    return window.completed == options.instructionRequests ? 0 : 1;
}

} // namespace

std::vector<Measure> run(const BenchOptions &options, int port, const QString &plainRequest)
{
    struct Child
    {
        const char *kind;
        std::optional<Counts> counts;
        QString problem;
    };
    // The children run one after another, and the fixed indices below depend on this order.
    Child children[] = {
        {kPlainSteady, {}, {}}, {kPluginSteady, {}, {}}, {kPlainCold, {}, {}}, {kPluginCold, {}, {}}};
    for (Child &child : children) {
        progress(QStringLiteral("%1 under callgrind").arg(QLatin1String(child.kind)));
        child.counts = countChild(child.kind, options, port, plainRequest, &child.problem);
    }
    const Child &plain = children[0];
    const Child &plugin = children[1];
    const Child &plainCold = children[2];
    const Child &pluginCold = children[3];

    std::vector<Measure> rows;
    // The plug-in's problem is shown if both sides have one; a problem on either side makes both
    // steady rows unavailable.
    const QString steadyProblem = plugin.problem.isEmpty() ? plain.problem : plugin.problem;
    if (!steadyProblem.isEmpty()) {
        rows.push_back(measures::unavailable(QStringLiteral("instructions.event_loop_per_request"),
                                             QStringLiteral("instructions"), steadyProblem));
        rows.push_back(measures::unavailable(QStringLiteral("instructions.all_threads_per_request"),
                                             QStringLiteral("instructions"), steadyProblem));
    } else {
        const QString window =
            QStringLiteral("%1 get-call-logs requests per side, at most %2 in flight, after %3 of warm-up; "
                           "answered 200 with the whole body: plug-in %4, plain %5")
                .arg(options.instructionRequests)
                .arg(options.window)
                .arg(kWarmUpRequests)
                .arg(plugin.counts->ok)
                .arg(plain.counts->ok);
        // The event-loop row allows the plug-in 10 per cent more instructions per request than
        // plain; the all-threads row below allows 5 per cent.
        rows.push_back(ratioLine(QStringLiteral("instructions.event_loop_per_request"),
                                 perRequest(plugin.counts, &Counts::eventLoop),
                                 perRequest(plain.counts, &Counts::eventLoop), 1.10, window));
        const auto pluginAll = perRequest(plugin.counts, &Counts::all);
        const auto plainAll = perRequest(plain.counts, &Counts::all);
        // The note's other-thread figure is all threads minus the event loop, per request, for
        // each side.
        rows.push_back(ratioLine(
            QStringLiteral("instructions.all_threads_per_request"), pluginAll, plainAll, 1.05,
            QStringLiteral("%1 threads counted on the plug-in's side, %2 on plain's; other threads than the "
                           "event loop's: plug-in %3, plain %4 per request")
                .arg(plugin.counts->threads)
                .arg(plain.counts->threads)
                .arg(thousands(*pluginAll - *perRequest(plugin.counts, &Counts::eventLoop)),
                     thousands(*plainAll - *perRequest(plain.counts, &Counts::eventLoop)))));
    }
    const QString coldProblem = pluginCold.problem.isEmpty() ? plainCold.problem : pluginCold.problem;
    if (!coldProblem.isEmpty()) {
        rows.push_back(measures::unavailable(QStringLiteral("instructions.cold_start"),
                                             QStringLiteral("instructions"), coldProblem));
    } else {
        // The cold rows compare whole-run totals over every thread, not values per request, with a
        // bound of 1.5 times plain.
        rows.push_back(ratioLine(
            QStringLiteral("instructions.cold_start"), pluginCold.counts->all, plainCold.counts->all, 1.5,
            QStringLiteral("every thread, from loading the library (plain: making its manager) to the first "
                           "answer on a new connection; event-loop thread: plug-in %1, plain %2")
                .arg(thousands(pluginCold.counts->eventLoop), thousands(plainCold.counts->eventLoop))));
    }
    return rows;
}

int execChild(const BenchOptions &options)
{
    // Logging is quieted before anything else, so only the JSON line reaches stdout for the
    // parent.
    quietLogs();
    const QString &kind = options.instructionsChild;
    BenchPluginSettings settings;
    settings.port = options.port;

    if (kind == QLatin1String(kPlainSteady) || kind == QLatin1String(kPlainCold)) {
        QUrl url;
        BenchRun::HeaderList headers;
        // A request that cannot be decoded still prints a result line with zero counts, so the
        // parent can report its error.
        if (!BenchRun::decodeRequest(options.plainRequest, &url, &headers)) {
            printResult(0, 0, QStringLiteral("no request for the plain side"));
            return 1;
        }
        if (kind == QLatin1String(kPlainSteady)) {
            PlainSide plain;
            plain.setRequest(url, headers);
            return steady(plain, options);
        }
        // Plain Qt's start: its manager made, its first GET answered.
        CALLGRIND_START_INSTRUMENTATION;
        sectionchild::Timed first;
        {
            PlainSide plain;
            plain.setRequest(url, headers);
            first = sectionchild::once(plain, 1, kFirstAnswerLimitMs);
            CALLGRIND_STOP_INSTRUMENTATION;
        }
        // completed is 1 when an answer came; ok is 1 only when that answer had status 200.
        printResult(first.answered ? 1 : 0, first.status == 200 ? 1 : 0);
        return first.answered ? 0 : 1;
    }

    // The host exists before the window: only the plug-in's start is counted.
    PluginHost host;
    QString error;
    int code = 1;
    if (kind == QLatin1String(kPluginSteady)) {
        if (startBenchPlugin(host, pluginPath(options), settings, &error)) {
            PluginSide side(host);
            code = steady(side, options);
        } else {
            printResult(0, 0, error);
        }
    } else if (kind == QLatin1String(kPluginCold)) {
        CALLGRIND_START_INSTRUMENTATION;
        // The plug-in's cold window covers startBenchPlugin as well as the first request on the
        // new side.
        if (startBenchPlugin(host, pluginPath(options), settings, &error)) {
            PluginSide side(host);
            const sectionchild::Timed first = sectionchild::once(side, 1, kFirstAnswerLimitMs);
            CALLGRIND_STOP_INSTRUMENTATION;
            printResult(first.answered ? 1 : 0, first.status == 200 ? 1 : 0);
            code = first.answered ? 0 : 1;
        } else {
            // Instrumentation is stopped on the failure path too, so nothing after the window is
            // counted.
            CALLGRIND_STOP_INSTRUMENTATION;
            printResult(0, 0, error);
        }
    } else {
        printResult(0, 0, QStringLiteral("unknown kind \"%1\"").arg(kind));
    }
    // On every plug-in path, an unknown kind included, the host is stopped and its clients dropped
    // before the child exits.
    host.stop();
    host.dropClients();
    return code;
}

} // namespace instructionrun
