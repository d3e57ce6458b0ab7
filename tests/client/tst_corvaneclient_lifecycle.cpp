// How a request ends: answer, cancel, time-out and teardown in every order, what is
// ignored, the request timer, cancels around redirects, and the client's destruction.

#include "clienttestutil.h"
#include "configscope.h"
#include "logcapture.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "factory.h"
#include "httphandler.h"
#include "proxymanager.h"
#include "timermanager.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace corvanetest;

namespace {

// The ways a request held at "/held" can end; endings tries each alone and in every ordered pair.
enum Event
{
    Answer,
    Cancel,
    TimeOut,
    Teardown
};

// Gives row titles. The default case covers Teardown.
const char *eventName(int event)
{
    switch (event) {
    case Answer:
        return "answer";
    case Cancel:
        return "cancel";
    case TimeOut:
        return "time-out";
    default:
        return "teardown";
    }
}

// The shared handler; tests emit its cancelHttpReq signal to cancel a request as the rest of the
// program would.
HttpReqHandler *requestHandler()
{
    return factory::getInstance<HttpReqHandler>();
}

// The shared timer manager; tests emit its timeout signal to fake a request time-out and ask
// isActive whether a request's timer still runs.
TimerManager *timers()
{
    return factory::getInstance<TimerManager>();
}

// The name of a request's timer, always paired with TimerId(5) here; seq 50 gives
// "crvn_client_50".
std::string timerKey(quint32 seq)
{
    return "crvn_client_" + std::to_string(seq);
}

// A server whose "/held" answers only once released (or stopped); "/hop" redirects there.
void addRoutes(TestServer &server)
{
    // The server thread waits up to 30 s, until release or stop, before answering "late".
    server.on("GET", "/held", [&server](const httplib::Request &, httplib::Response &response) {
        server.waitForRelease(std::chrono::seconds(30));
        response.set_content("late", "text/plain");
    });
    server.on("GET", "/hop",
              [](const httplib::Request &, httplib::Response &response) { response.set_redirect("/held"); });
    // Echoes the `via` parameter: a direct request gets "quick " with a trailing space, one
    // redirected from "/hopquick" gets "quick hop".
    server.on("GET", "/quick", [](const httplib::Request &request, httplib::Response &response) {
        response.set_content("quick " + request.get_param_value("via"), "text/plain");
    });
    server.on("GET", "/hopquick", [](const httplib::Request &, httplib::Response &response) {
        response.set_redirect("/quick?via=hop");
    });
}

} // namespace

class TestClientLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { factory::getInstance<ProxyManager>()->clear(); }

    void endings_data();
    void endings();
    void logLines_data();
    void logLines();
    void abandonOrNot_data();
    void abandonOrNot();
    void cancelDuringRedirectFollowUp();
    void redirectAnswerAfterCancel();
    void timerRunsOut_data();
    void timerRunsOut();
    void teardown();
    void sameSequenceNumber_data();
    void sameSequenceNumber();

private:
    // Sends a request for "/held" and waits until the server has it.
    void sendHeld(CorvaneClient &client, TestServer &server, quint32 seq, QNetworkReply **reply);

    // Recreated in init for every row, so settings and recorded replies never carry over from one
    // row to the next.
    std::unique_ptr<ConfigScope> m_config;
    std::unique_ptr<ReplyRecorder> m_recorder;
};

// Builds one client and drops it before any test, against a port the tests never serve.
void TestClientLifecycle::initTestCase()
{
    makeClient(QStringLiteral("http://127.0.0.1:1"));
}

// The setting is made before any test's client exists. The recorder collects replies under the
// test reply key.
void TestClientLifecycle::init()
{
    m_config = std::make_unique<ConfigScope>();
    m_config->set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    m_recorder = std::make_unique<ReplyRecorder>(QStringList{testReplyKey()});
}

// Dropped in reverse order of creation: recorder first, then config.
void TestClientLifecycle::cleanup()
{
    m_recorder.reset();
    m_config.reset();
}

void TestClientLifecycle::sendHeld(CorvaneClient &client, TestServer &server, quint32 seq,
                                   QNetworkReply **reply)
{
    // Counted before sending, so the wait below notices exactly this request reaching the server.
    const std::size_t before = server.receivedCount();
    client.sendReqest(makeMessage(seq, 2, QStringLiteral("held")));
    // Looked up right after sending, so sendReqest must register the request before it returns.
    const auto entry = client.inFlight().find(seq);
    QVERIFY(entry != client.inFlight().end());
    // Waits until the server thread holds the request, so every event that follows meets a reply
    // that is truly in flight.
    QTRY_COMPARE_WITH_TIMEOUT(server.receivedCount(), before + 1, 10000);
    *reply = entry->second->reply;
}

void TestClientLifecycle::endings_data()
{
    QTest::addColumn<QList<int>>("events");

    const QList<int> all{Answer, Cancel, TimeOut, Teardown};
    // Four single events plus the 12 ordered pairs of different events give 16 rows.
    for (const int first : all) {
        QTest::addRow("%s", eventName(first)) << QList<int>{first};
        for (const int second : all) {
            if (second != first)
                QTest::addRow("%s, then %s", eventName(first), eventName(second))
                    << QList<int>{first, second};
        }
    }
}

void TestClientLifecycle::endings()
{
    QFETCH(QList<int>, events);
    const quint32 seq = 50;

    TestServer server;
    addRoutes(server);
    QVERIFY(server.start());
    auto client = makeClient(server.url());
    QNetworkReply *reply = nullptr;
    sendHeld(*client, server, seq, &reply);
    QVERIFY(reply);
    // The request's timer must be running once it is sent.
    QVERIFY(timers()->isActive(timerKey(seq), TimerId(5)));
    // Every ending, teardown included, must delete the reply object.
    QSignalSpy replyGone(reply, &QObject::destroyed);

    int expectedStatus = -1; // -1: no answer at all
    for (const int event : events) {
        // Only the first event that meets a live client with no answer yet may produce an answer.
        // For "cancel, then answer", cancel yields 4 and the later release must add nothing.
        const bool live = client && expectedStatus < 0;
        switch (event) {
        case Answer:
            server.release();
            break;
        case Cancel:
            emit requestHandler()->cancelHttpReq(QStringLiteral("crvn_client"), seq);
            break;
        case TimeOut:
            emit timers()->timeout(QString::fromStdString(timerKey(seq)), TimerId(5));
            break;
        case Teardown:
            client.reset();
            break;
        }
        // Teardown never answers. An answer gives 200; a cancel or time-out gives 4.
        if (live && event != Teardown) {
            expectedStatus = event == Answer ? 200 : 4;
            QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 1, 10000);
        }
        // Lets queued signals settle before the next event, so each ordering really happens in
        // that order.
        QTest::qWait(50);
    }

    // A last wait so a late second answer would be counted.
    QTest::qWait(100);
    QCOMPARE(m_recorder->count(), expectedStatus < 0 ? 0 : 1);
    if (expectedStatus >= 0) {
        const NetWorkResponse response = m_recorder->responses().at(0).response;
        QCOMPARE(response.seq, seq);
        QCOMPARE(response.code, expectedStatus);
        QCOMPARE(response.body, expectedStatus == 200 ? QStringLiteral("late") : QString());
        // Answered requests leave no timer behind; a torn-down client's timers just run out.
        QVERIFY(!timers()->isActive(timerKey(seq), TimerId(5)));
    }
    // The client may already have been torn down.
    if (client)
        QVERIFY(client->inFlight().empty());
    QTRY_COMPARE(replyGone.count(), 1);
    // Stops the timer in case teardown left it running, so it cannot fire into a later row.
    timers()->stopTimer(timerKey(seq), TimerId(5));
}

void TestClientLifecycle::logLines_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("lines"); // logger errors and Qt debug lines, in order

    // The error lines expected for seq 51, in order; the hash shown is the reply key.
    const QString canceled =
        QStringLiteral("CorvaneClient::onReply: request canceled for seq:51,hash:rsptest.client");
    const QString code = QStringLiteral("seq: 51 ,code: 0");
    QTest::addRow("cancel") << "cancel" << QStringList{code, canceled};
    // A time-out adds the timer handler's own line before the two a cancel logs.
    QTest::addRow("time-out") << "time-out"
                              << QStringList{QStringLiteral("onTimeOut: \"crvn_client_51\" ,id: 5 ,key: 51"),
                                             code, canceled};
    // An abort made directly on the reply also logs the removal of the request's entry.
    QTest::addRow("aborted in flight")
        << "abort"
        << QStringList{code, canceled,
                       QStringLiteral("CorvaneClient::onReply: delete map for seq:51,hash:rsptest.client")};
}

void TestClientLifecycle::logLines()
{
    QFETCH(QString, how);
    QFETCH(QStringList, lines);

    TestServer server;
    addRoutes(server);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    QNetworkReply *reply = nullptr;
    sendHeld(*client, server, 51, &reply);
    QVERIFY(reply);
    LogCapture log(3); // errors only from the logger

    if (how == QLatin1String("cancel"))
        emit requestHandler()->cancelHttpReq(QStringLiteral("crvn_client"), 51);
    else if (how == QLatin1String("time-out"))
        emit timers()->timeout(QStringLiteral("crvn_client_51"), TimerId(5));
    else
        reply->abort();
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 1, 10000);
    QCOMPARE(m_recorder->responses().at(0).response.code, 4);
    // Compares the whole captured list, so the order and number of lines matter too.
    QCOMPARE(log.all(), lines);
}

void TestClientLifecycle::abandonOrNot_data()
{
    QTest::addColumn<QString>("via");
    QTest::addColumn<QString>("name"); // cancel target or timer key
    QTest::addColumn<int>("id");
    QTest::addColumn<uint>("seq");
    QTest::addColumn<bool>("abandoned");

    // A cancel target must match "crvn_client" exactly: capitals and a trailing underscore are
    // ignored. A cancel for seq 53 must not touch request 52.
    QTest::addRow("cancel") << "cancel"
                            << "crvn_client" << 0 << 52u << true;
    QTest::addRow("cancel, target in capitals") << "cancel"
                                                << "CRVN_CLIENT" << 0 << 52u << false;
    QTest::addRow("cancel, other target") << "cancel"
                                          << "crvn_client_" << 0 << 52u << false;
    QTest::addRow("cancel, other request") << "cancel"
                                           << "crvn_client" << 0 << 53u << false;
    // A time-out needs id 5 and the right number after the first 12 characters. The prefix itself
    // is not checked: "other_timer_52" still ends request 52, while a missing number is ignored.
    QTest::addRow("time-out") << "timeout"
                              << "crvn_client_52" << 5 << 0u << true;
    QTest::addRow("time-out, id 4") << "timeout"
                                    << "crvn_client_52" << 4 << 0u << false;
    QTest::addRow("time-out, foreign 12-character prefix") << "timeout"
                                                           << "other_timer_52" << 5 << 0u << true;
    QTest::addRow("time-out, other request") << "timeout"
                                             << "crvn_client_53" << 5 << 0u << false;
    QTest::addRow("time-out, no number") << "timeout"
                                         << "crvn_client_x" << 5 << 0u << false;
}

void TestClientLifecycle::abandonOrNot()
{
    QFETCH(QString, via);
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(uint, seq);
    QFETCH(bool, abandoned);

    TestServer server;
    addRoutes(server);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    QNetworkReply *reply = nullptr;
    sendHeld(*client, server, 52, &reply);
    QVERIFY(reply);

    if (via == QLatin1String("cancel"))
        emit requestHandler()->cancelHttpReq(name, seq);
    else
        emit timers()->timeout(name, TimerId(id));
    // Leaves time for a wrongly accepted event to end the request, so the checks below would catch
    // it.
    QTest::qWait(100);

    // Abandoned means one reply with code 4, no entry left and the timer stopped. Otherwise the
    // request is still in flight and its timer still runs.
    QCOMPARE(m_recorder->count(), abandoned ? 1 : 0);
    QCOMPARE(client->inFlight().count(52), abandoned ? 0u : 1u);
    QCOMPARE(timers()->isActive(timerKey(52), TimerId(5)), !abandoned);
    if (abandoned)
        QCOMPARE(m_recorder->responses().at(0).response.code, 4);
}

void TestClientLifecycle::cancelDuringRedirectFollowUp()
{
    TestServer server;
    addRoutes(server);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());

    // "/hop" redirects to "/held", so a second request at the server shows the follow-up is in
    // flight.
    client->sendReqest(makeMessage(60, 2, QStringLiteral("hop")));
    QTRY_COMPARE_WITH_TIMEOUT(server.receivedCount(), 2u, 10000);
    QCOMPARE(server.last().path, std::string("/held"));
    emit requestHandler()->cancelHttpReq(QStringLiteral("crvn_client"), 60);

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 1, 10000);
    QCOMPARE(m_recorder->responses().at(0).response.code, 4);
    QVERIFY(client->inFlight().empty());
    QVERIFY(!timers()->isActive(timerKey(60), TimerId(5)));
    // After the wait there must be no second answer and no third request at the server.
    QTest::qWait(100);
    QCOMPARE(m_recorder->count(), 1);
    QCOMPARE(server.receivedCount(), 2u);
}

void TestClientLifecycle::redirectAnswerAfterCancel()
{
    // The redirect's head arrives, its body is held back; the request is cancelled
    // before the reply finishes. Nothing is re-sent.
    TestServer server;
    // Sends the 302 head and a first chunk, then holds the rest of the body until released.
    server.on("GET", "/slowhop", [&server](const httplib::Request &, httplib::Response &response) {
        response.status = 302;
        response.set_header("Location", "/target");
        response.set_chunked_content_provider("text/plain",
                                              [&server](size_t offset, httplib::DataSink &sink) {
                                                  if (offset == 0)
                                                      return sink.write("moved", 5);
                                                  server.waitForRelease(std::chrono::seconds(30));
                                                  sink.done();
                                                  return true;
                                              });
    });
    server.on("GET", "/target", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("target", "text/plain");
    });
    QVERIFY(server.start());
    const auto client = makeClient(server.url());

    client->sendReqest(makeMessage(61, 2, QStringLiteral("slowhop")));
    QNetworkReply *reply = replyOf(*client, 61);
    // The redirect target appears once the head arrives, before the body ends, so the cancel lands
    // between the two.
    QTRY_VERIFY_WITH_TIMEOUT(!reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isNull(), 10000);
    emit requestHandler()->cancelHttpReq(QStringLiteral("crvn_client"), 61);

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 1, 10000);
    QCOMPARE(m_recorder->responses().at(0).response.code, 4);
    // Releasing lets the 302 body finish. The server must still have seen only one request, so
    // "/target" was never requested.
    server.release();
    QTest::qWait(200);
    QCOMPARE(server.receivedCount(), 1u);
    QCOMPARE(m_recorder->count(), 1);
    QVERIFY(client->inFlight().empty());
}

void TestClientLifecycle::timerRunsOut_data()
{
    QTest::addColumn<QString>("seconds"); // "PrivacyNetworkExpiredTime"
    QTest::addColumn<int>("atLeast");
    QTest::addColumn<int>("atMost");

    // With 1 s the request must end between 0.5 s and 4.5 s. An empty value reads as 0, and the
    // request must then end within 0.9 s.
    QTest::addRow("1 s") << "1" << 500 << 4500;
    QTest::addRow("empty reads 0") << "" << 0 << 900;
}

void TestClientLifecycle::timerRunsOut()
{
    QFETCH(QString, seconds);
    QFETCH(int, atLeast);
    QFETCH(int, atMost);

    // The server would answer after 5 s.
    TestServer server;
    // Never released, so the server answers only after 5 s, past every time-out tried here.
    server.on("GET", "/slow", [&server](const httplib::Request &, httplib::Response &response) {
        server.waitForRelease(std::chrono::seconds(5));
        response.set_content("late", "text/plain");
    });
    QVERIFY(server.start());
    m_config->set(QStringLiteral("PrivacyNetworkExpiredTime"), seconds);
    const auto client = makeClient(server.url());

    QElapsedTimer clock;
    clock.start();
    client->sendReqest(makeMessage(62, 2, QStringLiteral("slow")));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 1, 10000);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(m_recorder->responses().at(0).response.code, 4);
    QVERIFY2(elapsed >= atLeast && elapsed <= atMost, qPrintable(QString::number(elapsed)));
    QVERIFY(client->inFlight().empty());
}

void TestClientLifecycle::teardown()
{
    TestServer server;
    addRoutes(server);
    QVERIFY(server.start());
    auto client = makeClient(server.url());
    // Counts deleted replies; all five must go after teardown.
    int replies = 0;
    for (quint32 seq = 70; seq < 75; ++seq) {
        client->sendReqest(makeMessage(seq, 2, QStringLiteral("held")));
        connect(replyOf(*client, seq), &QObject::destroyed, this, [&replies] { ++replies; });
    }
    // The access manager must be destroyed within the client's own destruction.
    QSignalSpy managerGone(client->accessManager(), &QObject::destroyed);
    QTRY_COMPARE_WITH_TIMEOUT(server.receivedCount(), 5u, 10000);

    QElapsedTimer clock;
    clock.start();
    // Five requests are held at the server, yet destruction must finish within 3 s.
    client.reset();
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(managerGone.count(), 1);

    // First confirms the event loop still runs, then waits for all five replies to be deleted.
    bool loopRuns = false;
    QTimer::singleShot(0, this, [&loopRuns] { loopRuns = true; });
    QTRY_VERIFY(loopRuns);
    QTRY_COMPARE(replies, 5);
    // Once the server answers, no reply may be recorded, because the client is gone.
    server.release();
    QTest::qWait(200);
    QCOMPARE(m_recorder->count(), 0);
    // Stops the timers the destroyed client left running, so none fires into a later test.
    for (quint32 seq = 70; seq < 75; ++seq)
        timers()->stopTimer(timerKey(seq), TimerId(5));
}

void TestClientLifecycle::sameSequenceNumber_data()
{
    QTest::addColumn<QStringList>("paths"); // sent in this order under one sequence number
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QList<int>>("codes"); // in the order of the answers
    QTest::addColumn<QStringList>("bodies");

    // Codes are compared after a descending sort and bodies after an ascending one, so the order
    // of the answers does not matter. For example, {4, 200} sorts to {200, 4}.
    QTest::addRow("an answer, then a stall that times out")
        << QStringList{"quick", "held"} << false << QList<int>{200, 4} << QStringList{"quick ", ""};
    QTest::addRow("a stall that times out, then an answer")
        << QStringList{"held", "quick"} << false << QList<int>{200, 4} << QStringList{"quick ", ""};
    QTest::addRow("two stalls, cancelled")
        << QStringList{"held", "held"} << true << QList<int>{4, 4} << QStringList{"", ""};
    QTest::addRow("the second redirected") << QStringList{"quick", "hopquick"} << false
                                           << QList<int>{200, 200} << QStringList{"quick ", "quick hop"};
    QTest::addRow("the first redirected") << QStringList{"hopquick", "quick"} << false << QList<int>{200, 200}
                                          << QStringList{"quick ", "quick hop"};
}

void TestClientLifecycle::sameSequenceNumber()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, cancel);
    QFETCH(QList<int>, codes);
    QFETCH(QStringList, bodies);
    const quint32 seq = 80;
    // A 1 s request time-out lets a stalled "/held" request end quickly.
    m_config->set(QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("1"));

    TestServer server;
    addRoutes(server);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    QElapsedTimer clock;
    clock.start();
    for (const QString &path : paths)
        client->sendReqest(makeMessage(seq, 2, path));
    // Two requests under one sequence number must be two separate entries, not one replacing the
    // other.
    QCOMPARE(client->inFlight().count(seq), std::size_t(paths.size()));
    if (cancel) {
        // Waits until both requests reach the server, then sends one cancel for the shared seq,
        // which must end both with 4.
        QTRY_COMPARE_WITH_TIMEOUT(server.receivedCount(), std::size_t(paths.size()), 10000);
        emit requestHandler()->cancelHttpReq(QStringLiteral("crvn_client"), seq);
    }

    // Each request is answered once, a stalled one by its own time-out of 1 s.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), paths.size(), 10000);
    // Each stall ends by its own 1 s timer, so the whole run must stay well under 8 s.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
    QTest::qWait(200);
    QCOMPARE(m_recorder->count(), paths.size());
    QList<int> gotCodes;
    QStringList gotBodies;
    for (const auto &recorded : m_recorder->responses()) {
        QCOMPARE(recorded.response.seq, seq);
        gotCodes.append(recorded.response.code);
        gotBodies.append(recorded.response.body);
    }
    std::sort(gotCodes.begin(), gotCodes.end(), std::greater<int>());
    gotBodies.sort();
    QCOMPARE(gotCodes, codes);
    std::sort(bodies.begin(), bodies.end());
    QCOMPARE(gotBodies, bodies);
    // Nothing may remain in flight, and no timer for the shared key may still run.
    QVERIFY(client->inFlight().empty());
    QVERIFY(!timers()->isActive(timerKey(seq), TimerId(5)));
    // Frees any server thread still waiting, so the server can stop without the 30 s wait.
    server.release();
}

QTEST_GUILESS_MAIN(TestClientLifecycle)
#include "tst_corvaneclient_lifecycle.moc"
