#pragma once

// Whether request timers slow the host's event loop: the period of an unrelated 1 ms
// timer, with and without 10,000 request timers running in TimerManager.
namespace timerrun {

struct TickFigures
{
    double idlePeriodMs = 0.0;   // median tick interval, no request timers
    double loadedPeriodMs = 0.0; // median tick interval, `timers` request timers running
    double idleMeanMs = 0.0;     // mean intervals, for the notes
    double loadedMeanMs = 0.0;
    int timers = 0;
    int rounds = 0;
};

TickFigures tickPeriods(int timers, int rounds, int roundMs);

} // namespace timerrun
