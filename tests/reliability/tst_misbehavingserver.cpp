// A server that misbehaves in every way a network can: the requester still gets exactly
// one answer (the HTTP status of an error reply, 0 for a transport failure, 4 for a time-out),
// and the host's event loop keeps going.

#include "embeddedplugin.h"
#include "loopwatch.h"
#include "operationcases.h"
#include "rawserver.h"

#include "client/corvaneclient.h"
#include "deviceroot.h"

#include <QtTest>

using namespace corvanereliability;
using namespace corvanetest;

namespace {

// Each value selects one connection handler in handlerFor; the data table stores it as an int
// column and oneAnswer casts it back, so the values need no fixed numbers of their own.
enum Behaviour
{
    ResetInBody,
    CloseWithoutAnswer,
    GarbageStatusLine,
    HugeBody,
    ByteEvery100ms,
    RedirectLoop,
    RedirectToClosedPort,
    Challenge401,
    StopInTlsHandshake,
    StatusZero,
    StatusBelow100,
    StatusNegative,
    RedirectWithoutLocation,
    RedirectToEmptyLocation,
    RedirectToUnparsableLocation,
    GzipCutShort,
    GzipWhole,
    UnaskedEncoding,
    ContinueFlood,
};

// 10 × 1024 × 1024 = 10,485,760 bytes; the HugeBody row expects exactly this body size with status
// 200, so the whole body must reach the requester.
constexpr int kHugeBody = 10 * 1024 * 1024;
// Generous: sanitizer builds on a busy machine.
constexpr qint64 kMaxLoopGapMs = 2000;

// Builds a reply head that asks to close the connection, with whatever Content-Length the caller
// gives, even one that does not match the bytes written after it (ResetInBody announces 100000 and
// writes 1000). `extra` must carry its own CRLF; the final CRLF ends the head, so
// closeHeaders("302 Found", 0, "Location: x\r\n") ends with "Location: x\r\n\r\n".
std::string closeHeaders(const std::string &status, std::size_t length,
                         const std::string &extra = std::string())
{
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + extra + "\r\n";
}

// Maps a behaviour to the handler that serves one accepted connection; only RedirectLoop uses
// baseUrl. Every handler first reads the request and gives up quietly when none arrives.
RawServer::Handler handlerFor(Behaviour behaviour, const std::string &baseUrl)
{
    using namespace std::chrono_literals;
    switch (behaviour) {
    case ResetInBody:
        // The head promises 100000 bytes, only 1000 follow, then the connection is reset, so the
        // client sees a body that breaks off; the row expects 0.
        return [](RawConnection &c) {
            RawRequest request;
            if (!c.readRequest(&request))
                return;
            c.write(closeHeaders("200 OK", 100000) + std::string(1000, 'a'));
            // Lets the head and partial body leave before the reset, so the failure comes in the
            // body and not before the head.
            c.pause(100ms);
            c.reset();
        };
    case CloseWithoutAnswer:
        return [](RawConnection &c) {
            RawRequest request;
            // The result is ignored on purpose: the connection is closed whether or not a request
            // came, and the row expects 0 with an empty body.
            c.readRequest(&request);
            c.close();
        };
    case GarbageStatusLine:
        return [](RawConnection &c) {
            RawRequest request;
            if (c.readRequest(&request))
                c.write(std::string("\x01\xfe garbage, not a status line\r\n\r\nmore garbage", 46));
        };
    case HugeBody:
        return [](RawConnection &c) {
            RawRequest request;
            // The head goes out first; if the request never came or the head cannot be written
            // there is nothing more to send.
            if (!c.readRequest(&request) || !c.write(closeHeaders("200 OK", kHugeBody)))
                return;
            const std::string chunk(64 * 1024, 'z');
            // 64 KiB chunks: 10 MiB / 64 KiB = 160 writes fill the announced length exactly; a
            // failed write means the client has gone and ends the loop.
            for (int sent = 0; sent < kHugeBody && c.write(chunk); sent += int(chunk.size())) {
            }
            // Holds the connection open, for at most 5 s, until the client closes it after reading
            // the body.
            c.waitForPeerClose(5s);
        };
    case ByteEvery100ms:
        return [](RawConnection &c) {
            RawRequest request;
            // The head promises 200 bytes and the loop below could send them over 200 × 100 ms =
            // 20 s; the plug-in's 1 s time-out from initTestCase is meant to end it first, so the
            // row expects 4 with an empty body.
            if (!c.readRequest(&request) || !c.write(closeHeaders("200 OK", 200)))
                return;
            // At most 20 s; ends as soon as the client goes.
            for (int i = 0; i < 200 && c.write("b"); ++i) {
                // Serves as the 100 ms wait between bytes and notices the client leaving.
                if (c.waitForPeerClose(100ms))
                    return;
            }
        };
    case RedirectLoop:
        // Every reply points back at this same server, so each hop is a new accepted connection;
        // oneAnswer counts them to show the chain is cut.
        return [baseUrl](RawConnection &c) {
            RawRequest request;
            if (c.readRequest(&request))
                c.write(closeHeaders("302 Found", 0, "Location: " + baseUrl + "/loop\r\n"));
        };
    case RedirectToClosedPort:
        // The Location names RawServer::closedPort(), so following the redirect fails at connect
        // and the row expects 0.
        return [](RawConnection &c) {
            RawRequest request;
            if (c.readRequest(&request))
                c.write(closeHeaders("302 Found", 0,
                                     "Location: http://127.0.0.1:" + std::to_string(RawServer::closedPort()) +
                                         "/gone\r\n"));
        };
    case Challenge401:
        // Content-Length 6 matches "denied"; the row expects the 401 and this body handed back
        // unchanged.
        return [](RawConnection &c) {
            RawRequest request;
            if (c.readRequest(&request))
                c.write(closeHeaders("401 Unauthorized", 6, "WWW-Authenticate: Basic realm=\"corvane\"\r\n") +
                        "denied");
        };
    case StatusZero:
    case StatusBelow100:
    case StatusNegative: {
        // Three status lines outside 200 to 299 with a 4-byte body that matches "body"; all three
        // rows expect 0.
        const std::string code = behaviour == StatusZero       ? "000"
                                 : behaviour == StatusBelow100 ? "099"
                                                               : "-200";
        return [code](RawConnection &c) {
            RawRequest request;
            if (c.readRequest(&request))
                c.write(closeHeaders(code + " OK", 4) + "body");
        };
    }
    case RedirectWithoutLocation:
    case RedirectToEmptyLocation:
    case RedirectToUnparsableLocation: {
        // No Location header at all (empty `extra`), an empty value, or a host in brackets that
        // never closes; Content-Length 5 matches "moved", which the rows expect back with the 302.
        const std::string location = behaviour == RedirectWithoutLocation ? std::string()
                                     : behaviour == RedirectToEmptyLocation
                                         ? "Location: \r\n"
                                         : "Location: http://[::1/moved\r\n";
        return [location](RawConnection &c) {
            RawRequest request;
            if (c.readRequest(&request))
                c.write(closeHeaders("302 Found", 5, location) + "moved");
        };
    }
    case GzipCutShort:
    case GzipWhole: {
        // gzip of "<calls/>", in answer to the encodings the plug-in asks for.
        const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x49\x4e\xcc\xc9"
                               "\x29\xd6\xb7\x03\x00\xe4\x32\x4e\x66\x08\x00\x00\x00",
                               28);
        // Both variants announce the full gzip.size() bytes; the cut one writes only the first
        // half (14 of 28), so the body ends short and the row expects 0.
        const bool cut = behaviour == GzipCutShort;
        return [gzip, cut](RawConnection &c) {
            RawRequest request;
            if (!c.readRequest(&request))
                return;
            c.write(closeHeaders("200 OK", gzip.size(), "Content-Encoding: gzip\r\n") +
                    (cut ? gzip.substr(0, gzip.size() / 2) : gzip));
            // A short wait before the handler returns and the connection ends.
            if (cut)
                c.pause(std::chrono::milliseconds(100));
        };
    }
    case UnaskedEncoding:
        // An encoding the plug-in never asks for cannot be read as the body.
        return [](RawConnection &c) {
            RawRequest request;
            // The 8 bytes are sent as they are, yet labelled with an encoding; the row expects 0,
            // not 200.
            if (c.readRequest(&request))
                c.write(closeHeaders("200 OK", 8, "Content-Encoding: br\r\n") + "<calls/>");
        };
    case ContinueFlood:
        return [](RawConnection &c) {
            // Interim heads as fast as the client takes them, for 2 s.
            RawRequest request;
            if (!c.readRequest(&request))
                return;
            // Each head is 25 bytes, so one write carries 400 × 25 = 10,000 bytes of interim
            // replies.
            std::string heads;
            for (int i = 0; i < 400; ++i)
                heads += "HTTP/1.1 100 Continue\r\n\r\n";
            const auto end = std::chrono::steady_clock::now() + 2s;
            // Stops after 2 s or when a write fails; oneAnswer then waits for the connection to
            // end before the next row.
            while (std::chrono::steady_clock::now() < end && c.write(heads)) {
            }
        };
    case StopInTlsHandshake:
        return [](RawConnection &c) {
            // Take the client's hello, start a server hello record and stop half way.
            if (c.readSome(512, 5s).empty())
                return;
            // Exactly 11 bytes are written, then the connection closes after 50 ms;
            // tlsHandshakeStops expects 0 and an empty body.
            c.write(std::string("\x16\x03\x03\x00\x7a\x02\x00\x00\x76\x03\x03", 11));
            c.pause(50ms);
            c.close();
        };
    }
    // Reached only for an int outside the enum, which yields an empty handler.
    return RawServer::Handler();
}

// No close request in this head, so the connection stays open for the next request in the loops
// below.
std::string keepAliveHeaders(const std::string &status, std::size_t length)
{
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Answers alice with an interim 103, and her real answer 300 ms later on the same
// connection; answers bob after 100 ms. Keeps the connection for further requests.
void earlyHints(RawConnection &c)
{
    using namespace std::chrono_literals;
    // Serves up to 8 requests on one connection; a request that does not arrive within 3 s ends
    // the handler.
    for (int i = 0; i < 8; ++i) {
        RawRequest request;
        if (!c.readRequest(&request, 3s))
            return;
        if (request.target.find("/alice/") != std::string::npos) {
            // An interim 103, a 300 ms gap, then the 10-byte final answer on the same connection;
            // the test expects the requester whose target contains "/alice/" to be answered 0, and
            // that no one else ever gets "alice-data".
            if (!c.write("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n") ||
                !c.pause(300ms))
                return;
            c.write(keepAliveHeaders("200 OK", 10) + "alice-data");
        } else if (!c.pause(100ms) || !c.write(keepAliveHeaders("200 OK", 8) + "bob-data")) {
            return;
        }
    }
}

// A reply of `count` header lines: "Set-Cookie" lines, or lines of distinct names.
RawServer::Handler floodOfHeaders(bool cookies, int count)
{
    // Example: cookies with count 2 gives "Set-Cookie: c0=v; Path=/" and "Set-Cookie: c1=v;
    // Path=/"; otherwise "X-Flood-0: v", "X-Flood-1: v". The 2-byte body "ok" matches
    // Content-Length, and the connection is held until the client closes it or 5 s pass.
    return [cookies, count](RawConnection &c) {
        RawRequest request;
        if (!c.readRequest(&request))
            return;
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n";
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            head += cookies ? "Set-Cookie: c" + n + "=v; Path=/\r\n" : "X-Flood-" + n + ": v\r\n";
        }
        c.write(head + "\r\nok");
        c.waitForPeerClose(std::chrono::seconds(5));
    };
}

// Sends alice elsewhere (`target`) and answers bob after 600 ms, on kept-alive connections.
RawServer::Handler redirectAliceTo(const std::string &target)
{
    // Bob's 600 ms pause keeps his request running while alice's redirect chain reaches the other
    // server.
    return [target](RawConnection &c) {
        using namespace std::chrono_literals;
        for (int i = 0; i < 8; ++i) {
            RawRequest request;
            if (!c.readRequest(&request, 3s))
                return;
            if (request.target.find("/alice/") != std::string::npos) {
                if (!c.write("HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"))
                    return;
            } else if (!c.pause(600ms) || !c.write(keepAliveHeaders("200 OK", 8) + "bob-data")) {
                return;
            }
        }
    };
}

// An interim 103, then the real answer on the same connection.
void hintsElsewhere(RawConnection &c)
{
    using namespace std::chrono_literals;
    // One request only: a bare 103, 300 ms, then the 10-byte "elsewhere!", then up to 2 s for the
    // client to close.
    RawRequest request;
    if (!c.readRequest(&request) || !c.write("HTTP/1.1 103 Early Hints\r\n\r\n") || !c.pause(300ms))
        return;
    c.write(keepAliveHeaders("200 OK", 10) + "elsewhere!");
    c.waitForPeerClose(2s);
}

} // namespace

// The tests share one plug-in host and one server whose handler each test swaps; m_seq grows
// across tests so no two requests share a number, and LoopWatch measures the longest event-loop
// gap during an exchange.
class TestMisbehavingServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void oneAnswer_data();
    void oneAnswer();
    void tlsHandshakeStops();
    void interimReplyNeverReachesAnotherRequester();
    void interimReplyElsewhereEndsOnlyItsChain();
    void headerFlood_data();
    void headerFlood();

private:
    void startPlugin(bool https);
    // Sends one request and checks its one answer, the in-flight table and the loop.
    void expectOneAnswer(int status, int bodySize, const QString &body, bool post = false);

    corvanetest::DeviceRoot m_root;
    RawServer m_server;
    std::unique_ptr<EmbeddedPlugin> m_host;
    LoopWatch m_watch;
    quint32 m_seq = 1000;
};

// Order matters: the device root needs its request configuration before the plug-in loads, and the
// server must run before its port goes into the settings.
void TestMisbehavingServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_root.putShippedRequestConfig());
    QString error;
    QVERIFY2(EmbeddedPlugin::load(&error), qPrintable(error));
    QVERIFY(m_server.start());
    m_host = std::make_unique<EmbeddedPlugin>();
    // The 1 s time-out is what the rows expecting status 4 rely on; account 2 gets a user, method
    // and password.
    m_host->set(EmbeddedPlugin::serverSettings(
        m_server.port(), {
                             {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("1")},
                             {QStringLiteral("HttpVerifyPeer"), QStringLiteral("0")},
                             {QStringLiteral("Account2OvqUser"), QStringLiteral("bob")},
                             {QStringLiteral("Account2OvqAuthMethod"), QStringLiteral("1")},
                             {QStringLiteral("Account2OvqPwd"), QStringLiteral("pw2")},
                         }));
    startPlugin(false);
}

void TestMisbehavingServer::cleanupTestCase()
{
    // The host goes first, while its server still runs.
    m_host.reset();
    m_server.stop();
}

void TestMisbehavingServer::init()
{
    // Clearing the answers lets expectOneAnswer require total() == 1 for each row.
    m_host->clearAnswers();
}

void TestMisbehavingServer::startPlugin(bool https)
{
    // Stopped before the server type changes; start() then builds a client with the new setting.
    m_host->stop();
    m_host->set(QStringLiteral("CvOvqServerType"), https ? QStringLiteral("1") : QStringLiteral("0"));
    QVERIFY(m_host->start());
    auto *client = qobject_cast<CorvaneClient *>(m_host->client());
    QVERIFY(client);
    // Confirms the server-type setting reached the client.
    QCOMPARE(client->proxyType(), https ? PROXY_HTTPS : PROXY_HTTP);
}

void TestMisbehavingServer::expectOneAnswer(int status, int bodySize, const QString &body, bool post)
{
    const quint32 seq = ++m_seq;
    // Restarted before sending so the measured gaps cover the whole exchange.
    m_watch.restart();
    const QJsonObject members{{QStringLiteral("accountIndex"), QStringLiteral("1")},
                              {QStringLiteral("name"), QStringLiteral("Bo")},
                              {QStringLiteral("number"), QStringLiteral("100")}};
    // post picks add-personal-directory, otherwise get-calls; the members are the same for both.
    QVERIFY(m_host->send(post ? requestKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD)
                              : requestKey(REQ_EVENT_CALLS, OPERATION_GET),
                         members, seq));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(seq), 1, 30000);
    // Late time-outs, cancels and retries have their chance to answer twice.
    runFor(1500);
    // Still one after the extra 1.5 s, so no second answer came late.
    QCOMPARE(m_host->answers(seq), 1);
    QCOMPARE(m_host->total(), 1);

    const NetWorkResponse response = m_host->last(seq);
    QCOMPARE(response.code, status);
    // -1 and a null string skip these checks.
    if (bodySize >= 0)
        QCOMPARE(response.body.size(), bodySize);
    if (!body.isNull())
        QCOMPARE(response.body, body);

    auto *client = qobject_cast<CorvaneClient *>(m_host->client());
    QVERIFY(client);
    // The client must have dropped the request once answered.
    QVERIFY(client->inFlight().empty());
    QVERIFY2(m_watch.maxGapMs() < kMaxLoopGapMs,
             qPrintable(QStringLiteral("event loop stalled for %1 ms").arg(m_watch.maxGapMs())));
    // Besides no long gap, the loop must actually have ticked often during the exchange.
    QVERIFY(m_watch.ticks() > 50);
}

void TestMisbehavingServer::oneAnswer_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bodySize"); // -1: not checked
    QTest::addColumn<QString>("body"); // null: not checked
    QTest::addColumn<bool>("post");    // add-personal instead of get-calls

    // A reply that breaks off after its status line is a failed exchange, not a success.
    QTest::addRow("connection reset in the body") << int(ResetInBody) << 0 << -1 << QString() << false;
    QTest::addRow("connection closed without an answer")
        << int(CloseWithoutAnswer) << 0 << 0 << QString() << false;
    QTest::addRow("garbage instead of a status line")
        << int(GarbageStatusLine) << 0 << -1 << QString() << false;
    QTest::addRow("10 MiB body") << int(HugeBody) << 200 << kHugeBody << QString() << false;
    QTest::addRow("one byte every 100 ms, time-out 1 s")
        << int(ByteEvery100ms) << 4 << 0 << QString() << false;
    QTest::addRow("redirect loop") << int(RedirectLoop) << 302 << -1 << QString() << false;
    QTest::addRow("redirect to a closed port") << int(RedirectToClosedPort) << 0 << 0 << QString() << false;
    QTest::addRow("401 with a challenge")
        << int(Challenge401) << 401 << -1 << QStringLiteral("denied") << false;
    // Only 200 to 299 is success.
    QTest::addRow("status line 000") << int(StatusZero) << 0 << -1 << QString() << false;
    QTest::addRow("status line 099") << int(StatusBelow100) << 0 << -1 << QString() << false;
    QTest::addRow("status line -200") << int(StatusNegative) << 0 << -1 << QString() << false;
    // A 3xx without a usable target is answered with its own status; nothing is sent again.
    for (const bool post : {false, true}) {
        const char *method = post ? "POST" : "GET";
        QTest::addRow("%s, 302 without Location", method)
            << int(RedirectWithoutLocation) << 302 << -1 << QStringLiteral("moved") << post;
        QTest::addRow("%s, 302 with an empty Location", method)
            << int(RedirectToEmptyLocation) << 302 << -1 << QStringLiteral("moved") << post;
        QTest::addRow("%s, 302 with a Location that does not parse", method)
            << int(RedirectToUnparsableLocation) << 302 << -1 << QStringLiteral("moved") << post;
    }
    // Qt would post it again by itself; the contact would be added twice.
    QTest::addRow("POST, connection closed without an answer")
        << int(CloseWithoutAnswer) << 0 << 0 << QString() << true;
    QTest::addRow("gzip body cut short") << int(GzipCutShort) << 0 << -1 << QString() << false;
    QTest::addRow("gzip body, whole") << int(GzipWhole) << 200 << -1 << QStringLiteral("<calls/>") << false;
    QTest::addRow("body in an encoding not asked for")
        << int(UnaskedEncoding) << 0 << -1 << QString() << false;
    // Qt's network thread stays in its parse loop; the time-out answers all the same.
    QTest::addRow("100 Continue flood, time-out 1 s") << int(ContinueFlood) << 4 << 0 << QString() << false;
}

void TestMisbehavingServer::oneAnswer()
{
    QFETCH(int, behaviour);
    QFETCH(int, status);
    QFETCH(int, bodySize);
    QFETCH(QString, body);
    QFETCH(bool, post);

    // Each row sets its own handler; baseUrl lets RedirectLoop point back at this server.
    m_server.setHandler(handlerFor(Behaviour(behaviour), m_server.url()));
    const int acceptedBefore = m_server.accepted();
    expectOneAnswer(status, bodySize, body, post);
    if (behaviour == RedirectLoop) {
        // The loop is cut after a bounded number of hops.
        QVERIFY(m_server.accepted() - acceptedBefore <= 12);
    }
    // These rows must reach the server exactly once: no follow-up and no resent POST.
    if (behaviour == RedirectWithoutLocation || behaviour == RedirectToEmptyLocation ||
        behaviour == RedirectToUnparsableLocation || (behaviour == CloseWithoutAnswer && post))
        QCOMPARE(m_server.accepted() - acceptedBefore, 1);
    if (behaviour == ContinueFlood) {
        // Qt's network thread is back once the flood is over and read.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.active(), 0, 15000);
        runFor(1000);
    }
}

void TestMisbehavingServer::tlsHandshakeStops()
{
    // HTTPS against the plain server, whose handler stops mid-handshake; plain HTTP is restored
    // afterwards so later tests keep their setting.
    startPlugin(true);
    m_server.setHandler(handlerFor(StopInTlsHandshake, m_server.url()));
    expectOneAnswer(0, 0, QString());
    startPlugin(false);
}

void TestMisbehavingServer::interimReplyNeverReachesAnotherRequester()
{
    m_server.setHandler(earlyHints);
    const std::string calls = requestKey(REQ_EVENT_CALLS, OPERATION_GET);
    const QJsonObject alice{{QStringLiteral("accountIndex"), QStringLiteral("1")}};
    const QJsonObject bob{{QStringLiteral("accountIndex"), QStringLiteral("2")}};
    // Numbers taken in send order: bob's first request, alice, bob's second.
    const quint32 bobRunning = ++m_seq;
    const quint32 aliceSeq = ++m_seq;
    const quint32 bobNext = ++m_seq;

    // Bob's request is running when alice's interim reply arrives.
    QVERIFY(m_host->send(calls, bob, bobRunning));
    QVERIFY(m_host->send(calls, alice, aliceSeq));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(aliceSeq), 1, 10000);
    // Alice ends with 0 once her interim reply arrives, without waiting for her 200.
    QCOMPARE(m_host->last(aliceSeq).code, 0);
    // Bob's next request comes while alice's answer is still to arrive on her connection.
    QVERIFY(m_host->send(calls, bob, bobNext));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(bobNext), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(bobRunning), 1, 10000);
    // Longer than alice's 300 ms pause, so her late 200 has come and must go to no one.
    runFor(800);

    for (const quint32 seq : {bobRunning, aliceSeq, bobNext})
        QCOMPARE(m_host->answers(seq), 1);
    QCOMPARE(m_host->total(), 3);
    // Her final answer on that connection must not end up as bob's.
    QVERIFY(m_host->last(bobRunning).body != QLatin1String("alice-data"));
    QCOMPARE(m_host->last(bobNext).code, 200);
    QCOMPARE(m_host->last(bobNext).body, QStringLiteral("bob-data"));
    auto *client = qobject_cast<CorvaneClient *>(m_host->client());
    QVERIFY(client);
    QVERIFY(client->inFlight().empty());
}

// The second server lives only for this test and stops when it ends.
void TestMisbehavingServer::interimReplyElsewhereEndsOnlyItsChain()
{
    // A server that a redirect led to cannot end other requesters' requests: its interim
    // reply drops only the connections of that chain.
    RawServer elsewhere(hintsElsewhere);
    QVERIFY(elsewhere.start());
    m_server.setHandler(redirectAliceTo(elsewhere.url() + "/elsewhere"));
    const std::string calls = requestKey(REQ_EVENT_CALLS, OPERATION_GET);
    const quint32 bobSeq = ++m_seq;
    const quint32 aliceSeq = ++m_seq;

    QVERIFY(m_host->send(calls, {{QStringLiteral("accountIndex"), QStringLiteral("2")}}, bobSeq));
    QVERIFY(m_host->send(calls, {{QStringLiteral("accountIndex"), QStringLiteral("1")}}, aliceSeq));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(aliceSeq), 1, 10000);
    // Alice's chain ends with 0 at the other server's interim reply.
    QCOMPARE(m_host->last(aliceSeq).code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(bobSeq), 1, 10000);
    runFor(300);
    QCOMPARE(m_host->answers(aliceSeq), 1);
    QCOMPARE(m_host->total(), 2);
    // Bob, still waiting 600 ms on the first server, gets his own answer: the interim reply ended
    // only alice's chain.
    QCOMPARE(m_host->last(bobSeq).code, 200);
    QCOMPARE(m_host->last(bobSeq).body, QStringLiteral("bob-data"));
    auto *client = qobject_cast<CorvaneClient *>(m_host->client());
    QVERIFY(client);
    QVERIFY(client->inFlight().empty());
}

void TestMisbehavingServer::headerFlood_data()
{
    QTest::addColumn<bool>("cookies");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("measurement");

    // Qt 5.15 merges each header into the reply's list with a linear search, and parses every
    // "Set-Cookie" line again, on the event loop's thread; nothing the plug-in controls comes
    // before that. A block of this size keeps the loop running; larger ones are measured.
    QTest::addRow("200 Set-Cookie lines") << true << 200 << false;
    QTest::addRow("500 distinct names") << false << 500 << false;
    for (const int count : {500, 700, 1000, 1500, 2000, 3000, 5000})
        QTest::addRow("%d Set-Cookie lines, measured", count) << true << count << true;
    for (const int count : {1000, 2000, 3000, 4000, 6000, 8000, 12000})
        QTest::addRow("%d distinct names, measured", count) << false << count << true;
}

void TestMisbehavingServer::headerFlood()
{
    QFETCH(bool, cookies);
    QFETCH(int, count);
    QFETCH(bool, measurement);
    // Measured rows run only when CORVANE_MEASURE_HEADERS is set to a non-empty value.
    if (measurement && qEnvironmentVariableIsEmpty("CORVANE_MEASURE_HEADERS"))
        QSKIP("a measurement: set CORVANE_MEASURE_HEADERS=1 to run it");

    m_server.setHandler(floodOfHeaders(cookies, count));
    const quint32 seq = ++m_seq;
    m_watch.restart();
    QVERIFY(m_host->send(requestKey(REQ_EVENT_CALLS, OPERATION_GET),
                         {{QStringLiteral("accountIndex"), QStringLiteral("1")}}, seq));
    // Up to 600 s, for the largest measured floods.
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(seq), 1, 600000);
    runFor(300);
    QCOMPARE(m_host->answers(seq), 1);
    // Prints the status and the longest loop gap, which the measured rows report without checking.
    qInfo("%d %s: answered %d, event loop blocked for %lld ms at most", count,
          cookies ? "Set-Cookie lines" : "distinct header names", m_host->last(seq).code, m_watch.maxGapMs());
    // Only the two fixed-size rows must keep the loop under the gap limit.
    if (!measurement)
        QVERIFY2(m_watch.maxGapMs() < kMaxLoopGapMs,
                 qPrintable(QStringLiteral("event loop stalled for %1 ms").arg(m_watch.maxGapMs())));
}

QTEST_GUILESS_MAIN(TestMisbehavingServer)
#include "tst_misbehavingserver.moc"
