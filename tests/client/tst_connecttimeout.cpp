// The connect time-out ("DeviceNetworkConnectExpiredTime", 500 ms per unit) without a network
// configuration: a connect that hangs (a listener whose backlog is full drops further SYNs)
// ends the request with 4 at about that time; a slow server that did connect is not cut.

#include "clienttestutil.h"
#include "configscope.h"
#include "logcapture.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "client/connectwatch.h"

#include "factory.h"
#include "proxymanager.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace corvanetest;

namespace {

constexpr int kMaxFillers = 16;

// The loopback address of IPv4 or IPv6 at `port`.
sockaddr_storage loopback(bool v6, quint16 port, socklen_t *length)
{
    sockaddr_storage address{};
    if (v6) {
        auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        in6.sin6_addr = in6addr_loopback;
        *length = sizeof in6;
    } else {
        auto &in = reinterpret_cast<sockaddr_in &>(address);
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *length = sizeof in;
    }
    return address;
}

// A non-blocking connect to the loopback address at `port`; true when it completed within
// `waitMs`.
bool connectTo(int fd, bool v6, quint16 port, int waitMs)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    socklen_t length = 0;
    const sockaddr_storage address = loopback(v6, port, &length);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0)
        return true;
    pollfd watched{fd, POLLOUT, 0};
    if (poll(&watched, 1, waitMs) != 1)
        return false;
    int error = 0;
    socklen_t errorLength = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
}

// A listener on the loopback address that never accepts, with its backlog filled by
// connections of its own: the kernel drops every further SYN, so a connect to it hangs.
class FullListener
{
public:
    explicit FullListener(bool v6) : m_v6(v6)
    {
        m_listener = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        socklen_t length = 0;
        sockaddr_storage address = loopback(v6, 0, &length);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            listen(m_listener, 0) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                          : reinterpret_cast<sockaddr_in &>(address).sin_port);
        for (int i = 0; i < kMaxFillers; ++i) {
            const int filler = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
            if (!connectTo(filler, v6, m_port, 300)) {
                ::close(filler);
                m_full = true;
                return;
            }
            m_fillers.push_back(filler);
        }
    }
    ~FullListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    // False also where the machine has no such loopback address.
    bool isFull() const { return m_full; }
    quint16 port() const { return m_port; }
    QString url() const
    {
        return QStringLiteral("http://%1:%2")
            .arg(m_v6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1"))
            .arg(m_port);
    }
    QHostAddress address() const
    {
        return QHostAddress(m_v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost);
    }

private:
    bool m_v6 = false;
    int m_listener = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

int countTo(const QList<ConnectWatch::Endpoint> &endpoints, const FullListener &listener)
{
    int count = 0;
    for (const ConnectWatch::Endpoint &endpoint : endpoints)
        count += endpoint.port == listener.port() &&
                 endpoint.address.isEqual(listener.address(), QHostAddress::ConvertV4MappedToIPv4);
    return count;
}

} // namespace

class TestConnectTimeout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { factory::getInstance<ProxyManager>()->clear(); }

    void connectingSockets_data();
    void connectingSockets();
    void hungConnect_data();
    void hungConnect();
    void slowServerNotCut();

private:
    // Sends a GET as `seq` and waits for its answer: status and milliseconds taken.
    static void exchange(CorvaneClient &client, ReplyRecorder &recorder, quint32 seq, int *status,
                         qint64 *ms);
};

void TestConnectTimeout::initTestCase()
{
    // The first client brings the translators up.
    makeClient(QStringLiteral("http://127.0.0.1:1"));
}

void TestConnectTimeout::exchange(CorvaneClient &client, ReplyRecorder &recorder, quint32 seq, int *status,
                                  qint64 *ms)
{
    const int before = recorder.count();
    QElapsedTimer clock;
    clock.start();
    client.sendReqest(makeMessage(seq, 2, QStringLiteral("ping")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), before + 1, 15000);
    *ms = clock.elapsed();
    *status = recorder.responses().last().response.code;
}

void TestConnectTimeout::connectingSockets_data()
{
    QTest::addColumn<bool>("v6");
    QTest::addRow("IPv4") << false;
    QTest::addRow("IPv6") << true;
}

void TestConnectTimeout::connectingSockets()
{
    QFETCH(bool, v6);
    FullListener listener(v6);
    if (v6 && !listener.isFull())
        QSKIP("no IPv6 loopback here");
    QVERIFY(listener.isFull());
    // The fillers are connected: none of them counts.
    QCOMPARE(countTo(ConnectWatch::connecting(), listener), 0);

    const int hung = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    QVERIFY(!connectTo(hung, v6, listener.port(), 100));
    QCOMPARE(countTo(ConnectWatch::connecting(), listener), 1);
    ::close(hung);
    QCOMPARE(countTo(ConnectWatch::connecting(), listener), 0);
}

void TestConnectTimeout::hungConnect_data()
{
    QTest::addColumn<bool>("v6");
    QTest::addColumn<QString>("units");    // at construction
    QTest::addColumn<QString>("changeTo"); // named in a settings change before the request; "" none
    QTest::addColumn<qint64>("atLeastMs");
    QTest::addColumn<qint64>("beforeMs");

    // Generous upper bounds: the request time-out (3 s here) must not be what ends it.
    QTest::addRow("1 unit, 500 ms") << false << "1"
                                    << "" << qint64(450) << qint64(2900);
    QTest::addRow("IPv6, 1 unit") << true << "1"
                                  << "" << qint64(450) << qint64(2900);
    QTest::addRow("2 units, 1000 ms") << false << "2"
                                      << "" << qint64(950) << qint64(2900);
    QTest::addRow("none at start, 1 unit after a change") << false << "0"
                                                          << "1" << qint64(450) << qint64(2900);
    // No connect time-out: only the request time-out ends it.
    QTest::addRow("0: none") << false << "0"
                             << "" << qint64(2900) << qint64(15000);
}

void TestConnectTimeout::hungConnect()
{
    QFETCH(bool, v6);
    QFETCH(QString, units);
    QFETCH(QString, changeTo);
    QFETCH(qint64, atLeastMs);
    QFETCH(qint64, beforeMs);

    FullListener listener(v6);
    if (v6 && !listener.isFull())
        QSKIP("no IPv6 loopback here");
    QVERIFY(listener.isFull());
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    config.set(QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("3"));
    config.set(QStringLiteral("DeviceNetworkConnectExpiredTime"), units);
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(listener.url());
    if (!changeTo.isEmpty())
        config.set(QStringLiteral("DeviceNetworkConnectExpiredTime"), changeTo);

    // Twice: the second request must not inherit the first one's hung connect or its clock.
    for (quint32 seq : {1u, 2u}) {
        LogCapture log(4);
        int status = 0;
        qint64 ms = 0;
        exchange(*client, recorder, seq, &status, &ms);
        QCOMPARE(status, 4);
        QVERIFY2(ms >= atLeastMs && ms < beforeMs, qPrintable(QString::number(ms)));
        const bool byConnectTimeout = atLeastMs < 2900;
        QCOMPARE(log.count(TavLogger::Severity::Warning, QStringLiteral("CorvaneClient: no connection to")),
                 byConnectTimeout ? 1 : 0);
        QVERIFY(client->inFlight().empty());
    }
}

void TestConnectTimeout::slowServerNotCut()
{
    TestServer server;
    server.on("GET", "/ping", [](const httplib::Request &, httplib::Response &response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        response.set_content("pong", "text/plain");
    });
    QVERIFY(server.start());
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    config.set(QStringLiteral("DeviceNetworkConnectExpiredTime"), QStringLiteral("1"));
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server.url());

    int status = 0;
    qint64 ms = 0;
    exchange(*client, recorder, 1, &status, &ms);
    QCOMPARE(status, 200);
    QVERIFY2(ms >= 1400, qPrintable(QString::number(ms)));
    QCOMPARE(recorder.responses().last().response.body, QStringLiteral("pong"));
}

QTEST_GUILESS_MAIN(TestConnectTimeout)
#include "tst_connecttimeout.moc"
