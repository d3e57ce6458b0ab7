/*
 * Measures event-loop stalls and runs the loop for a bounded time. A precise 10 ms timer calls
 * tick(), which keeps the widest gap between consecutive ticks since restart(). runFor() spins the
 * loop until a deadline.
 */
#include "loopwatch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace corvanetest {

LoopWatch::LoopWatch()
{
    m_timer.setInterval(10);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LoopWatch::tick);
}

void LoopWatch::restart()
{
    m_clock.start();
    m_last = 0;
    m_maxGap = 0;
    m_ticks = 0;
    m_timer.start();
}

void LoopWatch::tick()
{
    const qint64 now = m_clock.elapsed();
    // The first gap counts from restart(), where m_last is 0. For example, ticks at 10 ms and then
    // at 45 ms give a gap of 35.
    m_maxGap = qMax(m_maxGap, now - m_last);
    m_last = now;
    ++m_ticks;
}

void runFor(int ms)
{
    QDeadlineTimer deadline(ms);
    // Waiting at most the remaining time, but at least 1 ms, keeps each processEvents call within
    // the deadline.
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents,
                                        int(qMax<qint64>(1, deadline.remainingTime())));
}

} // namespace corvanetest
