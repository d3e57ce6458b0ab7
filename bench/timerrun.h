#pragma once

// Whether request timers slow the host's event loop: the period of an unrelated 1 ms
// timer, with and without 10,000 request timers running in TimerManager.
namespace timerrun {

struct TickFigures
{
    double idlePeriodMs = 0.0;   // median over the rounds, no request timers
    double loadedPeriodMs = 0.0; // median over the rounds, `timers` request timers running
    int timers = 0;
    int rounds = 0;
};

TickFigures tickPeriods(int timers, int rounds, int roundMs);

} // namespace timerrun
