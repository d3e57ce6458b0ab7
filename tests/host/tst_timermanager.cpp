/*
 * Tests the timer manager singleton. Its timers are named by a string key plus a TimerId, and each
 * fires once through the timeout signal, which carries both. startTimer, stopTimer, isActive and
 * activeCount act on that key/id pair. The slots check single firing, a restart moving the
 * deadline, stops on idle timers, keys with different ids being kept apart, a batch of ten
 * thousand, and TimerId passing through a queued connection. All slots share one manager, so a
 * timer left running by one slot would show up in the counts of a later one.
 */
#include "factory.h"
#include "timermanager.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

class TimerManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void firesOnceWithKeyAndId();
    void restartPushesDeadline();
    void stopIsHarmless_data();
    void stopIsHarmless();
    void sameKeyDifferentIdsAreSeparate();
    void tenThousandTimers();
    void timerIdCrossesQueuedConnections();

private:
    TimerManager *timers = factory::getInstance<TimerManager>();
};

void TimerManagerTest::firesOnceWithKeyAndId()
{
    QSignalSpy fired(timers, &TimerManager::timeout);
    timers->startTimer("crvn_client_1", TIMER_ID_REQUEST_TIMEOUT, 20, 0);
    QVERIFY(timers->isActive("crvn_client_1", TIMER_ID_REQUEST_TIMEOUT));
    // QTRY_COMPARE runs the event loop until the 20 ms timer fires or the default timeout passes.
    QTRY_COMPARE(fired.count(), 1);
    QCOMPARE(fired.first().at(0).toString(), QStringLiteral("crvn_client_1"));
    QCOMPARE(fired.first().at(1).value<TimerId>(), TIMER_ID_REQUEST_TIMEOUT);
    // A timer that has fired is no longer active. The 60 ms wait, three intervals long, shows that
    // it does not repeat.
    QVERIFY(!timers->isActive("crvn_client_1", TIMER_ID_REQUEST_TIMEOUT));
    QTest::qWait(60);
    QCOMPARE(fired.count(), 1);
}

void TimerManagerTest::restartPushesDeadline()
{
    QSignalSpy fired(timers, &TimerManager::timeout);
    QElapsedTimer clock;
    clock.start();
    timers->startTimer("restart", TIMER_ID_REQUEST_TIMEOUT, 50, 0);
    QTest::qWait(30);
    // Starting the same key and id again replaces the running timer instead of adding a second
    // one, so the count stays at 1. The new deadline falls about 30 + 200 = 230 ms after the clock
    // started, well past the first deadline at 50 ms.
    timers->startTimer("restart", TIMER_ID_REQUEST_TIMEOUT, 200, 0);
    QCOMPARE(timers->activeCount(), std::size_t(1));
    QTRY_COMPARE_WITH_TIMEOUT(fired.count(), 1, 5000);
    QVERIFY2(clock.elapsed() >= 200, "a restarted timer must not fire at its first deadline");
    QTest::qWait(50);
    QCOMPARE(fired.count(), 1);
}

void TimerManagerTest::stopIsHarmless_data()
{
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("waitForFire");
    QTest::addRow("never started") << false << false;
    QTest::addRow("running") << true << false;
    QTest::addRow("after it fired") << true << true;
}

void TimerManagerTest::stopIsHarmless()
{
    QFETCH(bool, start);
    QFETCH(bool, waitForFire);
    QSignalSpy fired(timers, &TimerManager::timeout);
    // In the "after it fired" row a 1 ms interval lets the timer fire quickly. In the "running"
    // row the 30 ms timer is still pending when the stops arrive.
    if (start)
        timers->startTimer("stop", TIMER_ID_REQUEST_TIMEOUT, waitForFire ? 1 : 30, 0);
    if (waitForFire)
        QTRY_COMPARE(fired.count(), 1);
    // Two stops in a row, in every row, must not fail, must not emit anything, and must leave no
    // active timer.
    timers->stopTimer("stop", TIMER_ID_REQUEST_TIMEOUT);
    timers->stopTimer("stop", TIMER_ID_REQUEST_TIMEOUT);
    QTest::qWait(60);
    QCOMPARE(fired.count(), waitForFire ? 1 : 0);
    QCOMPARE(timers->activeCount(), std::size_t(0));
}

void TimerManagerTest::sameKeyDifferentIdsAreSeparate()
{
    QSignalSpy fired(timers, &TimerManager::timeout);
    timers->startTimer("shared", TIMER_ID_REQUEST_TIMEOUT, 10, 0);
    // Same key with another id makes a separate timer, so stopping the first one leaves this one
    // to fire.
    timers->startTimer("shared", static_cast<TimerId>(4), 10, 0);
    timers->stopTimer("shared", TIMER_ID_REQUEST_TIMEOUT);
    QTRY_COMPARE(fired.count(), 1);
    QCOMPARE(fired.first().at(1).value<TimerId>(), static_cast<TimerId>(4));
}

void TimerManagerTest::tenThousandTimers()
{
    QHash<QString, int> seen;
    // A direct connection counts each emission as it happens, per key, so any duplicate fire
    // raises a count above 1.
    auto connection = connect(
        timers, &TimerManager::timeout, this, [&seen](const QString &key, const TimerId &) { ++seen[key]; },
        Qt::DirectConnection);
    const int count = 10000;
    // The intervals run from 10 to 59 ms (10 + i % 50), so the timers do not all fall due
    // together.
    for (int i = 0; i < count; ++i)
        timers->startTimer("many_" + std::to_string(i), TIMER_ID_REQUEST_TIMEOUT, 10 + i % 50, 0);
    // Stopping every tenth one leaves exactly the rest to fire.
    for (int i = 0; i < count; i += 10)
        timers->stopTimer("many_" + std::to_string(i), TIMER_ID_REQUEST_TIMEOUT);
    // 10000 − 10000/10 = 9000 distinct keys must fire. The 10 s timeout allows for the size of the
    // batch.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), count - count / 10, 10000);
    // This wait is longer than the longest interval, so any timer firing a second time would show
    // before the counts are checked.
    QTest::qWait(80);
    disconnect(connection);
    QCOMPARE(seen.size(), count - count / 10);
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        QCOMPARE(it.value(), 1);
    // many_0 was among the stopped keys (i = 0, 10, 20, …).
    QVERIFY(!seen.contains(QStringLiteral("many_0")));
    QCOMPARE(timers->activeCount(), std::size_t(0));
}

void TimerManagerTest::timerIdCrossesQueuedConnections()
{
    TimerId received = TIMER_ID_NONE;
    QObject receiver;
    connect(
        timers, &TimerManager::timeout, &receiver,
        [&received](const QString &, const TimerId &id) { received = id; }, Qt::QueuedConnection);
    // A queued connection copies the TimerId argument through the meta-type system, so the
    // received value shows that the type survives that copy.
    timers->startTimer("queued", TIMER_ID_REQUEST_TIMEOUT, 0, 0);
    QTRY_COMPARE(received, TIMER_ID_REQUEST_TIMEOUT);
}

QTEST_GUILESS_MAIN(TimerManagerTest)
#include "tst_timermanager.moc"
