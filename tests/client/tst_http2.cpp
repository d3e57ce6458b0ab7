// HTTP/2 for HTTPS ("CvOvqHttp2Enable", off unless set) against a real HTTP/2 server: h2o,
// started by the test on 127.0.0.1 with the test certificate, serving a static folder itself
// and handing every other path to a loopback backend over HTTP/1.1. Answers, one connection
// for a burst, gzip through the reply-size bound, POST without the delayed-ACK stall, cancel
// and time-out of one stream while the connection goes on.

#include "clienttestutil.h"
#include "configscope.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "factory.h"
#include "proxymanager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>

using namespace corvanetest;

namespace {

constexpr int kStartLimitMs = 10000;

// h2o in front of a backend, over TLS with the test certificate; HTTP/2 by ALPN, HTTP/1.1 too.
class H2oServer
{
public:
    // One access-log line.
    struct Logged
    {
        QString protocol; // "HTTP/2" or "HTTP/1.1"
        int status = 0;
        QString connection; // h2o's connection id
        QString encoding;   // the answer's Content-Encoding, "-" when none
        QString path;
    };

    ~H2oServer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("h2o")); }

    // The folder served under /static/.
    QString staticDir() const { return m_dir.filePath(QStringLiteral("www")); }

    bool start(int backendPort, QString *why)
    {
        if (!m_dir.isValid() || !QDir().mkpath(staticDir())) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost)) {
            *why = QStringLiteral("no free port");
            return false;
        }
        m_port = probe.serverPort();
        probe.close();
        const QString config = m_dir.filePath(QStringLiteral("h2o.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            *why = QStringLiteral("h2o.conf not written");
            return false;
        }
        // As root, h2o would switch to "nobody", who cannot read this private folder.
        if (geteuid() == 0)
            file.write("user: root\n");
        file.write(QStringLiteral("listen:\n"
                                  "  host: 127.0.0.1\n"
                                  "  port: %1\n"
                                  "  ssl:\n"
                                  "    certificate-file: %2\n"
                                  "    key-file: %3\n"
                                  "    ocsp-update-interval: 0\n"
                                  "error-log: %4/error.log\n"
                                  "access-log:\n"
                                  "  path: %4/access.log\n"
                                  "  format: \"%H %s %{connection-id}x %{content-encoding}o %U\"\n"
                                  "compress: ON\n"
                                  "hosts:\n"
                                  "  default:\n"
                                  "    paths:\n"
                                  "      /static:\n"
                                  "        file.dir: %5\n"
                                  "      /:\n"
                                  "        proxy.reverse.url: http://127.0.0.1:%6/\n")
                       .arg(m_port)
                       .arg(QString::fromStdString(TestServer::certFile("selfsigned.pem")),
                            QString::fromStdString(TestServer::certFile("selfsigned.key")), m_dir.path(),
                            staticDir())
                       .arg(backendPort)
                       .toUtf8());
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(), {QStringLiteral("-c"), config});
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kStartLimitMs && m_process.state() != QProcess::NotRunning) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (socket.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        *why = QStringLiteral("h2o did not start: %1").arg(QString::fromUtf8(m_process.readAll()));
        return false;
    }

    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

    QList<Logged> accessLog() const
    {
        QList<Logged> lines;
        QFile file(m_dir.filePath(QStringLiteral("access.log")));
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 5)
                continue;
            lines.append({QString::fromLatin1(fields.at(0)), fields.at(1).toInt(),
                          QString::fromLatin1(fields.at(2)), QString::fromLatin1(fields.at(3)),
                          QString::fromLatin1(fields.at(4))});
        }
        return lines;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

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
    const HttpMessage msg = makeMessage(7, 2, QStringLiteral("ping"));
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

    constexpr int kBurst = 24;
    m_config->set(QStringLiteral("CvOvqHttp2Enable"), setting);
    const int logged = m_h2o->accessLog().size();
    for (quint32 seq = 1; seq <= kBurst; ++seq)
        m_client->sendReqest(makeMessage(seq, 2, QStringLiteral("ping")));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), kBurst, 15000);
    for (const ReplyRecorder::Response &answer : m_recorder->responses())
        QCOMPARE(answer.response.code, 200);
    QTRY_COMPARE(m_h2o->accessLog().size(), logged + kBurst);
    QSet<QString> connections;
    for (const H2oServer::Logged &line : m_h2o->accessLog().mid(logged))
        connections.insert(line.connection);
    QVERIFY2(oneConnection ? connections.size() == 1 : connections.size() > 1,
             qPrintable(QStringLiteral("%1 connections").arg(connections.size())));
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
