// Request bodies on kept-alive connections: TCP_NODELAY on the client's own connections
// to the server, found among the process's descriptors, and on no other socket.

#include "clienttestutil.h"
#include "configscope.h"
#include "loopbackaddress.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "client/uploadnodelay.h"
#include "factory.h"
#include "httphandler.h"
#include "proxymanager.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

using namespace corvanetest;

namespace {

// A socket descriptor closed with its owner.
class Socket
{
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A listening socket on 127.0.0.1 and a free port; its port through `port`.
int listenOnLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = corvanetest::loopbackAddress(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return fd;
    *port = ntohs(address.sin_port);
    return fd;
}

// A TCP connection to 127.0.0.1:`port` (completed by the kernel; nobody needs to accept it).
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = corvanetest::loopbackAddress(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int noDelay(int fd)
{
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length);
    return value;
}

QList<QHostAddress> addresses(const QStringList &texts)
{
    QList<QHostAddress> result;
    for (const QString &text : texts)
        result.append(QHostAddress(text));
    return result;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

} // namespace

class TestUploadNoDelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { factory::getInstance<ProxyManager>()->clear(); }

    void apply_data();
    void apply();
    void namesResolveToEveryAddress();
    void bodiesOnKeptAliveConnection_data();
    void bodiesOnKeptAliveConnection();
};

void TestUploadNoDelay::initTestCase()
{
    // The first client brings the translators up.
    makeClient(QStringLiteral("http://127.0.0.1:1"));
}

void TestUploadNoDelay::apply_data()
{
    QTest::addColumn<QStringList>("peers");
    QTest::addColumn<bool>("serverPort"); // false: the port of another listener
    QTest::addColumn<bool>("alreadySet");
    QTest::addColumn<bool>("expectSet");
    QTest::addColumn<int>("expectChanged");

    const QStringList v4{QStringLiteral("127.0.0.1")};
    QTest::addRow("server's address and port") << v4 << true << false << true << 1;
    QTest::addRow("one of several addresses")
        << QStringList{QStringLiteral("::1"), QStringLiteral("127.0.0.1")} << true << false << true << 1;
    QTest::addRow("IPv4-mapped address")
        << QStringList{QStringLiteral("::ffff:127.0.0.1")} << true << false << true << 1;
    QTest::addRow("other address") << QStringList{QStringLiteral("127.0.0.2")} << true << false << false << 0;
    QTest::addRow("IPv6 address only") << QStringList{QStringLiteral("::1")} << true << false << false << 0;
    QTest::addRow("other port") << v4 << false << false << false << 0;
    QTest::addRow("already set") << v4 << true << true << true << 0;
}

void TestUploadNoDelay::apply()
{
    QFETCH(QStringList, peers);
    QFETCH(bool, serverPort);
    QFETCH(bool, alreadySet);
    QFETCH(bool, expectSet);
    QFETCH(int, expectChanged);

    quint16 port = 0;
    quint16 otherPort = 0;
    const Socket listener(listenOnLoopback(&port));
    const Socket otherListener(listenOnLoopback(&otherPort));
    QVERIFY(port != 0 && otherPort != 0);
    const Socket connection(connectTo(port));
    QVERIFY(connection.fd() >= 0);
    QCOMPARE(noDelay(connection.fd()), 0);
    if (alreadySet) {
        const int on = 1;
        QCOMPARE(::setsockopt(connection.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
    }

    QCOMPARE(UploadNoDelay::apply(addresses(peers), serverPort ? port : otherPort), expectChanged);
    QCOMPARE(noDelay(connection.fd()) != 0, expectSet);
}

void TestUploadNoDelay::namesResolveToEveryAddress()
{
    UploadNoDelay noDelay;
    QCOMPARE(noDelay.addressesOf(QStringLiteral("127.0.0.1")), addresses({QStringLiteral("127.0.0.1")}));
    QCOMPARE(noDelay.addressesOf(QStringLiteral("::1")), addresses({QStringLiteral("::1")}));

    // A name has no addresses until its lookup is done, then every one it resolved to.
    QVERIFY(noDelay.addressesOf(QStringLiteral("localhost")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!noDelay.addressesOf(QStringLiteral("localhost")).isEmpty(), 10000);
    const QList<QHostAddress> found = noDelay.addressesOf(QStringLiteral("localhost"));
    QVERIFY(found.contains(QHostAddress(QHostAddress::LocalHost)));
    const QList<QHostAddress> expected = QHostInfo::fromName(QStringLiteral("localhost")).addresses();
    QCOMPARE(found.size(), expected.size());
    for (const QHostAddress &address : expected)
        QVERIFY(found.contains(address));
}

void TestUploadNoDelay::bodiesOnKeptAliveConnection_data()
{
    QTest::addColumn<bool>("https");

    QTest::addRow("http") << false;
    QTest::addRow("https") << true;
}

void TestUploadNoDelay::bodiesOnKeptAliveConnection()
{
    QFETCH(bool, https);

    // The server keeps the kernel's delayed ACKs: without the remedy every body after the
    // first on a connection waits about 40 ms.
    std::unique_ptr<TestServer> server =
        https ? std::make_unique<TestServer>(TlsIdentity{TestServer::certFile("selfsigned.pem"),
                                                         TestServer::certFile("selfsigned.key")})
              : std::make_unique<TestServer>();
    server->on("POST", "/items", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("added", "text/plain");
    });
    QVERIFY(server->start());

    // Another connection of the process, to the same address on another port.
    quint16 otherPort = 0;
    const Socket otherListener(listenOnLoopback(&otherPort));
    const Socket foreign(connectTo(otherPort));
    QVERIFY(foreign.fd() >= 0);

    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    config.set(QStringLiteral("Account1OvqUser"), QStringLiteral("alice"));
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server->url(), https ? PROXY_HTTPS : PROXY_HTTP);
    QSignalSpy answers(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response);

    const QString body = QStringLiteral("<entry><name>%1</name></entry>").arg(QString(300, QLatin1Char('x')));
    const std::map<QString, QString> header{
        {QStringLiteral("Content-Type"), QStringLiteral("application/xml")}};
    constexpr int kRequests = 9;
    QList<double> ms;
    for (int i = 0; i < kRequests; ++i) {
        const int before = recorder.count();
        QElapsedTimer clock;
        clock.start();
        client->sendReqest(makeMessage(quint32(100 + i), 4, QStringLiteral("items"), {}, header, body));
        for (int wait = 0; wait < 100 && recorder.count() == before; ++wait)
            answers.wait(100);
        QCOMPARE(recorder.count(), before + 1);
        QCOMPARE(recorder.responses().last().response.code, 200);
        // The first request pays for the connection.
        if (i > 0)
            ms.append(clock.nsecsElapsed() / 1e6);
    }

    std::set<int> connections;
    for (const ReceivedRequest &request : server->received()) {
        QCOMPARE(request.body, body.toStdString());
        connections.insert(request.remotePort);
    }
    QCOMPARE(int(server->received().size()), kRequests);
    QCOMPARE(int(connections.size()), 1);
    QVERIFY2(median(ms) < 20.0, qPrintable(QStringLiteral("median %1 ms").arg(median(ms))));
    QCOMPARE(noDelay(foreign.fd()), 0);
}

QTEST_GUILESS_MAIN(TestUploadNoDelay)
#include "tst_uploadnodelay.moc"
