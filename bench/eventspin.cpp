/*
 * The two statics point at the innermost running wait; until saves and restores them around its
 * loop, so nested waits each get poked correctly.
 */
#include "eventspin.h"

#include <QEventLoop>
#include <QTimer>

QEventLoop *EventSpin::s_loop = nullptr;
const std::function<bool()> *EventSpin::s_done = nullptr;

bool EventSpin::until(const std::function<bool()> &done, int timeoutMs)
{
    // A condition that already holds returns at once, without entering a loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer recheck;
    QObject::connect(&recheck, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });

    QEventLoop *outerLoop = s_loop;
    const std::function<bool()> *outerDone = s_done;
    s_loop = &loop;
    s_done = &done;
    deadline.start(timeoutMs);
    recheck.start(50);
    loop.exec();
    // Restoring the outer values lets a poke during an enclosing wait still reach that wait.
    s_loop = outerLoop;
    s_done = outerDone;
    return done();
}

void EventSpin::settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void EventSpin::poke()
{
    if (s_loop && s_done && (*s_done)())
        s_loop->quit();
}
