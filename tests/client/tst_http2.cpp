// HTTP/2 for HTTPS ("CvOvqHttp2Enable", off unless set) against a real HTTP/2 server: h2o,
// started by the test on 127.0.0.1 with the test certificate, serving a static folder itself
// and handing every other path (POST, slow answers) to a loopback backend over HTTP/1.1. Answers, one
// connection for a burst, gzip through the reply-size bound, POST without the delayed-ACK stall, cancel and
// time-out of one stream while the connection goes on.

#include "clienttestutil.h"
#include "configscope.h"
#include "h2oserver.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "factory.h"
#include "proxymanager.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QtTest>

#include <algorithm>
#include <chrono>

using namespace corvanetest;

namespace {

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

// A text that compresses well, larger than the bound the gzip rows set.
QByteArray compressibleText()
{
    QByteArray text;
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + QByteArray::number(i) + " of a text that gzip shrinks a lot\n";
    return text;
}

} // namespace

class TestHttp2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void protocol_data();
    void protocol();
    void burstOnOneConnection_data();
    void burstOnOneConnection();
    void gzipThroughTheBound_data();
    void gzipThroughTheBound();
    void postWithoutStall();
    void cancelOneStream();
    void timeOutOneStream();

private:
    // Sends `msg` and waits for its answer.
    NetWorkResponse exchange(const HttpMessage &msg);
    QString pathOf(const HttpMessage &msg) const { return QLatin1Char('/') + msg.url; }

    std::unique_ptr<TestServer> m_backend;
    std::unique_ptr<H2oServer> m_h2o;
    std::unique_ptr<ConfigScope> m_config;
    std::unique_ptr<ReplyRecorder> m_recorder;
    std::unique_ptr<CorvaneClient> m_client;
};

void TestHttp2::initTestCase()
{
    if (H2oServer::program().isEmpty())
        QSKIP("h2o is not installed (scripts/setup.sh installs it): no HTTP/2 server to test against");
    m_backend = std::make_unique<TestServer>();
    m_backend->on("GET", "/ping", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("pong", "text/plain");
    });
    m_backend->on("POST", "/echo", [](const httplib::Request &request, httplib::Response &response) {
        response.set_content(request.body, "text/plain");
    });
    m_backend->on("GET", "/slow", [this](const httplib::Request &, httplib::Response &response) {
        m_backend->waitForRelease(std::chrono::seconds(10));
        response.set_content("late", "text/plain");
    });
    QVERIFY(m_backend->start());
    m_h2o = std::make_unique<H2oServer>();
    QString why;
    QVERIFY2(m_h2o->start(m_backend->port(), &why), qPrintable(why));
    // Bursts go to h2o's own files: a backend with a few threads would make them wait.
    QFile ping(m_h2o->staticDir() + QStringLiteral("/ping"));
    QVERIFY(ping.open(QIODevice::WriteOnly));
    ping.write("pong");
    ping.close();
    QFile big(m_h2o->staticDir() + QStringLiteral("/big.txt"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(compressibleText());
    big.close();
    // The first client brings the translators up.
    makeClient(QStringLiteral("http://127.0.0.1:1"));
}

void TestHttp2::init()
{
    m_config = std::make_unique<ConfigScope>();
    m_config->set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    m_config->set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("0"));
    m_config->set(QStringLiteral("CvOvqHttp2Enable"), QStringLiteral("1"));
    m_recorder = std::make_unique<ReplyRecorder>(QStringList{testReplyKey()});
    m_client = makeClient(m_h2o->url(), PROXY_HTTPS);
}

void TestHttp2::cleanup()
{
    m_client.reset();
    m_recorder.reset();
    m_config.reset();
}

void TestHttp2::cleanupTestCase()
{
    // Releasing holds for every later /slow request too: only once all tests are done.
    if (m_backend)
        m_backend->release();
    m_client.reset();
    m_h2o.reset();
    m_backend.reset();
    factory::getInstance<ProxyManager>()->clear();
}

NetWorkResponse TestHttp2::exchange(const HttpMessage &msg)
{
    const int before = m_recorder->count();
    m_client->sendReqest(msg);
    QElapsedTimer clock;
    clock.start();
    while (m_recorder->count() == before && clock.elapsed() < 15000)
        QTest::qWait(1);
    return m_recorder->count() > before ? m_recorder->responses().last().response : NetWorkResponse();
}

void TestHttp2::protocol_data()
{
    QTest::addColumn<QString>("setting"); // "CvOvqHttp2Enable"; "-" absent
    QTest::addColumn<QString>("protocol");

    QTest::addRow("on") << "1"
                        << "HTTP/2";
    QTest::addRow("true") << "true"
                          << "HTTP/2";
    QTest::addRow("off") << "0"
                         << "HTTP/1.1";
    QTest::addRow("absent: off") << "-"
                                 << "HTTP/1.1";
}

void TestHttp2::protocol()
{
    QFETCH(QString, setting);
    QFETCH(QString, protocol);

    if (setting == QLatin1String("-"))
        m_config->remove(QStringLiteral("CvOvqHttp2Enable"));
    else
        m_config->set(QStringLiteral("CvOvqHttp2Enable"), setting);
    const HttpMessage msg = makeMessage(7, 2, QStringLiteral("static/ping"));
    const NetWorkResponse response = exchange(msg);
    QCOMPARE(response.code, 200);
    QCOMPARE(response.body, QStringLiteral("pong"));
    QTRY_VERIFY(!m_h2o->accessLog().isEmpty() && m_h2o->accessLog().last().path == pathOf(msg));
    QCOMPARE(m_h2o->accessLog().last().protocol, protocol);
}

void TestHttp2::burstOnOneConnection_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("oneConnection");

    QTest::addRow("on: one connection") << "1" << true;
    // Qt opens several HTTP/1.1 connections for a burst.
    QTest::addRow("off: several") << "0" << false;
}

void TestHttp2::burstOnOneConnection()
{
    QFETCH(QString, setting);
    QFETCH(bool, oneConnection);

    constexpr int kBurst = 64;
    m_config->set(QStringLiteral("CvOvqHttp2Enable"), setting);
    const int logged = m_h2o->accessLog().size();
    for (quint32 seq = 1; seq <= kBurst; ++seq)
        m_client->sendReqest(makeMessage(seq, 2, QStringLiteral("static/ping")));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), kBurst, 15000);
    for (const ReplyRecorder::Response &answer : m_recorder->responses())
        QCOMPARE(answer.response.code, 200);
    QTRY_COMPARE(m_h2o->accessLog().size(), logged + kBurst);
    QSet<QString> connections;
    for (const H2oServer::Logged &line : m_h2o->accessLog().mid(logged))
        connections.insert(line.connection);
    QVERIFY2(oneConnection ? connections.size() == 1 : connections.size() > 1,
             qPrintable(QStringLiteral("%1 connections").arg(connections.size())));
    // A fresh client: every connection begins with a full handshake.
    QCOMPARE(H2oServer::fullHandshakes(m_h2o->accessLog().mid(logged)), connections.size());
}

void TestHttp2::gzipThroughTheBound_data()
{
    QTest::addColumn<QString>("bound"); // "CvOvqMaxReplyBytes"; "" unset
    QTest::addColumn<int>("code");

    QTest::addRow("no bound set") << "" << 200;
    // Over the inflated size: still whole.
    QTest::addRow("bound over the text") << "400000" << 200;
    // The compressed body fits, the text does not: the bound counts what the requester gets.
    QTest::addRow("bound under the text") << "100000" << 0;
}

void TestHttp2::gzipThroughTheBound()
{
    QFETCH(QString, bound);
    QFETCH(int, code);

    if (!bound.isEmpty())
        m_config->set(QStringLiteral("CvOvqMaxReplyBytes"), bound);
    const HttpMessage msg = makeMessage(9, 2, QStringLiteral("static/big.txt"));
    const NetWorkResponse response = exchange(msg);
    QCOMPARE(response.code, code);
    QCOMPARE(response.body, code == 200 ? QString::fromUtf8(compressibleText()) : QString());
    QTRY_VERIFY(!m_h2o->accessLog().isEmpty() && m_h2o->accessLog().last().path == pathOf(msg));
    const H2oServer::Logged line = m_h2o->accessLog().last();
    QCOMPARE(line.protocol, QStringLiteral("HTTP/2"));
    QCOMPARE(line.encoding, QStringLiteral("gzip"));
}

void TestHttp2::postWithoutStall()
{
    constexpr int kRequests = 12;
    const QString body = QString(300, QLatin1Char('x'));
    // The first opens the connection.
    QCOMPARE(exchange(makeMessage(1, 4, QStringLiteral("echo"), {}, {}, body)).code, 200);
    QList<double> ms;
    for (quint32 seq = 2; seq <= kRequests; ++seq) {
        QElapsedTimer clock;
        clock.start();
        const NetWorkResponse response = exchange(makeMessage(seq, 4, QStringLiteral("echo"), {}, {}, body));
        ms.append(clock.nsecsElapsed() / 1e6);
        QCOMPARE(response.code, 200);
        QCOMPARE(response.body, body);
    }
    // Held back until the server's delayed ACK, each would take about 40 ms.
    QVERIFY2(median(ms) < 20.0, qPrintable(QStringLiteral("median %1 ms").arg(median(ms))));
    for (const H2oServer::Logged &line : m_h2o->accessLog()) {
        if (line.path == QLatin1String("/echo"))
            QCOMPARE(line.protocol, QStringLiteral("HTTP/2"));
    }
}

void TestHttp2::cancelOneStream()
{
    m_client->sendReqest(makeMessage(1, 2, QStringLiteral("slow")));
    QTRY_VERIFY(replyOf(*m_client, 1) != nullptr);
    QTest::qWait(200); // on the wire, waiting at the backend
    m_client->onReqCanceled(QStringLiteral("crvn_client"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 1, 5000);
    QCOMPARE(m_recorder->responses().at(0).response.code, 4);

    // The connection serves the next request.
    const NetWorkResponse next = exchange(makeMessage(2, 2, QStringLiteral("ping")));
    QCOMPARE(next.code, 200);
    QCOMPARE(next.body, QStringLiteral("pong"));
    QCOMPARE(m_recorder->count(), 2);
}

void TestHttp2::timeOutOneStream()
{
    m_config->set(QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("1"));
    QElapsedTimer clock;
    clock.start();
    const NetWorkResponse late = exchange(makeMessage(1, 2, QStringLiteral("slow")));
    QCOMPARE(late.code, 4);
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));

    const NetWorkResponse next = exchange(makeMessage(2, 2, QStringLiteral("ping")));
    QCOMPARE(next.code, 200);
    QCOMPARE(m_recorder->count(), 2);
}

QTEST_GUILESS_MAIN(TestHttp2)
#include "tst_http2.moc"
