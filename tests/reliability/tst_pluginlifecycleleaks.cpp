// The plug-in's whole life, several times over: load, start, send (answered, cancelled,
// timed out, left running), stop, drop the client, destroy the plug-in object. Each
// cycle must end with its client and access manager gone; under LeakSanitizer every
// cycle must also end without unreachable memory.

#include "embeddedplugin.h"
#include "loopwatch.h"
#include "operationcases.h"

#include "deviceroot.h"
#include "logcapture.h"
#include "rawserver.h"

#include "factory.h"
#include "pluginmanager.h"
#include "proxymanager.h"

#include <QPointer>
#include <QtTest>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CORVANE_LEAK_CHECK 1
#endif

using namespace corvanereliability;
using namespace corvanetest;

class TestPluginLifecycleLeaks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cycles();

private:
    corvanetest::DeviceRoot m_root;
    RawServer m_server;
    std::unique_ptr<EmbeddedPlugin> m_host;
};

void TestPluginLifecycleLeaks::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_root.putShippedRequestConfig());
    // "stall" requests are held until the client lets go of them.
    m_server.setHandler([](RawConnection &c) {
        RawRequest request;
        if (!c.readRequest(&request))
            return;
        if (request.target.find("name=stall") != std::string::npos)
            c.waitForPeerClose(std::chrono::seconds(30));
        else
            c.write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 4\r\n\r\nfine");
    });
    QVERIFY(m_server.start());
    QString error;
    QVERIFY2(EmbeddedPlugin::load(&error), qPrintable(error));
    m_host = std::make_unique<EmbeddedPlugin>();
    m_host->set(EmbeddedPlugin::serverSettings(
        m_server.port(), {
                             {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("1")},
                         }));
}

void TestPluginLifecycleLeaks::cleanupTestCase()
{
    m_host.reset();
    m_server.stop();
}

void TestPluginLifecycleLeaks::cycles()
{
    corvanetest::LogCapture quiet(3);
    const std::string directory = requestKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET);
    const auto members = [](const QString &name) {
        return QJsonObject{{QStringLiteral("accountIndex"), QStringLiteral("1")},
                           {QStringLiteral("name"), name}};
    };
    quint32 seq = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        QPointer<Proxy> client = m_host->start();
        QVERIFY(client);
        m_host->clearAnswers();

        // Answered, by every operation.
        for (const OperationCase &op : operations()) {
            QJsonObject json = op.members;
            json.insert(QStringLiteral("accountIndex"), QStringLiteral("1"));
            QVERIFY(m_host->send(op.key, json, ++seq));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_host->total(), operations().size(), 15000);

        // Cancelled, and timed out (the server holds both until it is released).
        const quint32 cancelled = ++seq;
        const quint32 timedOut = ++seq;
        QVERIFY(m_host->send(directory, members(QStringLiteral("stall")), cancelled));
        QVERIFY(m_host->send(directory, members(QStringLiteral("stall")), timedOut));
        runFor(100);
        QVERIFY(m_host->cancel(cancelled));
        QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(cancelled), 1, 5000);
        QCOMPARE(m_host->last(cancelled).code, 4);
        QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(timedOut), 1, 10000);
        QCOMPARE(m_host->last(timedOut).code, 4);

        // Left running when the plug-in stops: dropped without an answer.
        const quint32 running = ++seq;
        QVERIFY(m_host->send(directory, members(QStringLiteral("stall")), running));
        runFor(100);
        m_host->stop();
        factory::getInstance<PluginManager>()->destroyPlugin("CorVane");
        QVERIFY(!client);
        runFor(200);
        QCOMPARE(m_host->answers(running), 0);
        // The server saw every connection end.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.active(), 0, 5000);

#ifdef CORVANE_LEAK_CHECK
        QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#endif
    }
}

QTEST_GUILESS_MAIN(TestPluginLifecycleLeaks)
#include "tst_pluginlifecycleleaks.moc"
