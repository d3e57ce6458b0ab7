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

// A non-blocking connect to 127.0.0.1:`port`; true when it completed within `waitMs`.
bool connectTo(int fd, quint16 port, int waitMs)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return true;
    pollfd watched{fd, POLLOUT, 0};
    if (poll(&watched, 1, waitMs) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// A listener on 127.0.0.1 that never accepts, with its backlog filled by connections of its
// own: the kernel drops every further SYN, so a connect to it hangs.
class FullListener
{
public:
    FullListener()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(m_listener, 0) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < kMaxFillers; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM, 0);
            if (!connectTo(filler, m_port, 300)) {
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
        ::close(m_listener);
    }
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    bool isFull() const { return m_full; }
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    bool m_full = false;
    std::vector<int> m_fillers;
};

int countTo(const QList<ConnectWatch::Endpoint> &endpoints, quint16 port)
{
    int count = 0;
    for (const ConnectWatch::Endpoint &endpoint : endpoints)
        count += endpoint.port == port && endpoint.address.isEqual(QHostAddress(QHostAddress::LocalHost),
                                                                   QHostAddress::ConvertV4MappedToIPv4);
    return count;
}

} // namespace

class TestConnectTimeout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { factory::getInstance<ProxyManager>()->clear(); }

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

void TestConnectTimeout::connectingSockets()
{
    FullListener listener;
    QVERIFY(listener.isFull());
    // The fillers are connected: none of them counts.
    QCOMPARE(countTo(ConnectWatch::connecting(), listener.port()), 0);

    const int hung = socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(!connectTo(hung, listener.port(), 100));
    QCOMPARE(countTo(ConnectWatch::connecting(), listener.port()), 1);
    ::close(hung);
    QCOMPARE(countTo(ConnectWatch::connecting(), listener.port()), 0);
}

void TestConnectTimeout::hungConnect_data()
{
    QTest::addColumn<QString>("units");    // at construction
    QTest::addColumn<QString>("changeTo"); // named in a settings change before the request; "" none
    QTest::addColumn<qint64>("atLeastMs");
    QTest::addColumn<qint64>("beforeMs");

    // Generous upper bounds: the request time-out (3 s here) must not be what ends it.
    QTest::addRow("1 unit, 500 ms") << "1"
                                    << "" << qint64(450) << qint64(2900);
    QTest::addRow("2 units, 1000 ms") << "2"
                                      << "" << qint64(950) << qint64(2900);
    QTest::addRow("none at start, 1 unit after a change") << "0"
                                                          << "1" << qint64(450) << qint64(2900);
    // No connect time-out: only the request time-out ends it.
    QTest::addRow("0: none") << "0"
                             << "" << qint64(2900) << qint64(15000);
}

void TestConnectTimeout::hungConnect()
{
    QFETCH(QString, units);
    QFETCH(QString, changeTo);
    QFETCH(qint64, atLeastMs);
    QFETCH(qint64, beforeMs);

    FullListener listener;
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
