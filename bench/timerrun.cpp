/*
 * Measures whether running request timers in TimerManager disturb the event loop. A 1 ms precise
 * QTimer's tick intervals are recorded over a number of rounds, each with one idle half and one
 * half where `timers` request timers are running. The two sets of intervals are reduced to a
 * median and a mean each. The order of the halves alternates from round to round.
 */
#include "timerrun.h"

#include "eventspin.h"

#include "factory.h"
#include "timermanager.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace timerrun {

namespace {

// The intervals between the ticks of a 1 ms precise timer over `ms` milliseconds of
// event loop, appended to `intervals` (ms).
void tickIntervals(int ms, std::vector<double> *intervals)
{
    // The first tick only sets lastNs, so N ticks give N − 1 intervals. The connection refers to
    // locals by reference, which holds because the timer stops and is destroyed before the
    // function returns.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer clock;
    qint64 lastNs = -1;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastNs >= 0)
            intervals->push_back((now - lastNs) / 1e6);
        lastNs = now;
    });
    clock.start();
    tick.start();
    EventSpin::settle(ms);
    tick.stop();
}

// An empty set gives 0 rather than a division by zero.
double mean(const std::vector<double> &values)
{
    double sum = 0.0;
    for (double value : values)
        sum += value;
    return values.empty() ? 0.0 : sum / double(values.size());
}

// With an even count this takes the upper middle value: for 4 values it is index 2, the third
// smallest. An empty set gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

TickFigures tickPeriods(int timers, int rounds, int roundMs)
{
    TimerManager *manager = factory::getInstance<TimerManager>();
    // One key per timer, numbered from 500000 upward.
    std::vector<std::string> keys;
    keys.reserve(timers);
    for (int i = 0; i < timers; ++i)
        keys.push_back("crvn_client_" + std::to_string(500000 + i));

    std::vector<double> idle;
    std::vector<double> loaded;
    // About one interval per millisecond of each round is expected.
    idle.reserve(std::size_t(rounds) * std::size_t(roundMs));
    loaded.reserve(std::size_t(rounds) * std::size_t(roundMs));
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order, so that a drift of the machine favours neither.
        for (int half = 0; half < 2; ++half) {
            // In round 0 the idle half comes first, then the loaded one; in round 1 the loaded
            // half comes first.
            const bool withTimers = (round + half) % 2 == 1;
            // Started at 600,000 ms (ten minutes) and stopped right after the half, so idle halves
            // run with none of them.
            if (withTimers) {
                // Far enough out that none runs out during the round.
                for (const std::string &key : keys)
                    manager->startTimer(key, TIMER_ID_REQUEST_TIMEOUT, 600000, 0);
                tickIntervals(roundMs, &loaded);
                for (const std::string &key : keys)
                    manager->stopTimer(key, TIMER_ID_REQUEST_TIMEOUT);
            } else {
                tickIntervals(roundMs, &idle);
            }
        }
    }
    TickFigures figures;
    figures.idlePeriodMs = median(idle);
    figures.loadedPeriodMs = median(loaded);
    figures.idleMeanMs = mean(idle);
    figures.loadedMeanMs = mean(loaded);
    figures.timers = timers;
    figures.rounds = rounds;
    return figures;
}

} // namespace timerrun
