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

// Mean period of a 1 ms precise timer over `ms` milliseconds of event loop.
double tickPeriodMs(int ms)
{
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    long ticks = 0;
    QElapsedTimer clock;
    qint64 lastTickNs = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (ticks == 0)
            clock.start(); // measure from the first tick
        else
            lastTickNs = clock.nsecsElapsed();
        ++ticks;
    });
    tick.start();
    EventSpin::settle(ms);
    tick.stop();
    return ticks > 1 ? lastTickNs / 1e6 / double(ticks - 1) : 0.0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

} // namespace

TickFigures tickPeriods(int timers, int rounds, int roundMs)
{
    TimerManager *manager = factory::getInstance<TimerManager>();
    std::vector<std::string> keys;
    keys.reserve(timers);
    for (int i = 0; i < timers; ++i)
        keys.push_back("crvn_client_" + std::to_string(500000 + i));

    std::vector<double> idle;
    std::vector<double> loaded;
    for (int round = 0; round < rounds; ++round) {
        // Alternate the order, so that a drift of the machine favours neither.
        for (int half = 0; half < 2; ++half) {
            const bool withTimers = (round + half) % 2 == 1;
            if (withTimers) {
                // Far enough out that none runs out during the round.
                for (const std::string &key : keys)
                    manager->startTimer(key, TIMER_ID_REQUEST_TIMEOUT, 600000, 0);
                loaded.push_back(tickPeriodMs(roundMs));
                for (const std::string &key : keys)
                    manager->stopTimer(key, TIMER_ID_REQUEST_TIMEOUT);
            } else {
                idle.push_back(tickPeriodMs(roundMs));
            }
        }
    }
    return TickFigures{median(idle), median(loaded), timers, rounds};
}

} // namespace timerrun
