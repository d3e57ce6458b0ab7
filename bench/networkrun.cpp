/*
 * Drives a RequestSide through loops that measure throughput and latency. Each loop installs a
 * completion callback with setDone, issues requests by sequence number, and spins the event loop
 * with EventSpin::until until its condition holds or the time runs out. It then clears the
 * callback, so later finishes reach no loop. The callback pokes EventSpin to end the wait early.
 * takingTurns interleaves two sides' throughput slices, and latencyPair interleaves single
 * requests.
 */
#include "networkrun.h"

#include "eventspin.h"
#include "loopbackserver.h"
#include "requestside.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace networkrun {

namespace {

constexpr int kPerRequestTimeoutMs = 10000;

// Thread CPU time, so only the work of this thread counts, not the server's.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool wholeAnswer(int status, int bodySize)
{
    return status == 200 && bodySize == int(LoopbackServer::kBodySize);
}

} // namespace

Throughput throughput(RequestSide &side, quint32 firstSeq, int total, int window, int timeoutMs)
{
    Throughput result;
    result.requested = total;
    int issued = 0;
    quint32 nextSeq = firstSeq;
    // Each finish issues the next sequence number until total have been issued, which keeps at
    // most window requests in flight.
    side.setDone([&](quint32, int status, int bodySize) {
        ++result.completed;
        if (wholeAnswer(status, bodySize))
            ++result.ok;
        if (issued < total) {
            ++issued;
            side.issue(nextSeq++);
        }
        // poke wakes the spin as soon as the last answer arrives, instead of at its next check.
        if (result.completed == total)
            EventSpin::poke();
    });

    const double cpuStart = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // Fills the first window; with window 8 and total 5, all 5 are issued here.
    while (issued < std::min(window, total)) {
        ++issued;
        side.issue(nextSeq++);
    }
    EventSpin::until([&] { return result.completed >= total; }, timeoutMs);
    // On a timeout the seconds include the wait, and perSecond counts only the completed requests.
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.cpuSeconds = threadCpuSeconds() - cpuStart;
    side.setDone(nullptr);
    return result;
}

double RoundPair::ratio() const
{
    return plain.perSecond() > 0.0 ? plugin.perSecond() / plain.perSecond() : 0.0;
}

double RoundPair::cpuRatio() const
{
    return plain.cpuMicrosPerRequest() > 0.0 ? plugin.cpuMicrosPerRequest() / plain.cpuMicrosPerRequest()
                                             : 0.0;
}

int RoundPair::notOk() const
{
    // This counts from requested, not from completed, so requests left unanswered also count as
    // not ok.
    return plugin.requested - plugin.ok + plain.requested - plain.ok;
}

std::vector<RoundPair> takingTurns(RequestSide *plugin, quint32 *pluginSeq, RequestSide &plain,
                                   quint32 *plainSeq, int rounds, int perSide, int slice, int window,
                                   int timeoutMs)
{
    const auto add = [](Throughput *sum, const Throughput &part) {
        sum->requested += part.requested;
        sum->completed += part.completed;
        sum->ok += part.ok;
        sum->seconds += part.seconds;
        sum->cpuSeconds += part.cpuSeconds;
    };
    std::vector<RoundPair> result;
    for (int r = 0; r < rounds; ++r) {
        RoundPair round;
        int turnOrder = 0;
        for (int sent = 0; sent < perSide; sent += slice, ++turnOrder) {
            const int count = std::min(slice, perSide - sent);
            for (int turn = 0; turn < 2; ++turn) {
                // The plain side goes first on even slices and the plug-in first on odd ones. With
                // perSide 250 and slice 100 the slices are 100, 100 and 50, taken plain-plugin,
                // plugin-plain, plain-plugin.
                const bool plainTurn = (turnOrder + turn) % 2 == 0;
                if (!plainTurn && !plugin)
                    continue;
                RequestSide &side = plainTurn ? plain : *plugin;
                quint32 *seq = plainTurn ? plainSeq : pluginSeq;
                add(plainTurn ? &round.plain : &round.plugin,
                    throughput(side, *seq, count, window, timeoutMs));
                *seq += quint32(count);
            }
        }
        result.push_back(round);
    }
    return result;
}

std::size_t medianIndex(const std::vector<double> &values)
{
    if (values.empty())
        return 0;
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&values](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    // The index is into the original vector; with 4 values it is the element at sorted position 2,
    // the upper middle.
    return order[order.size() / 2];
}

double Latency::percentile(double p) const
{
    if (micros.empty())
        return 0.0;
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size()));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void latencyPair(RequestSide &a, RequestSide &b, quint32 firstSeq, int count, Latency *outA, Latency *outB)
{
    quint32 awaited = 0;
    bool answered = false;
    bool whole = false;
    auto onDone = [&](quint32 seq, int status, int bodySize) {
        // A late answer to an earlier request, arriving after its timeout, is ignored because its
        // seq no longer matches.
        if (seq != awaited)
            return;
        answered = true;
        whole = wholeAnswer(status, bodySize);
        EventSpin::poke();
    };
    a.setDone(onDone);
    b.setDone(onDone);

    auto once = [&](RequestSide &side, Latency *out) {
        awaited = firstSeq++;
        answered = false;
        QElapsedTimer clock;
        clock.start();
        side.issue(awaited);
        const bool inTime = EventSpin::until([&] { return answered; }, kPerRequestTimeoutMs);
        const double micros = clock.nsecsElapsed() / 1e3;
        // Only an answer that came in time with status 200 and the whole body is timed; anything
        // else counts as failed.
        if (inTime && whole)
            out->micros.push_back(micros);
        else
            ++out->failed;
    };
    for (int i = 0; i < count; ++i) {
        // Which side goes first alternates from pair to pair.
        if (i % 2 == 0) {
            once(a, outA);
            once(b, outB);
        } else {
            once(b, outB);
            once(a, outA);
        }
    }
    a.setDone(nullptr);
    b.setDone(nullptr);
}

} // namespace networkrun
