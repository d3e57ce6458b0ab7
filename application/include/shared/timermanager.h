#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <map>
#include <string>
#include <unordered_map>

enum TimerId : int
{
    TIMER_ID_NONE = 0,
    TIMER_ID_REQUEST_TIMEOUT = 5,
};
Q_DECLARE_METATYPE(TimerId)

// Named one-shot timers, keyed by (key, id), on the event loop of the manager's thread.
// One QBasicTimer drives an ordered schedule, so starting and stopping stay O(log n)
// with many thousands of timers running.
class TimerManager : public QObject
{
    Q_OBJECT

public:
    struct Timer
    {
        std::string key;
        TimerId id = TIMER_ID_NONE;
        qint64 deadline = 0;
        quint64 serial = 0;
    };

    TimerManager() : QObject(nullptr)
    {
        qRegisterMetaType<TimerId>("TimerId");
        m_clock.start();
    }

    // Starts (or restarts) the timer (key, id) to run out after msec milliseconds.
    // `extra` is not used by this host.
    void startTimer(std::string key, TimerId id, qint64 msec, qint64 extra);
    // Cancels the timer (key, id); unknown or already fired timers are ignored.
    void stopTimer(std::string key, TimerId id);

    bool isActive(const std::string &key, TimerId id) const;
    std::size_t activeCount() const { return m_timers.size(); }

signals:
    void timeout(const QString &key, const TimerId &id);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    using ScheduleKey = std::pair<qint64, quint64>; // deadline, serial

    static std::string mapKey(const std::string &key, TimerId id);
    void rearm();
    void releaseIdleBuckets();

    std::unordered_map<std::string, Timer> m_timers;
    std::map<ScheduleKey, std::string> m_schedule;
    QBasicTimer m_driver;
    QElapsedTimer m_clock;
    quint64 m_nextSerial = 0;
    qint64 m_armedFor = -1;
};
