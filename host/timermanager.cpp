#include "timermanager.h"

#include <QTimerEvent>

#include <algorithm>
#include <limits>
#include <vector>

std::string TimerManager::mapKey(const std::string &key, TimerId id)
{
    std::string combined;
    combined.reserve(key.size() + 12);
    combined.append(std::to_string(static_cast<int>(id)));
    combined.push_back('\x1f');
    combined.append(key);
    return combined;
}

void TimerManager::startTimer(std::string key, TimerId id, qint64 msec, qint64 extra)
{
    Q_UNUSED(extra)
    const std::string combined = mapKey(key, id);
    const qint64 deadline = m_clock.elapsed() + std::max<qint64>(msec, 0);

    auto it = m_timers.find(combined);
    if (it != m_timers.end()) {
        m_schedule.erase({it->second.deadline, it->second.serial});
    } else {
        it = m_timers.emplace(combined, Timer{}).first;
        it->second.key = std::move(key);
        it->second.id = id;
    }
    it->second.deadline = deadline;
    it->second.serial = ++m_nextSerial;
    m_schedule.emplace(ScheduleKey{deadline, it->second.serial}, combined);
    rearm();
}

void TimerManager::stopTimer(std::string key, TimerId id)
{
    const auto it = m_timers.find(mapKey(key, id));
    if (it == m_timers.end())
        return;
    m_schedule.erase({it->second.deadline, it->second.serial});
    m_timers.erase(it);
    releaseIdleBuckets();
}

void TimerManager::releaseIdleBuckets()
{
    // After a burst of many thousand timers the table keeps its buckets; give them back
    // once the burst is over.
    if (m_timers.empty() && m_timers.bucket_count() > 1024)
        std::unordered_map<std::string, Timer>().swap(m_timers);
}

bool TimerManager::isActive(const std::string &key, TimerId id) const
{
    return m_timers.count(mapKey(key, id)) != 0;
}

void TimerManager::rearm()
{
    // The driver only ever moves earlier. A stop leaves it armed for the stopped deadline:
    // that wake-up finds nothing due and re-arms for the next one. This keeps the event
    // dispatcher's own timer list out of every start/stop pair.
    if (m_schedule.empty())
        return;
    const qint64 next = m_schedule.begin()->first.first;
    if (m_driver.isActive() && m_armedFor <= next)
        return;
    m_armedFor = next;
    const qint64 wait = std::max<qint64>(next - m_clock.elapsed(), 0);
    m_driver.start(static_cast<int>(std::min<qint64>(wait, std::numeric_limits<int>::max())),
                   Qt::PreciseTimer, this);
}

void TimerManager::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_driver.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_driver.stop();
    m_armedFor = -1;
    const qint64 now = m_clock.elapsed();
    // Take every due timer out first: receivers may start or stop timers while we emit.
    std::vector<Timer> due;
    while (!m_schedule.empty() && m_schedule.begin()->first.first <= now) {
        const auto node = m_schedule.begin();
        const auto timer = m_timers.find(node->second);
        if (timer != m_timers.end()) {
            due.push_back(std::move(timer->second));
            m_timers.erase(timer);
        }
        m_schedule.erase(node);
    }
    releaseIdleBuckets();
    rearm();
    for (const Timer &timer : due)
        emit timeout(QString::fromStdString(timer.key), timer.id);
}
