/*
 * Runs a long soak through the plug-in and checks two things: that each sequence number is
 * answered exactly once, and that the resident size after the last answer stays within 105 % of
 * its size after the first kFirstReading answers. Each first answer issues the next request from
 * the done callback, so kWindow requests stay in flight until all are issued. Meanwhile some
 * requests are cancelled and the server makes some answers late against a one-second expiry.
 * Answers are counted per sequence number, then tallied into the two measures.
 */
#include "soakrun.h"

#include "eventspin.h"
#include "memoryprobe.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "sectionchild.h"
#include "servercontrol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <cstdint>

namespace soakrun {

namespace {

// Requests kept in flight at once; the loop below issues this many before waiting.
constexpr int kWindow = 64;
constexpr int kCancelEvery = 50;     // cancelled right after being issued
constexpr int kLateCancelEvery = 97; // cancelled after a later request, often already answered
constexpr int kSlowEvery = 5000;     // answered after the time-out
constexpr int kExpirySeconds = 1;
// Answers after which the first memory reading is taken.
constexpr int kFirstReading = 50000;
constexpr int kQuietMs = 3000; // after the last answer: time for a second answer to show

double mib(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

} // namespace

std::vector<Measure> run(const BenchOptions &options)
{
    std::vector<Measure> result;
    QTextStream err(stderr);
    // At least 50,001 requests, so the first reading comes before the last answer: a soakRequests
    // of 1000 still runs 50,001.
    const int total = std::max(options.soakRequests, kFirstReading + 1);
    err << "corvane-bench: soak: " << total << " requests with cancels and time-outs" << Qt::endl;

    ServerControl server;
    PluginHost host;
    QString problem;
    // Any failure in setup gives a single unavailable measure carrying the problem text; the host
    // is stopped and its clients dropped in that case too.
    if (!server.launch(QCoreApplication::applicationFilePath(), &problem) ||
        !sectionchild::startPlugin(host, options, server, kExpirySeconds, &problem) ||
        !server.slowEvery(kSlowEvery)) {
        host.stop();
        host.dropClients();
        result.push_back(
            measures::unavailable(QStringLiteral("soak.answered_once"), QStringLiteral("requests"), problem));
        return result;
    }

    // Indexed by sequence number directly, so slot 0 stays unused and `total` needs total + 1
    // slots.
    std::vector<std::uint8_t> answers(std::size_t(total) + 1, 0);
    int answered = 0;
    int ok = 0;
    int ended = 0; // cancelled or timed out
    int other = 0;
    int outside = 0; // answers to sequence numbers never issued
    int issued = 0;
    double rssFirst = 0.0;
    double heapFirst = 0.0;
    bool firstTaken = false;

    PluginSide side(host);
    auto issueNext = [&] {
        const quint32 seq = quint32(++issued);
        side.issue(seq);
        // Every 50th request is cancelled at once. Every 97th beyond 10 cancels the one ten before
        // it: seq 97 cancels 87, which may already be answered.
        if (seq % kCancelEvery == 0)
            side.cancel(seq);
        if (seq % kLateCancelEvery == 0 && seq > 10)
            side.cancel(seq - 10);
    };
    // Sequence numbers outside 1..total only count as outside. A repeat answer raises its slot but
    // neither counts as answered nor issues a request, so the window does not grow. Status 4
    // counts as ended.
    side.setDone([&](quint32 seq, int status, int) {
        if (seq == 0 || seq > quint32(total)) {
            ++outside;
            return;
        }
        if (answers[seq]++ != 0)
            return; // counted as a second answer below
        ++answered;
        if (status == 200)
            ++ok;
        else if (status == 4)
            ++ended;
        else
            ++other;
        if (issued < total)
            issueNext();
        // The loop is poked only at the two counts the waits below look for.
        if (answered == kFirstReading || answered == total)
            EventSpin::poke();
    });

    QElapsedTimer clock;
    clock.start();
    while (issued < kWindow)
        issueNext();
    // If this wait runs out before the first reading, firstTaken stays false and the memory
    // measure gets no value.
    EventSpin::until([&] { return answered >= kFirstReading; }, 30 * 60 * 1000);
    if (answered >= kFirstReading) {
        rssFirst = double(memoryprobe::residentBytes());
        heapFirst = double(memoryprobe::heapInUseBytes());
        firstTaken = true;
    }
    EventSpin::until([&] { return answered >= total; }, 30 * 60 * 1000);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Waits after the last answer so that a late second answer still lands in `answers`; the
    // memory is read after this pause.
    EventSpin::settle(kQuietMs);
    const double rssLast = double(memoryprobe::residentBytes());
    const double heapLast = double(memoryprobe::heapInUseBytes());
    // Cleared before the host stops, since the callback refers to this function's locals.
    side.setDone(nullptr);
    host.stop();
    host.dropClients();

    int once = 0;
    int twice = 0;
    int never = 0;
    for (int seq = 1; seq <= total; ++seq) {
        if (answers[seq] == 1)
            ++once;
        else if (answers[seq] == 0)
            ++never;
        else
            ++twice;
    }
    // Passes only when every request got exactly one answer and no answer named an unknown
    // sequence number.
    Measure exactlyOnce =
        measures::versus(QStringLiteral("soak.answered_once"), once, total, QStringLiteral("requests"),
                         QStringLiteral("all, once"), once == total && outside == 0);
    exactlyOnce.note =
        QStringLiteral("%1 requests in %2 s, at most %3 in flight, a %4 s time-out: %5 answered 200, "
                       "%6 cancelled or timed out, %7 other; %8 never answered, %9 answered more "
                       "than once, %10 answers to no request")
            .arg(total)
            .arg(formatNumber(seconds))
            .arg(kWindow)
            .arg(kExpirySeconds)
            .arg(ok)
            .arg(ended)
            .arg(other)
            .arg(never)
            .arg(twice)
            .arg(outside);
    result.push_back(exactlyOnce);
    // 100 × last / first: 80 MiB after 50,000 answers and 82 MiB at the end give 102.5 %, within
    // the 105 bound. There is no value when the first reading is missing or zero.
    const std::optional<double> growth =
        firstTaken && rssFirst > 0 ? std::optional<double>(100.0 * rssLast / rssFirst) : std::nullopt;
    Measure memory = measures::atMost(QStringLiteral("soak.memory_after_last"), growth, QStringLiteral("%"),
                                      105.0, QStringLiteral("<= 105 % of after 50,000"));
    memory.note =
        QStringLiteral("resident size after the first %1 answers %2 MiB, after the last %3 MiB; live "
                       "heap %4 and %5 MiB")
            .arg(kFirstReading)
            .arg(formatNumber(mib(rssFirst)), formatNumber(mib(rssLast)), formatNumber(mib(heapFirst)),
                 formatNumber(mib(heapLast)));
    result.push_back(memory);
    return result;
}

} // namespace soakrun
