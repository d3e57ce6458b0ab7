// CorvaneClient set-up: meta-object, server URL and validators, base URL, User-Agent,
// connect time-out and reaction to settings changes.

#include "clienttestutil.h"
#include "configscope.h"
#include "logcapture.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "configmgr.h"
#include "factory.h"
#include "httphandler.h"
#include "proxymanager.h"
#include "timermanager.h"

#include <QMetaMethod>
#include <QSslSocket>
#include <QtTest>

using namespace corvanetest;

namespace {

const QString kAbsent = QStringLiteral("<absent>");

void setOrRemove(ConfigScope &config, const QString &key, const QString &value)
{
    if (value == kAbsent)
        config.remove(key);
    else
        config.set(key, value);
}

} // namespace

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

class TestClientSetup : public QObject
{
    Q_OBJECT

private slots:
    void cleanupTestCase() { factory::getInstance<ProxyManager>()->clear(); }

    void metaObject();
    void serverUrlAndValidators_data();
    void serverUrlAndValidators();
    void unusableServerSettingsGiveNoUrl_data();
    void unusableServerSettingsGiveNoUrl();
    void baseUrl_data();
    void baseUrl();
    void userAgent_data();
    void userAgent();
    void connectTimeout_data();
    void connectTimeout();
    void settingsChanges();
    void queuedDeliveries();
    void verifySwitchEndsRunningRequests();

private:
    void roundTrip(CorvaneClient &client, ReplyRecorder &recorder, TestServer &server, quint32 seq,
                   int *port);
};

void TestClientSetup::metaObject()
{
    const QMetaObject &meta = CorvaneClient::staticMetaObject;
    QCOMPARE(meta.className(), "CorvaneClient");
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());

    const QList<QPair<QByteArray, QList<QByteArray>>> expected{
        {"connectTo(QString)", {"url"}},
        {"connectTo()", {}},
        {"onSslErrors(QNetworkReply*,QList<QSslError>)", {"reply", "errors"}},
        {"onReply(QNetworkReply*)", {"reply"}},
        {"onEncrypted(QNetworkReply*)", {"reply"}},
        {"onAuth(QNetworkReply*,QAuthenticator*)", {"", ""}},
        {"sendReqest(HttpMessage)", {""}},
        {"startTimer(QString,TimerId,qlonglong,qlonglong)", {"", "id", "tick", "interval"}},
        {"stopTimer(QString)", {""}},
        {"onTimeOut(QString,TimerId)", {"module", "id"}},
        {"onReqCanceled(QString,uint)", {"", ""}},
        {"onSettingsChanged(QMap<QString,QString>)", {""}},
    };
    QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.methodSignature(), expected.at(i).first);
        QCOMPARE(method.parameterNames(), expected.at(i).second);
    }
}

void TestClientSetup::serverUrlAndValidators_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("serverType");
    QTest::addColumn<QString>("platformMode");
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("httpAccepts");
    QTest::addColumn<bool>("httpsAccepts");

    QTest::addRow("plain address") << "10.1.2.3"
                                   << "80"
                                   << "0"
                                   << "2"
                                   << "1"
                                   << "http://10.1.2.3:80" << true << false;
    QTest::addRow("one trailing slash, https") << "10.1.2.3/"
                                               << "443"
                                               << "1"
                                               << "2"
                                               << "1"
                                               << "https://10.1.2.3:443" << false << true;
    QTest::addRow("scheme in address wins, port appended") << "https://10.1.2.3"
                                                           << "80"
                                                           << "0"
                                                           << "2"
                                                           << "1"
                                                           << "https://10.1.2.3:80" << false << true;
    QTest::addRow("port in address, port appended again") << "10.1.2.3:443"
                                                          << "80"
                                                          << "0"
                                                          << "2"
                                                          << "1"
                                                          << "http://10.1.2.3:443:80" << true << false;
    QTest::addRow("IPv6 literal") << "[::1]"
                                  << "8080"
                                  << "0"
                                  << "2"
                                  << "1"
                                  << "http://[::1]:8080" << true << false;
    QTest::addRow("IPv6 literal, scheme and slash") << "https://[fe80::1]/"
                                                    << "443"
                                                    << "0"
                                                    << "2"
                                                    << "1"
                                                    << "https://[fe80::1]:443" << false << true;
    QTest::addRow("empty address") << ""
                                   << "80"
                                   << "1"
                                   << "2"
                                   << "1"
                                   << "" << false << false;
    QTest::addRow("address absent") << kAbsent << "80"
                                    << "1"
                                    << "2"
                                    << "1"
                                    << "" << false << false;
    QTest::addRow("port and type absent: defaults") << "10.1.2.3" << kAbsent << kAbsent << "2"
                                                    << "1"
                                                    << "http://10.1.2.3:80" << true << false;
    QTest::addRow("port present but empty: 80") << "10.1.2.3"
                                                << ""
                                                << ""
                                                << "2"
                                                << "1"
                                                << "http://10.1.2.3:80" << true << false;
    QTest::addRow("highest port") << "10.1.2.3"
                                  << "65535"
                                  << "0"
                                  << "2"
                                  << "1"
                                  << "http://10.1.2.3:65535" << true << false;
    QTest::addRow("platform mode 1") << "10.1.2.3"
                                     << "443"
                                     << "1"
                                     << "1"
                                     << "1"
                                     << "https://10.1.2.3:443" << false << false;
    QTest::addRow("platform mode absent") << "10.1.2.3"
                                          << "80"
                                          << "0" << kAbsent << "1"
                                          << "http://10.1.2.3:80" << false << false;
    QTest::addRow("disabled") << "10.1.2.3"
                              << "80"
                              << "0"
                              << "2"
                              << "0"
                              << "http://10.1.2.3:80" << false << false;
    QTest::addRow("disabled in capitals") << "10.1.2.3"
                                          << "80"
                                          << "0"
                                          << "2"
                                          << "FALSE"
                                          << "http://10.1.2.3:80" << false << false;
    QTest::addRow("enable absent") << "10.1.2.3"
                                   << "443"
                                   << "1"
                                   << "2" << kAbsent << "https://10.1.2.3:443" << false << false;
    QTest::addRow("enable empty") << "10.1.2.3"
                                  << "443"
                                  << "1"
                                  << "2"
                                  << ""
                                  << "https://10.1.2.3:443" << false << false;
}

void TestClientSetup::serverUrlAndValidators()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, serverType);
    QFETCH(QString, platformMode);
    QFETCH(QString, enable);
    QFETCH(QString, url);
    QFETCH(bool, httpAccepts);
    QFETCH(bool, httpsAccepts);

    ConfigScope config;
    setOrRemove(config, QStringLiteral("CvOvqServerAddress"), address);
    setOrRemove(config, QStringLiteral("CvOvqServerPort"), port);
    setOrRemove(config, QStringLiteral("CvOvqServerType"), serverType);
    setOrRemove(config, QStringLiteral("PlatformMode"), platformMode);
    setOrRemove(config, QStringLiteral("CvOvqEnable"), enable);

    const QString actual = CorvaneClient::serverUrl();
    QCOMPARE(actual, url);
    QCOMPARE(CorvaneClient::acceptsUrl(PROXY_HTTP, actual), httpAccepts);
    QCOMPARE(CorvaneClient::acceptsUrl(PROXY_HTTPS, actual), httpsAccepts);
    QVERIFY(!CorvaneClient::acceptsUrl(PROXY_NONE, actual));
}

void TestClientSetup::unusableServerSettingsGiveNoUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("shown");

    const QString addressKey = QStringLiteral("CvOvqServerAddress");
    const QString portKey = QStringLiteral("CvOvqServerPort");
    QTest::addRow("port 0") << "10.1.2.3"
                            << "0" << portKey << "0";
    QTest::addRow("port above 65535") << "10.1.2.3"
                                      << "65536" << portKey << "65536";
    QTest::addRow("port far above") << "10.1.2.3"
                                    << "99999999999999999999" << portKey << "99999999999999999999";
    QTest::addRow("negative port") << "10.1.2.3"
                                   << "-1" << portKey << "-1";
    QTest::addRow("port with text") << "10.1.2.3"
                                    << "80x" << portKey << "80x";
    QTest::addRow("port with a space") << "10.1.2.3"
                                       << " 80" << portKey << " 80";
    QTest::addRow("port as a fraction") << "10.1.2.3"
                                        << "80.5" << portKey << "80.5";
    QTest::addRow("path") << "127.0.0.1/base"
                          << "8080" << addressKey << "127.0.0.1/base";
    QTest::addRow("two trailing slashes") << "10.1.2.3//"
                                          << "80" << addressKey << "10.1.2.3//";
    QTest::addRow("query") << "host?x"
                           << "8080" << addressKey << "host?x";
    QTest::addRow("fragment") << "host#f"
                              << "8080" << addressKey << "host#f";
    QTest::addRow("user") << "user@host"
                          << "8080" << addressKey << "user@host";
    QTest::addRow("user and password") << "http://user:secret-7Q@host"
                                       << "8080" << addressKey << "http://user:<redacted>@host";
    QTest::addRow("scheme in capitals") << "HTTPS://10.1.2.3"
                                        << "80" << addressKey << "HTTPS://10.1.2.3";
    QTest::addRow("scheme alone") << "https://"
                                  << "443" << addressKey << "https://";
}

// The port would otherwise land inside a path, query or user info (and the request with
// its credentials on port 80), or be 0: no URL, and a warning names the setting to fix.
void TestClientSetup::unusableServerSettingsGiveNoUrl()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, key);
    QFETCH(QString, shown);

    ConfigScope config;
    config.set(QStringLiteral("CvOvqServerAddress"), address);
    config.set(QStringLiteral("CvOvqServerPort"), port);
    config.set(QStringLiteral("CvOvqServerType"), QStringLiteral("0"));
    {
        LogCapture log(4);
        QCOMPARE(CorvaneClient::serverUrl(), QString());
        const QStringList warnings = log.texts(TavLogger::Severity::Warning);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(QStringLiteral("\"%1\" is \"%2\"").arg(key, shown)),
                 qPrintable(warnings.first()));
        QVERIFY2(!log.all().join(QLatin1Char('\n')).contains(QStringLiteral("secret-7Q")),
                 qPrintable(warnings.first()));
    }
    // Below the warning level: no URL all the same, and no line.
    LogCapture quiet(3);
    QCOMPARE(CorvaneClient::serverUrl(), QString());
    QVERIFY(quiet.lines().isEmpty());
}

void TestClientSetup::baseUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("real");

    QTest::addRow("without slash") << "https://10.1.2.3:443"
                                   << "https://10.1.2.3:443/";
    QTest::addRow("with slash") << "https://10.1.2.3:443/"
                                << "https://10.1.2.3:443/";
    QTest::addRow("empty") << ""
                           << "/";
}

void TestClientSetup::baseUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, real);

    const auto client = makeClient(base);
    QCOMPARE(client->generateRealUrl(), real);
    client->connectTo(QString());
    QCOMPARE(client->baseUrl, base);
    QVERIFY(QMetaObject::invokeMethod(client.get(), "connectTo", Qt::DirectConnection));
    QCOMPARE(client->baseUrl, base);
    client->connectTo(QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(client->baseUrl, QStringLiteral("http://127.0.0.1:8080"));
    QCOMPARE(client->generateRealUrl(), QStringLiteral("http://127.0.0.1:8080/"));
}

void TestClientSetup::userAgent_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("sn");
    QTest::addColumn<QString>("expected");

    // Build "B7", version "2.0" and MAC "00:1A:2B:3C:4D:5E" throughout.
    QTest::addRow("template absent") << kAbsent << "X1"
                                     << "S9"
                                     << "";
    QTest::addRow("empty template") << ""
                                    << "X1"
                                    << "S9"
                                    << "";
    QTest::addRow("no placeholders") << "Desk phone 1.0"
                                     << "X1"
                                     << "S9"
                                     << "Desk phone 1.0";
    QTest::addRow("model, version, mac") << "Phone $model/$version ($mac)"
                                         << "X1"
                                         << "S9"
                                         << "Phone X1/2.0 (001a2b3c4d5e)";
    QTest::addRow("every placeholder") << "$model $build $version $mac $sn"
                                       << "X1"
                                       << "S9"
                                       << "X1 B7 2.0 001a2b3c4d5e S9";
    QTest::addRow("capitals not recognised") << "$MAC $Model"
                                             << "X1"
                                             << "S9"
                                             << "$MAC $Model";
    QTest::addRow("placeholder twice") << "$model-$model"
                                       << "X1"
                                       << "S9"
                                       << "X1-X1";
    QTest::addRow("model holding $sn") << "[$model]"
                                       << "A$snB"
                                       << "S9"
                                       << "[AS9B]";
    QTest::addRow("serial holding $model stays") << "[$sn]"
                                                 << "X1"
                                                 << "$model"
                                                 << "[$model]";
    QTest::addRow("missing value removes placeholder") << "[$model][$sn]" << kAbsent << ""
                                                       << "[][]";
    QTest::addRow("other dollar text stays") << "$foo $model $"
                                             << "X1"
                                             << "S9"
                                             << "$foo X1 $";
}

void TestClientSetup::userAgent()
{
    QFETCH(QString, pattern);
    QFETCH(QString, model);
    QFETCH(QString, sn);
    QFETCH(QString, expected);

    ConfigScope config;
    setOrRemove(config, QStringLiteral("DeviceNetworkHttpCustomUserAgent"), pattern);
    setOrRemove(config, QStringLiteral("CurrentPhoneModel"), model);
    setOrRemove(config, QStringLiteral("CurrentFabSerialNumber"), sn);
    config.set(QStringLiteral("CurrentSoftwareBuild"), QStringLiteral("B7"));
    config.set(QStringLiteral("CurrentSoftwareVersion"), QStringLiteral("2.0"));
    config.set(QStringLiteral("CurrentEnetcfgMacaddr"), QStringLiteral("00:1A:2B:3C:4D:5E"));

    const auto client = makeClient(QStringLiteral("http://127.0.0.1:1"));
    QCOMPARE(client->currentUserAgent(), expected);

    // Composed once: later changes reach only clients built afterwards.
    config.set(QStringLiteral("CurrentPhoneModel"), QStringLiteral("changed"));
    QCOMPARE(client->currentUserAgent(), expected);
}

void TestClientSetup::connectTimeout_data()
{
    QTest::addColumn<QString>("units");
    QTest::addColumn<int>("milliseconds");

    QTest::addRow("absent: 5 units") << kAbsent << 2500;
    QTest::addRow("5") << "5" << 2500;
    QTest::addRow("0") << "0" << 0;
    QTest::addRow("empty reads 0") << "" << 0;
    QTest::addRow("3") << "3" << 1500;
}

void TestClientSetup::connectTimeout()
{
    QFETCH(QString, units);
    QFETCH(int, milliseconds);

    ConfigScope config;
    setOrRemove(config, QStringLiteral("DeviceNetworkConnectExpiredTime"), units);
    const auto client = makeClient(QStringLiteral("http://127.0.0.1:1"));
    QCOMPARE(client->connectTimeout(), milliseconds);

    // A change of the key reaches a running client.
    config.set(QStringLiteral("DeviceNetworkConnectExpiredTime"), QStringLiteral("7"));
    QCOMPARE(client->connectTimeout(), 3500);
}

void TestClientSetup::roundTrip(CorvaneClient &client, ReplyRecorder &recorder, TestServer &server,
                                quint32 seq, int *port)
{
    const int before = recorder.count();
    client.sendReqest(makeMessage(seq, 2, QStringLiteral("ping")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), before + 1, 10000);
    QCOMPARE(recorder.responses().last().response.code, 200);
    *port = server.last().remotePort;
}

void TestClientSetup::settingsChanges()
{
    TestServer server;
    server.on("GET", "/ping", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("pong", "text/plain");
    });
    QVERIFY(server.start());
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    config.set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("0"));
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server.url());
    ConfigMgr *store = factory::getInstance<ConfigMgr>();

    int first = 0;
    int port = 0;
    roundTrip(*client, recorder, server, 1, &first);
    roundTrip(*client, recorder, server, 2, &port);
    QCOMPARE(port, first); // the connection is kept

    // A change that names neither key changes nothing.
    const int timeout = client->connectTimeout();
    emit store->settingValueChanged({{QStringLiteral("SomethingElse"), QStringLiteral("1")}});
    QCOMPARE(client->currentSslConfig().peerVerifyMode(), QSslSocket::QueryPeer);
    QCOMPARE(client->connectTimeout(), timeout);
    roundTrip(*client, recorder, server, 3, &port);
    QCOMPARE(port, first);

    // "HttpVerifyPeer" switches the mode and drops the kept connection.
    config.set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("1"));
    QCOMPARE(client->currentSslConfig().peerVerifyMode(), QSslSocket::VerifyPeer);
    int second = 0;
    roundTrip(*client, recorder, server, 4, &second);
    QVERIFY(second != first);

    // Named again with the same value: the cache is still cleared; the value is read anew.
    emit store->settingValueChanged({{QStringLiteral("HttpVerifyPeer"), QStringLiteral("ignored")}});
    QCOMPARE(client->currentSslConfig().peerVerifyMode(), QSslSocket::VerifyPeer);
    roundTrip(*client, recorder, server, 5, &port);
    QVERIFY(port != second);

    config.set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("false"));
    QCOMPARE(client->currentSslConfig().peerVerifyMode(), QSslSocket::QueryPeer);
}

void TestClientSetup::queuedDeliveries()
{
    TestServer server;
    server.on("GET", "/held", [&server](const httplib::Request &, httplib::Response &response) {
        server.waitForRelease(std::chrono::seconds(30));
        response.set_content("late", "text/plain");
    });
    QVERIFY(server.start());
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server.url());
    HttpReqHandler *requests = factory::getInstance<HttpReqHandler>();
    TimerManager *timers = factory::getInstance<TimerManager>();

    // Requests, cancels and expiries reach the client later than their emit.
    emit requests->sendHttpMsg(makeMessage(90, 2, QStringLiteral("held")));
    emit requests->sendHttpMsg(makeMessage(91, 2, QStringLiteral("held")));
    QVERIFY(client->inFlight().empty());
    QTRY_COMPARE(client->inFlight().size(), 2u);

    emit requests->cancelHttpReq(QStringLiteral("crvn_client"), 90);
    emit timers->timeout(QStringLiteral("crvn_client_91"), TimerId(5));
    QCOMPARE(client->inFlight().size(), 2u);
    QTRY_VERIFY(client->inFlight().empty());
    QTRY_COMPARE(recorder.count(), 2);
}

void TestClientSetup::verifySwitchEndsRunningRequests()
{
    // Clearing the connection cache strands the requests on those connections; they
    // end at once with status 4 instead of waiting for their 30 s time-out.
    TestServer server;
    server.on("GET", "/held", [&server](const httplib::Request &, httplib::Response &response) {
        server.waitForRelease(std::chrono::seconds(30));
        response.set_content("late", "text/plain");
    });
    server.on("GET", "/ping", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("pong", "text/plain");
    });
    QVERIFY(server.start());
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server.url());
    client->sendReqest(makeMessage(92, 2, QStringLiteral("held")));
    QTRY_COMPARE_WITH_TIMEOUT(server.receivedCount(), 1u, 10000);

    config.set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("1"));
    QCOMPARE(recorder.count(), 0); // answered like a time-out: queued
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 5000);
    QCOMPARE(recorder.responses().at(0).response.code, 4);
    QVERIFY(client->inFlight().empty());
    QVERIFY(!factory::getInstance<TimerManager>()->isActive("crvn_client_92", TimerId(5)));

    server.release();
    int port = 0;
    roundTrip(*client, recorder, server, 93, &port);
}

QT_WARNING_POP

QTEST_GUILESS_MAIN(TestClientSetup)
#include "tst_corvaneclient_setup.moc"
