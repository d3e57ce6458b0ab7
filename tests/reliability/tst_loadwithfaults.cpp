// 2,000 requests of random operations against a server that answers, dawdles, resets,
// stalls or redirects, with random cancels and random short time-outs: every request is
// answered exactly once, with a status its fate allows, and nothing is left in flight.
// The RNG is seeded; the seed is printed (CORVANE_LOAD_SEED=<n> repeats a run). CI
// (CI=true) runs with a fixed seed, so that its runs repeat; by hand each run draws one.

#include "embeddedplugin.h"
#include "loopwatch.h"
#include "operationcases.h"
#include "rawserver.h"

#include "client/corvaneclient.h"
#include "devicepaths.h"
#include "deviceroot.h"
#include "logcapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <atomic>

using namespace corvanereliability;
using namespace corvanetest;

namespace {

constexpr int kRequests = 2000;
constexpr quint32 kCiSeed = 1;

// CORVANE_LOAD_SEED when set; else the fixed CI seed when CI is "true"; else a random one.
quint32 loadSeed()
{
    if (qEnvironmentVariableIsSet("CORVANE_LOAD_SEED"))
        return quint32(qEnvironmentVariableIntValue("CORVANE_LOAD_SEED"));
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        return kCiSeed;
    return QRandomGenerator::global()->generate();
}

// Sets (or, for a null value, removes) an environment variable while it lives.
class EnvScope
{
public:
    EnvScope(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ~EnvScope() { m_wasSet ? qputenv(m_name, m_old) : qunsetenv(m_name); }
    EnvScope(const EnvScope &) = delete;
    EnvScope &operator=(const EnvScope &) = delete;

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};
constexpr int kMaxOutstanding = 48;
const QString kRequestCfg = QLatin1String(DevicePaths::kRequestConfig);

enum class Fate
{
    Answer,
    Dawdle,
    Redirect,
    Reset,
    Stall,
    RefusedByHost, // unknown account: the request is never built
    RefusedNoSip,  // SIP account without its SIP name: the client refuses to send
};

struct Plan
{
    Fate fate = Fate::Answer;
    int timeout = 30; // "PrivacyNetworkExpiredTime" when it is sent
    bool cancelled = false;
    int operation = 0;
};

const char *fateName(Fate fate)
{
    switch (fate) {
    case Fate::Answer:
        return "answer";
    case Fate::Dawdle:
        return "dawdle";
    case Fate::Redirect:
        return "redirect";
    case Fate::Reset:
        return "reset";
    case Fate::Stall:
        return "stall";
    case Fate::RefusedByHost:
        return "refused-by-host";
    case Fate::RefusedNoSip:
        return "refused-no-sip";
    }
    return "";
}

// The shipped request configuration with a query member "b" in every request, which
// tells the server what to do with it.
QByteArray taggedRequestCfg()
{
    QFile shipped(QStringLiteral(CORVANE_SOURCE_DIR "/device") + kRequestCfg);
    if (!shipped.open(QIODevice::ReadOnly))
        return QByteArray();
    QJsonObject root = QJsonDocument::fromJson(shipped.readAll()).object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        QJsonObject entry = it.value().toObject();
        QJsonObject query = entry.value(QLatin1String("query")).toObject();
        query.insert(QStringLiteral("b"), QStringLiteral("{b}"));
        entry.insert(QStringLiteral("query"), query);
        it.value() = entry;
    }
    return QJsonDocument(root).toJson();
}

std::string queryValue(const std::string &target, const std::string &name)
{
    const std::size_t query = target.find('?');
    if (query == std::string::npos)
        return std::string();
    std::size_t at = query;
    while ((at = target.find(name + "=", at + 1)) != std::string::npos) {
        if (target[at - 1] == '?' || target[at - 1] == '&') {
            const std::size_t start = at + name.size() + 1;
            return target.substr(start, target.find('&', start) - start);
        }
    }
    return std::string();
}

// Resets every connection. It has a port of its own: a reset connection can take down
// other requests Qt had lined up for the same server, which would blur what each fate
// may end in.
void resetAll(RawConnection &c)
{
    RawRequest request;
    c.readRequest(&request);
    c.reset();
}

std::atomic<int> g_resetPort{0};

void serve(RawConnection &c)
{
    using namespace std::chrono_literals;
    RawRequest request;
    // Qt may open a connection for a request that is cancelled before it is written.
    if (!c.readRequest(&request, 3s))
        return;
    const std::string b = queryValue(request.target, "b");
    const std::string kind = b.substr(0, b.find('-'));
    const int seq = std::atoi(b.substr(b.find('-') + 1).c_str());
    const auto answer = [&c, &b] {
        const std::string body = "answer " + b;
        c.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    if (kind == "answer") {
        answer();
    } else if (kind == "dawdle") {
        c.pause(std::chrono::milliseconds(seq * 37 % 80));
        answer();
    } else if (kind == "redirect") {
        c.write(
            "HTTP/1.1 302 Found\r\nConnection: close\r\nContent-Length: 0\r\nLocation: /followed?b=answer-" +
            std::to_string(seq) + "\r\n\r\n");
    } else if (kind == "reset") {
        c.write("HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\nContent-Length: 0\r\nLocation: "
                "http://127.0.0.1:" +
                std::to_string(g_resetPort) + "/reset?b=" + b + "\r\n\r\n");
    } else {
        c.waitForPeerClose(5s);
    }
}

} // namespace

class TestLoadWithFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void seedChoice_data();
    void seedChoice();
    void everyRequestAnsweredOnce();

private:
    corvanetest::DeviceRoot m_root;
    RawServer m_server{&serve};
    RawServer m_resetServer{&resetAll};
    std::unique_ptr<EmbeddedPlugin> m_host;
};

void TestLoadWithFaults::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QByteArray cfg = taggedRequestCfg();
    QVERIFY(!cfg.isEmpty());
    const QString file = m_root.path() + kRequestCfg;
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(cfg);
    out.close();

    QString error;
    QVERIFY2(EmbeddedPlugin::load(&error), qPrintable(error));
    QVERIFY(m_server.start());
    QVERIFY(m_resetServer.start());
    g_resetPort = m_resetServer.port();
    m_host = std::make_unique<EmbeddedPlugin>();
    m_host->set(EmbeddedPlugin::serverSettings(
        m_server.port(), {
                             {QStringLiteral("Account2OvqUser"), QStringLiteral("bob")},
                             {QStringLiteral("Account2OvqAuthMethod"), QStringLiteral("0")},
                             {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("30")},
                         }));
    QVERIFY(qobject_cast<CorvaneClient *>(m_host->start()));
}

void TestLoadWithFaults::cleanupTestCase()
{
    m_host.reset();
    m_server.stop();
    m_resetServer.stop();
}

void TestLoadWithFaults::seedChoice_data()
{
    QTest::addColumn<QByteArray>("ci");
    QTest::addColumn<QByteArray>("override");
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<quint32>("expected");

    QTest::addRow("CI") << QByteArray("true") << QByteArray() << true << kCiSeed;
    QTest::addRow("CI, seed given") << QByteArray("true") << QByteArray("77") << true << quint32(77);
    QTest::addRow("by hand, seed given") << QByteArray() << QByteArray("12345") << true << quint32(12345);
    QTest::addRow("by hand") << QByteArray() << QByteArray() << false << quint32(0);
    QTest::addRow("CI not true") << QByteArray("false") << QByteArray() << false << quint32(0);
}

void TestLoadWithFaults::seedChoice()
{
    QFETCH(QByteArray, ci);
    QFETCH(QByteArray, override);
    QFETCH(bool, fixed);
    QFETCH(quint32, expected);
    const EnvScope ciScope("CI", ci);
    const EnvScope seedScope("CORVANE_LOAD_SEED", override);
    if (fixed) {
        QCOMPARE(loadSeed(), expected);
        QCOMPARE(loadSeed(), expected);
        return;
    }
    // Random: three draws are not all the same (a false alarm about once in 2^64 runs).
    const quint32 first = loadSeed();
    QVERIFY(loadSeed() != first || loadSeed() != first);
}

void TestLoadWithFaults::everyRequestAnsweredOnce()
{
    const quint32 seed = loadSeed();
    qInfo("load with faults: seed %u (CORVANE_LOAD_SEED=%u repeats this run)", seed, seed);
    QRandomGenerator rng(seed);
    const QList<OperationCase> ops = operations();
    auto *client = qobject_cast<CorvaneClient *>(m_host->client());
    QVERIFY(client);

    // Kept, not printed: thousands of lines would drown the test's own output.
    corvanetest::LogCapture logs(3);
    std::vector<Plan> plans(kRequests + 1);
    QObject context;
    QElapsedTimer clock;
    clock.start();
    for (quint32 seq = 1; seq <= quint32(kRequests); ++seq) {
        Plan &plan = plans[seq];
        const int roll = int(rng.bounded(100));
        plan.fate = roll < 50   ? Fate::Answer
                    : roll < 62 ? Fate::Dawdle
                    : roll < 74 ? Fate::Redirect
                    : roll < 84 ? Fate::Reset
                    : roll < 92 ? Fate::Stall
                    : roll < 96 ? Fate::RefusedByHost
                                : Fate::RefusedNoSip;
        const int timeoutRoll = int(rng.bounded(10));
        plan.timeout = timeoutRoll < 7 ? 30 : timeoutRoll < 9 ? 1 : 0;
        plan.cancelled = rng.bounded(100) < 20 || plan.fate == Fate::Stall;
        plan.operation = int(rng.bounded(ops.size()));

        QJsonObject members = ops[plan.operation].members;
        members.insert(QStringLiteral("b"),
                       QStringLiteral("%1-%2").arg(QLatin1String(fateName(plan.fate))).arg(seq));
        members.insert(QStringLiteral("accountIndex"), plan.fate == Fate::RefusedByHost ? QStringLiteral("21")
                                                       : plan.fate == Fate::RefusedNoSip
                                                           ? QStringLiteral("2")
                                                           : QStringLiteral("1"));

        // Keep a bounded number waiting; the time limit is far beyond a healthy run.
        while (seq - 1 - quint32(m_host->total()) >= quint32(kMaxOutstanding) && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        m_host->set(QStringLiteral("PrivacyNetworkExpiredTime"), QString::number(plan.timeout));
        QVERIFY(m_host->send(ops[plan.operation].key, members, seq));
        // The client takes the request now, with this time-out.
        QCoreApplication::sendPostedEvents(client, QEvent::MetaCall);
        if (plan.cancelled)
            QTimer::singleShot(int(rng.bounded(150)), &context, [this, seq] { m_host->cancel(seq); });
        QCoreApplication::processEvents();
    }

    QTRY_VERIFY_WITH_TIMEOUT(m_host->total() >= kRequests, 60000);
    // Late cancels, time-outs and server closes get their chance to answer twice.
    runFor(2500);
    qInfo("load with faults: %d requests answered in %lld ms", kRequests, clock.elapsed());

    QCOMPARE(m_host->total(), kRequests);
    for (quint32 seq = 1; seq <= quint32(kRequests); ++seq) {
        const Plan &plan = plans[seq];
        const QString what =
            QStringLiteral("seq %1: %2, time-out %3, %4")
                .arg(seq)
                .arg(QLatin1String(fateName(plan.fate)))
                .arg(plan.timeout)
                .arg(plan.cancelled ? QStringLiteral("cancelled") : QStringLiteral("not cancelled"));
        QVERIFY2(m_host->answers(seq) == 1,
                 qPrintable(what + QStringLiteral(": %1 answers").arg(m_host->answers(seq))));
        const NetWorkResponse response = m_host->last(seq);
        // What each fate may end in; a cancel or a time-out may always end it first.
        QSet<int> allowed;
        switch (plan.fate) {
        case Fate::Answer:
        case Fate::Dawdle:
            allowed = {200};
            break;
        case Fate::Redirect:
            // The follow-up reads the time-out again, which may be a short one by then.
            allowed = {200, 4};
            break;
        case Fate::Reset:
            // Reset at the end of a redirect, whose follow-up reads the time-out again.
            allowed = {0, 4};
            break;
        case Fate::Stall:
            allowed = {};
            break;
        case Fate::RefusedByHost:
            allowed = {0};
            break;
        case Fate::RefusedNoSip:
            allowed = {500};
            break;
        }
        const bool refused = plan.fate == Fate::RefusedByHost || plan.fate == Fate::RefusedNoSip;
        if (!refused && (plan.cancelled || plan.timeout <= 1))
            allowed.insert(4);
        QVERIFY2(allowed.contains(response.code),
                 qPrintable(what + QStringLiteral(": status %1").arg(response.code)));
        if (response.code == 200)
            QVERIFY2(response.body.startsWith(QStringLiteral("answer ")) &&
                         response.body.endsWith(QStringLiteral("-%1").arg(seq)),
                     qPrintable(what + QStringLiteral(": body ") + response.body));
        QCOMPARE(response.valid, plan.fate != Fate::RefusedByHost);
    }
    QVERIFY(client->inFlight().empty());
    QTRY_COMPARE_WITH_TIMEOUT(m_server.active(), 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_resetServer.active(), 0, 10000);
}

QTEST_GUILESS_MAIN(TestLoadWithFaults)
#include "tst_loadwithfaults.moc"
