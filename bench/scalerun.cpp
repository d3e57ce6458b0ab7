/*
 * Drives one RequestSide through many requests that stay pending against a server holding every
 * answer, and fills Figures with time, table and memory results. run first warms the connections
 * with a throughput pass. Next it measures the main-thread cost of one more request with a few
 * pending, then with many pending. It then cancels all of them and counts the answers, and repeats
 * the issue-and-cancel round to see whether memory grows again. Each phase installs its own Done
 * callback on the side and clears it afterwards, and each successful hold on the server is
 * followed by a release.
 */
#include "scalerun.h"

#include "eventspin.h"
#include "memoryprobe.h"
#include "networkrun.h"
#include "requestside.h"
#include "servercontrol.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace scalerun {

namespace {

// Separate seq ranges keep the phases' answers apart. Few starts at 100000, samples at 200000 (one
// counter shared by both sampling calls), many at 1000000 and again at 2000000. The ranges stay
// disjoint while few is under 100000, pending is under 1000000 and both sampling calls together
// use fewer than 800000.
constexpr quint32 kWarmSeq = 1;
constexpr quint32 kFewSeq = 100000;
constexpr quint32 kSampleSeq = 200000;
constexpr quint32 kManySeq = 1000000;
constexpr quint32 kAgainSeq = 2000000;
constexpr int kSettleAfterMs = 500;
constexpr int kConnectionsPerHost = 6; // QNetworkAccessManager's limit

// Resident bytes once the allocator has given back what it holds free.
qint64 trimmedResident()
{
    memoryprobe::releaseFreeHeap();
    return qint64(memoryprobe::residentBytes());
}

// Returns -1 when the stats cannot be read; settlePending's condition then never holds, and it
// waits the full 30 s.
int heldOnServer(ServerControl &server)
{
    ServerControl::Stats stats;
    return server.stats(&stats) ? stats.held : -1;
}

// The main-thread cost of one more request: the issue and everything it leaves
// queued on this thread, up to the network layer's own thread. Each sample is
// cancelled (untimed) before the next. Answers to other requests are counted in
// *others: none of the pending ones may end meanwhile.
double medianSendCostUs(RequestSide &side, quint32 *nextSeq, int samples, int *others, QString *error)
{
    std::vector<double> costs;
    quint32 awaited = 0;
    bool answered = false;
    // Answers to any other seq mean a pending request ended during sampling; they are only
    // counted. Only the awaited answer wakes EventSpin.
    side.setDone([&](quint32 seq, int, int) {
        if (seq != awaited) {
            ++*others;
            return;
        }
        answered = true;
        EventSpin::poke();
    });
    for (int i = 0; i < samples; ++i) {
        awaited = (*nextSeq)++;
        answered = false;
        QElapsedTimer clock;
        clock.start();
        side.issue(awaited);
        // Flushing inside the timed window charges the issue with the work it posted to the main
        // thread.
        QCoreApplication::sendPostedEvents();
        costs.push_back(clock.nsecsElapsed() / 1e3);
        // The cancel is outside the timed window. Its answer is awaited so that the next sample
        // starts with the same number of requests pending.
        side.cancel(awaited);
        // On a timeout the error is set and sampling stops, but the costs gathered so far still
        // give a median.
        if (!EventSpin::until([&] { return answered; }, 5000)) {
            *error = QStringLiteral("a cancelled sample request got no answer");
            break;
        }
    }
    side.setDone(nullptr);
    if (costs.empty())
        return 0.0;
    std::sort(costs.begin(), costs.end());
    // With 5 sorted costs, index 2 is the middle one; with 4, index 2 is the upper of the two
    // middle ones. With no costs at all, the result is 0.
    return costs[costs.size() / 2];
}

void issueAll(RequestSide &side, quint32 first, int count)
{
    for (int i = 0; i < count; ++i)
        side.issue(first + quint32(i));
    // One flush follows the whole batch, so run's issueMs includes the posted work of every issue.
    QCoreApplication::sendPostedEvents();
}

// Waits until every request is in the side's table and the server holds as many as
// the network layer puts on the wire, then lets the network thread take in the queue.
void settlePending(RequestSide &side, ServerControl &server, int count)
{
    // For example, 1000 pending expect 6 held on the server, while 3 pending expect 3.
    const int onWire = std::min(count, kConnectionsPerHost);
    // The result of the wait is ignored, so a timeout goes on. run records reachedPending and
    // heldOnServer, which shows any shortfall.
    EventSpin::until([&] { return int(side.pending()) == count && heldOnServer(server) >= onWire; }, 30000);
    EventSpin::settle(500);
}

struct CancelTally
{
    std::vector<int> answers; // per request
    std::vector<int> cancelled;
    int total = 0;
};

// Cancels every request of [first, first + count) and waits for the answers.
double cancelAll(RequestSide &side, quint32 first, int count, CancelTally *tally)
{
    // Reset on every call; index i belongs to seq first + i.
    tally->answers.assign(count, 0);
    tally->cancelled.assign(count, 0);
    tally->total = 0;
    QElapsedTimer clock;
    qint64 lastAnswerNs = 0;
    side.setDone([&](quint32 seq, int status, int) {
        ++tally->total;
        lastAnswerNs = clock.nsecsElapsed();
        // The unsigned difference selects only the range. With first 1000000 and count 500, seq
        // 1000499 maps to index 499, while 1000500 is counted only in total.
        if (seq >= first && seq - first < quint32(count)) {
            ++tally->answers[seq - first];
            if (status == 4)
                ++tally->cancelled[seq - first];
        }
        // total includes answers outside the range, so it can reach count before every request in
        // the range has answered.
        if (tally->total >= count)
            EventSpin::poke();
    });
    clock.start();
    for (int i = 0; i < count; ++i)
        side.cancel(first + quint32(i));
    EventSpin::until([&] { return tally->total >= count; }, 10000);
    // Taken before the settle, so duplicate answers arriving during the settle are tallied but do
    // not lengthen the returned time. It is 0 if no answer came at all.
    const double lastAnswerMs = lastAnswerNs / 1e6;
    // A second answer to any of them would come late: keep counting for a while.
    EventSpin::settle(200);
    side.setDone(nullptr);
    return lastAnswerMs;
}

} // namespace

Figures run(RequestSide &side, ServerControl &server, int pending, int few, int samples)
{
    Figures f;
    f.pending = pending;
    f.few = few;

    // Open the connections first, as a running telephone has them.
    const networkrun::Throughput warm =
        networkrun::throughput(side, kWarmSeq, 60, kConnectionsPerHost, 10000);
    // Every warm-up request must succeed; otherwise the connections may not be open and nothing
    // else is measured.
    if (warm.ok != warm.requested) {
        f.error = QStringLiteral("warm-up: %1 of %2 requests answered").arg(warm.ok).arg(warm.requested);
        return f;
    }

    int answeredWhileHeld = 0;
    // Counts every answer while the server holds, including any that arrive during settlePending.
    auto countAnswers = [&](quint32, int, int) { ++answeredWhileHeld; };

    // A few pending: the cost of one more.
    if (!server.hold()) {
        f.error = QStringLiteral("the server does not take the hold command");
        return f;
    }
    side.setDone(countAnswers);
    issueAll(side, kFewSeq, few);
    settlePending(side, server, few);
    side.setDone(nullptr);
    quint32 sampleSeq = kSampleSeq;
    // Answers to the few pending that end during sampling are counted here and then discarded.
    int answeredFew = 0;
    // Both sampling calls write failures into f.error; if both fail, the later message stays.
    f.sendCostFewUs = medianSendCostUs(side, &sampleSeq, samples, &answeredFew, &f.error);
    {
        CancelTally tally;
        cancelAll(side, kFewSeq, few, &tally);
    }
    // The release and the 300 ms settle let the few requests end before the baseline for the many
    // phase is taken.
    server.release();
    EventSpin::settle(300);

    // Many pending.
    server.hold();
    // rssBefore is trimmed while rssPending below is raw, so the pending growth also includes any
    // free heap the allocator still holds.
    f.rssBefore = trimmedResident();
    f.heapBefore = qint64(memoryprobe::heapInUseBytes());
    answeredWhileHeld = 0;
    side.setDone(countAnswers);
    QElapsedTimer clock;
    clock.start();
    issueAll(side, kManySeq, pending);
    f.issueMs = clock.nsecsElapsed() / 1e6;
    settlePending(side, server, pending);
    f.reachedPending = int(side.pending());
    f.heldOnServer = heldOnServer(server);
    f.rssPending = qint64(memoryprobe::residentBytes());
    f.heapPending = qint64(memoryprobe::heapInUseBytes());
    side.setDone(nullptr);

    // Answers to pending requests during sampling add to those already counted while settling.
    f.sendCostManyUs = medianSendCostUs(side, &sampleSeq, samples, &answeredWhileHeld, &f.error);
    f.completedWhileHeld = answeredWhileHeld;

    // Cancel them all.
    {
        CancelTally tally;
        f.cancelMs = cancelAll(side, kManySeq, pending, &tally);
        f.answers = tally.total;
        // Only a request answered exactly once, with status 4, counts; a second answer or any
        // other status excludes it.
        for (int i = 0; i < pending; ++i) {
            if (tally.answers[i] == 1 && tally.cancelled[i] == 1)
                ++f.cancelledOnce;
        }
    }
    f.tableAfter = int(side.pending());
    server.release();
    EventSpin::settle(kSettleAfterMs);
    // Read raw before trimming, so the two figures show how much freed heap the allocator was
    // still holding.
    f.rssAfterRaw = qint64(memoryprobe::residentBytes());
    f.rssAfter = trimmedResident();
    f.heapAfter = qint64(memoryprobe::heapInUseBytes());

    // The same again: what the first round kept for good (containers that keep their
    // capacity) stays level; what a round leaks grows again.
    server.hold();
    issueAll(side, kAgainSeq, pending);
    settlePending(side, server, pending);
    {
        CancelTally tally;
        cancelAll(side, kAgainSeq, pending, &tally);
        f.againAnswers = tally.total;
    }
    f.againTableAfter = int(side.pending());
    server.release();
    EventSpin::settle(kSettleAfterMs);
    f.rssAgain = trimmedResident();
    f.heapAgain = qint64(memoryprobe::heapInUseBytes());
    return f;
}

QJsonObject Figures::toJson() const
{
    // The 64-bit counts are stored as doubles, which hold whole numbers exactly up to 2^53.
    return QJsonObject{
        {QStringLiteral("pending"), pending},
        {QStringLiteral("reachedPending"), reachedPending},
        {QStringLiteral("heldOnServer"), heldOnServer},
        {QStringLiteral("completedWhileHeld"), completedWhileHeld},
        {QStringLiteral("issueMs"), issueMs},
        {QStringLiteral("rssBefore"), double(rssBefore)},
        {QStringLiteral("rssPending"), double(rssPending)},
        {QStringLiteral("heapBefore"), double(heapBefore)},
        {QStringLiteral("heapPending"), double(heapPending)},
        {QStringLiteral("sendCostFewUs"), sendCostFewUs},
        {QStringLiteral("sendCostManyUs"), sendCostManyUs},
        {QStringLiteral("few"), few},
        {QStringLiteral("cancelMs"), cancelMs},
        {QStringLiteral("answers"), answers},
        {QStringLiteral("cancelledOnce"), cancelledOnce},
        {QStringLiteral("tableAfter"), tableAfter},
        {QStringLiteral("rssAfterRaw"), double(rssAfterRaw)},
        {QStringLiteral("rssAfter"), double(rssAfter)},
        {QStringLiteral("heapAfter"), double(heapAfter)},
        {QStringLiteral("againAnswers"), againAnswers},
        {QStringLiteral("againTableAfter"), againTableAfter},
        {QStringLiteral("rssAgain"), double(rssAgain)},
        {QStringLiteral("heapAgain"), double(heapAgain)},
        {QStringLiteral("error"), error},
    };
}

Figures Figures::fromJson(const QJsonObject &o)
{
    // Reverses toJson key by key; a missing key reads as 0 or an empty string, so an absent error
    // means no error.
    Figures f;
    f.pending = o.value(QStringLiteral("pending")).toInt();
    f.reachedPending = o.value(QStringLiteral("reachedPending")).toInt();
    f.heldOnServer = o.value(QStringLiteral("heldOnServer")).toInt();
    f.completedWhileHeld = o.value(QStringLiteral("completedWhileHeld")).toInt();
    f.issueMs = o.value(QStringLiteral("issueMs")).toDouble();
    f.rssBefore = qint64(o.value(QStringLiteral("rssBefore")).toDouble());
    f.rssPending = qint64(o.value(QStringLiteral("rssPending")).toDouble());
    f.heapBefore = qint64(o.value(QStringLiteral("heapBefore")).toDouble());
    f.heapPending = qint64(o.value(QStringLiteral("heapPending")).toDouble());
    f.sendCostFewUs = o.value(QStringLiteral("sendCostFewUs")).toDouble();
    f.sendCostManyUs = o.value(QStringLiteral("sendCostManyUs")).toDouble();
    f.few = o.value(QStringLiteral("few")).toInt();
    f.cancelMs = o.value(QStringLiteral("cancelMs")).toDouble();
    f.answers = o.value(QStringLiteral("answers")).toInt();
    f.cancelledOnce = o.value(QStringLiteral("cancelledOnce")).toInt();
    f.tableAfter = o.value(QStringLiteral("tableAfter")).toInt();
    f.rssAfterRaw = qint64(o.value(QStringLiteral("rssAfterRaw")).toDouble());
    f.rssAfter = qint64(o.value(QStringLiteral("rssAfter")).toDouble());
    f.heapAfter = qint64(o.value(QStringLiteral("heapAfter")).toDouble());
    f.againAnswers = o.value(QStringLiteral("againAnswers")).toInt();
    f.againTableAfter = o.value(QStringLiteral("againTableAfter")).toInt();
    f.rssAgain = qint64(o.value(QStringLiteral("rssAgain")).toDouble());
    f.heapAgain = qint64(o.value(QStringLiteral("heapAgain")).toDouble());
    f.error = o.value(QStringLiteral("error")).toString();
    return f;
}

} // namespace scalerun
