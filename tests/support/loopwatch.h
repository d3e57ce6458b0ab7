#pragma once

// Watching the event loop from a test: a ticker that keeps the longest gap between two
// ticks, and a bounded run of the loop.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace corvanetest {

// Ticks every 10 ms and keeps the longest gap between two ticks.
class LoopWatch : public QObject
{
public:
    LoopWatch();
    void restart();
    qint64 maxGapMs() const { return m_maxGap; }
    int ticks() const { return m_ticks; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_maxGap = 0;
    int m_ticks = 0;
};

// Runs the event loop for `ms` milliseconds.
void runFor(int ms);

} // namespace corvanetest
