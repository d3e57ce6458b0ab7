#pragma once

#include <functional>

class QEventLoop;

// Runs the event loop until a condition holds or a time limit passes. Whoever makes
// the condition true calls EventSpin::poke(), which ends the wait at once; a coarse
// timer re-checks the condition as a fallback. Every wait is bounded.
class EventSpin
{
public:
    // True when `done` held before `timeoutMs` passed.
    static bool until(const std::function<bool()> &done, int timeoutMs);
    // Runs the loop for `ms` milliseconds, whatever happens.
    static void settle(int ms);
    // Re-checks the condition of the current wait, if any.
    static void poke();

private:
    static QEventLoop *s_loop;
    static const std::function<bool()> *s_done;
};
