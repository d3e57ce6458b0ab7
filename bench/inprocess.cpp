/*
 * Measures, on this thread with Google Benchmark, starting and stopping request timers and
 * translating two request messages through HttpReqHandler::dispatch, then reduces the runs to
 * Results. run clears the benchmark registry and registers only the groups asked for. It runs them
 * with a Collector reporter, which keeps the median CPU time for each benchmark name and gathers
 * error messages, and it clears the registry again afterwards. A translation case checks that each
 * dispatch yields one valid record, both before and after its timed loop, and is skipped with an
 * error otherwise.
 */
#include "inprocess.h"

#include "pluginside.h"

#include "factory.h"
#include "httphandler.h"
#include "operations.h"
#include "timermanager.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>

#include <map>
#include <string>
#include <vector>

namespace inprocess {

namespace {

// These names are also the keys of Collector::medianNs, so registration and the lookups in run
// must use the same constants.
const char kTimerPairs[] = "timer_pairs";
const char kCallLogs[] = "translate_get_call_logs";
const char kAddPersonal[] = "translate_add_personal";

// Keeps the median of the repetitions of every benchmark, in CPU time (this thread's
// time, i.e. the cost on one core) per iteration.
class Collector : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // A failed or skipped case adds only its message to errors and stores no median, so
            // take() in run gives nullopt for it.
            if (run.error_occurred) {
                errors +=
                    QString::fromStdString(run.run_name.function_name + ": " + run.error_message + "; ");
                continue;
            }
            // With ReportAggregatesOnly the runs arrive as aggregates such as mean and median, and
            // only the median is kept. GetAdjustedCPUTime gives CPU time per iteration in the
            // case's unit, nanoseconds here.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medianNs[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
    }

    std::map<std::string, double> medianNs;
    QString errors;
};

// One iteration starts kTimerCount timers, each with its own key, and then stops them all. run
// divides by kTimerCount to get one pair. The keys are built before the loop, so string building
// is not timed.
void timerPairs(benchmark::State &state)
{
    TimerManager *timers = factory::getInstance<TimerManager>();
    std::vector<std::string> keys;
    keys.reserve(kTimerCount);
    for (int i = 0; i < kTimerCount; ++i)
        keys.push_back("crvn_client_" + std::to_string(i));
    for (auto _ : state) {
        for (const std::string &key : keys)
            timers->startTimer(key, TIMER_ID_REQUEST_TIMEOUT, 30000, 0);
        // Requests mostly end in the order they started: stop oldest first.
        for (const std::string &key : keys)
            timers->stopTimer(key, TIMER_ID_REQUEST_TIMEOUT);
    }
    // Once every timer has been stopped, none should be active. If any is left, the case becomes
    // an error and gives no median.
    if (timers->activeCount() != 0)
        state.SkipWithError("timers left running");
}

// True when `count` dispatches of the request each hand one valid record to sendHttpMsg.
bool translatesToValidRecords(const std::string &key, const QJsonObject &request, bool needsBody, int count)
{
    HttpReqHandler *handler = factory::getInstance<HttpReqHandler>();
    int good = 0;
    int records = 0;
    // A direct connection runs the lambda inside dispatch, so both counters are current when the
    // loop ends. With count 100, 100 records of which 99 are good still returns false.
    const QMetaObject::Connection counter = QObject::connect(
        handler, &HttpReqHandler::sendHttpMsg, handler,
        [&](const HttpMessage &msg) {
            ++records;
            if (msg.valid && msg.op != 0 && (!needsBody || !msg.body.isEmpty()))
                ++good;
        },
        Qt::DirectConnection);
    for (int i = 0; i < count; ++i)
        handler->dispatch(key, request, {quint32(i + 1)});
    // The lambda captures locals by reference, so it must be disconnected before they go out of
    // scope.
    QObject::disconnect(counter);
    return records == count && good == count;
}

void translate(benchmark::State &state, const std::string &key, const QJsonObject &request, bool needsBody)
{
    // Checked outside the timed loop, so that the check costs nothing there: inside,
    // sendHttpMsg reaches one empty receiver, standing in for a client (with none at
    // all the host answers every request as refused).
    if (!translatesToValidRecords(key, request, needsBody, 100)) {
        state.SkipWithError("a request message did not become a valid record");
        return;
    }
    HttpReqHandler *handler = factory::getInstance<HttpReqHandler>();
    const QMetaObject::Connection sink = QObject::connect(
        handler, &HttpReqHandler::sendHttpMsg, handler, [](const HttpMessage &) {}, Qt::DirectConnection);
    // Each timed dispatch carries a new sequence number, 1, 2, 3, and so on.
    quint32 seq = 1;
    for (auto _ : state)
        handler->dispatch(key, request, {seq++});
    QObject::disconnect(sink);
    // Checking again after the loop shows that translation still produced valid records after
    // every timed dispatch.
    if (!translatesToValidRecords(key, request, needsBody, 100))
        state.SkipWithError("a request message did not become a valid record");
}

} // namespace

Results run(bool timers, bool translation)
{
    benchmark::ClearRegisteredBenchmarks();
    // Three repetitions: the reported median is the middle of three per-repetition times.
    const int repetitions = 3;
    if (timers) {
        benchmark::RegisterBenchmark(kTimerPairs, timerPairs)
            ->Unit(benchmark::kNanosecond)
            ->MinTime(0.5)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    }
    if (translation) {
        const std::string callLogs = PluginSide::callLogsKey();
        const std::string addPersonal = findOperation(QStringLiteral("add-personal"))->requestKey();
        // The add-personal case passes needsBody true, so a record without a body counts as bad.
        // The call-logs case passes false.
        const QJsonObject contact{{QStringLiteral("accountIndex"), QStringLiteral("1")},
                                  {QStringLiteral("name"), QStringLiteral("Bench Contact")},
                                  {QStringLiteral("number"), QStringLiteral("+1 555 0100")}};
        benchmark::RegisterBenchmark(kCallLogs, translate, callLogs, PluginSide::callLogsRequest(), false)
            ->Unit(benchmark::kNanosecond)
            ->MinTime(0.3)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(kAddPersonal, translate, addPersonal, contact, true)
            ->Unit(benchmark::kNanosecond)
            ->MinTime(0.3)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    }

    // The collector replaces the console reporter, so results go only into medianNs and errors.
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Clearing the registry means a later call registers from scratch and never reruns these
    // cases.
    benchmark::ClearRegisteredBenchmarks();

    Results results;
    results.error = collector.errors;
    auto take = [&](const char *name) -> std::optional<double> {
        const auto it = collector.medianNs.find(name);
        return it == collector.medianNs.end() ? std::nullopt : std::optional<double>(it->second);
    };
    // For example, a median of 4,000,000 ns per iteration divided by 100,000 gives 40 ns for one
    // start and one stop.
    if (const auto pairs = take(kTimerPairs))
        results.timerPairNs = *pairs / kTimerCount;
    results.callLogsNs = take(kCallLogs);
    results.addPersonalNs = take(kAddPersonal);
    return results;
}

} // namespace inprocess
