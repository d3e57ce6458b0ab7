// CorvaneClient TLS: the certificate material under the root prefix, certificate
// errors forgiven or fatal by the two switches, the client certificate, onEncrypted.

#include "clienttestutil.h"
#include "configscope.h"
#include "devicepaths.h"
#include "deviceroot.h"
#include "logcapture.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "factory.h"
#include "proxymanager.h"
#include "timermanager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslKey>
#include <QtTest>

using namespace corvanetest;

namespace {

const QString kCertPath = QLatin1String(DevicePaths::kDeviceCert);
const QString kKeyPath = QLatin1String(DevicePaths::kDeviceKey);
const QString kMakerCas = QLatin1String(DevicePaths::kMakerCaDir);
const QString kExtraCas = QLatin1String(DevicePaths::kExtraCaDir);

QString fixture(const QString &name)
{
    return QString::fromStdString(TestServer::certFile(name.toStdString()));
}

QList<QSslCertificate> certificatesOf(const QString &name)
{
    return QSslCertificate::fromPath(fixture(name));
}

} // namespace

class TestClientTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QNetworkReply *>();
        qRegisterMetaType<QList<QSslError>>();
        // The first client brings the translators up; let them read the default device tree.
        makeClient(QStringLiteral("http://127.0.0.1:1"));
    }
    void cleanupTestCase() { factory::getInstance<ProxyManager>()->clear(); }

    void certificateMaterial_data();
    void certificateMaterial();
    void unusableMaterialIsNamed_data();
    void unusableMaterialIsNamed();
    void certificateErrors_data();
    void certificateErrors();
    void clientCertificate_data();
    void clientCertificate();
    void replySlots();
    void builtWhenFirstNeeded_data();
    void builtWhenFirstNeeded();
};

void TestClientTls::certificateMaterial_data()
{
    QTest::addColumn<bool>("certFile");
    QTest::addColumn<bool>("keyFile");
    QTest::addColumn<bool>("authorities");
    QTest::addColumn<QString>("verifyPeer");

    QTest::addRow("everything, verify off") << true << true << true << "0";
    QTest::addRow("everything, verify on") << true << true << true << "1";
    QTest::addRow("key absent") << true << false << true << "0";
    QTest::addRow("certificate absent") << false << true << true << "0";
    QTest::addRow("no authorities") << true << true << false << "0";
}

void TestClientTls::certificateMaterial()
{
    QFETCH(bool, certFile);
    QFETCH(bool, keyFile);
    QFETCH(bool, authorities);
    QFETCH(QString, verifyPeer);

    DeviceRoot root;
    QVERIFY(root.isValid());
    if (certFile)
        QVERIFY(root.putCert(QStringLiteral("device.pem"), kCertPath));
    if (keyFile)
        QVERIFY(root.putCert(QStringLiteral("device.key"), kKeyPath));
    if (authorities) {
        QVERIFY(root.putCert(QStringLiteral("root-ca.pem"), kMakerCas + QStringLiteral("root.pem")));
        QVERIFY(root.putCert(QStringLiteral("leaf.pem"), kMakerCas + QStringLiteral("not-a-ca.txt")));
        QVERIFY(root.putCert(QStringLiteral("selfsigned.pem"), kExtraCas + QStringLiteral("extra.pem")));
    }
    ConfigScope config;
    config.set(QStringLiteral("HttpVerifyPeer"), verifyPeer);

    const auto client = makeClient(QStringLiteral("https://127.0.0.1:1"), PROXY_HTTPS);
    const QSslConfiguration &ssl = client->currentSslConfig();

    QCOMPARE(ssl.peerVerifyMode(),
             verifyPeer == QLatin1String("1") ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);
    const bool presented = certFile && keyFile;
    QCOMPARE(ssl.localCertificate().isNull(), !presented);
    QCOMPARE(ssl.privateKey().isNull(), !presented);
    if (presented) {
        QCOMPARE(ssl.localCertificate(), certificatesOf(QStringLiteral("device.pem")).value(0));
        QCOMPARE(ssl.privateKey().algorithm(), QSsl::Rsa);
    }
    // The device's authorities replace the platform's: maker folder first, then "ext".
    const QList<QSslCertificate> expected = authorities ? certificatesOf(QStringLiteral("root-ca.pem")) +
                                                              certificatesOf(QStringLiteral("selfsigned.pem"))
                                                        : QList<QSslCertificate>();
    QCOMPARE(ssl.caCertificates(), expected);
}

void TestClientTls::unusableMaterialIsNamed_data()
{
    QTest::addColumn<QString>("kind");       // what to put where
    QTest::addColumn<QString>("devicePath"); // the entry, under the root
    QTest::addColumn<QString>("cause");      // empty: no warning

    QTest::addRow("good material") << "none" << QString() << QString();
    QTest::addRow("garbage in the maker folder") << "garbage" << kMakerCas + "garbage.pem"
                                                 << "no PEM certificate";
    QTest::addRow("garbage in the extra folder") << "garbage" << kExtraCas + "garbage.pem"
                                                 << "no PEM certificate";
    QTest::addRow("empty file") << "empty" << kMakerCas + "empty.pem"
                                << "no PEM certificate";
    QTest::addRow("key instead of a certificate") << "key" << kExtraCas + "key.pem"
                                                  << "no PEM certificate";
    QTest::addRow("folder named .pem") << "folder" << kMakerCas + "x.pem"
                                       << "a folder";
    QTest::addRow("dangling link") << "dangling" << kExtraCas + "gone.pem"
                                   << "a link to nothing";
    QTest::addRow("unreadable file") << "unreadable" << kMakerCas + "locked.pem"
                                     << "ermission denied";
    QTest::addRow("device certificate not PEM") << "garbage" << kCertPath << "no PEM certificate";
    QTest::addRow("device key not PEM") << "garbage" << kKeyPath << "no PEM RSA private key";
    QTest::addRow("device key unreadable") << "unreadable" << kKeyPath << "ermission denied";
}

// A trust-store entry or device file that cannot be used is named with its cause in one
// warning; the good material beside it is still used.
void TestClientTls::unusableMaterialIsNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, devicePath);
    QFETCH(QString, cause);

    DeviceRoot root;
    QVERIFY(root.isValid());
    QVERIFY(root.putCert(QStringLiteral("device.pem"), kCertPath));
    QVERIFY(root.putCert(QStringLiteral("device.key"), kKeyPath));
    QVERIFY(root.putCert(QStringLiteral("root-ca.pem"), kMakerCas + QStringLiteral("root.pem")));
    QVERIFY(root.putCert(QStringLiteral("selfsigned.pem"), kExtraCas + QStringLiteral("extra.pem")));
    const QString file = root.path() + devicePath;
    QFile::remove(file);
    if (kind == QLatin1String("garbage") || kind == QLatin1String("empty") ||
        kind == QLatin1String("unreadable")) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        if (kind != QLatin1String("empty"))
            out.write("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
        out.close();
        if (kind == QLatin1String("unreadable")) {
            QVERIFY(out.setPermissions(QFileDevice::WriteOwner));
            QFile probe(file);
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("permissions do not stop this user from reading (root)");
        }
    } else if (kind == QLatin1String("key")) {
        QVERIFY(root.putCert(QStringLiteral("device.key"), devicePath));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(file));
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(root.path() + QStringLiteral("/nowhere/none.pem"), file));
    }

    {
        LogCapture log(4);
        const auto client = makeClient(QStringLiteral("https://127.0.0.1:1"), PROXY_HTTPS);
        // The material is read when the configuration is first needed.
        const QSslConfiguration &ssl = client->currentSslConfig();
        const QStringList warnings = log.texts(TavLogger::Severity::Warning);
        if (cause.isEmpty()) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.first().contains(QStringLiteral("\"%1\"").arg(file)),
                     qPrintable(warnings.first()));
            QVERIFY2(warnings.first().contains(cause), qPrintable(warnings.first()));
        }
        const bool authorityFile = devicePath.startsWith(QLatin1String("/etc/"));
        if (authorityFile || cause.isEmpty()) {
            QCOMPARE(ssl.caCertificates(), certificatesOf(QStringLiteral("root-ca.pem")) +
                                               certificatesOf(QStringLiteral("selfsigned.pem")));
            QCOMPARE(ssl.localCertificate(), certificatesOf(QStringLiteral("device.pem")).value(0));
        }
    }
    // Nothing at level 3 and below.
    LogCapture quiet(3);
    const auto second = makeClient(QStringLiteral("https://127.0.0.1:1"), PROXY_HTTPS);
    QVERIFY(quiet.texts(TavLogger::Severity::Warning).isEmpty());
}

void TestClientTls::certificateErrors_data()
{
    QTest::addColumn<QString>("chain");   // the server's certificate file (key: same name)
    QTest::addColumn<QString>("trusted"); // certificate put into the maker folder, if any
    QTest::addColumn<QString>("verifyPeer");
    QTest::addColumn<QString>("checkName"); // "DeviceSecurityHostnameVerifyEnable"
    QTest::addColumn<QList<int>>("reported");
    QTest::addColumn<QList<int>>("forgiven");
    QTest::addColumn<int>("status");

    using E = QSslError;
    const QList<int> none;
    QTest::addRow("trusted, verify on") << "leaf-chain"
                                        << "root-ca.pem"
                                        << "1"
                                        << "1" << none << none << 200;
    // A self-signed server is trusted by putting its certificate into the trust store;
    // with verification on, the error alone is never enough.
    QTest::addRow("self-signed in the trust store, verify on") << "selfsigned"
                                                               << "selfsigned.pem"
                                                               << "1"
                                                               << "1" << none << none << 200;
    QTest::addRow("self-signed, verify on") << "selfsigned"
                                            << ""
                                            << "1"
                                            << "1" << QList<int>{E::SelfSignedCertificate} << none << 0;
    QTest::addRow("self-signed, verify off") << "selfsigned"
                                             << ""
                                             << "0"
                                             << "1" << QList<int>{E::SelfSignedCertificate} << none << 200;
    QTest::addRow("self-signed root in chain, verify on")
        << "leaf-chain"
        << ""
        << "1"
        << "1" << QList<int>{E::SelfSignedCertificateInChain} << none << 0;
    QTest::addRow("name mismatch, verify on, name check on")
        << "mismatch"
        << "root-ca.pem"
        << "1"
        << "1" << QList<int>{E::HostNameMismatch} << none << 0;
    QTest::addRow("name mismatch, verify on, name check off")
        << "mismatch"
        << "root-ca.pem"
        << "1"
        << "0" << QList<int>{E::HostNameMismatch} << QList<int>{E::HostNameMismatch} << 200;
    QTest::addRow("name mismatch, verify off, name check on")
        << "mismatch"
        << "root-ca.pem"
        << "0"
        << "1" << QList<int>{E::HostNameMismatch} << none << 200;
    QTest::addRow("expired, verify on") << "expired"
                                        << "root-ca.pem"
                                        << "1"
                                        << "0" << QList<int>{E::CertificateExpired} << none << 0;
    QTest::addRow("expired, verify off") << "expired"
                                         << "root-ca.pem"
                                         << "0"
                                         << "0" << QList<int>{E::CertificateExpired} << none << 200;
    QTest::addRow("unknown issuer, verify on")
        << "leaf"
        << ""
        << "1"
        << "0" << QList<int>{E::UnableToGetLocalIssuerCertificate, E::UnableToVerifyFirstCertificate} << none
        << 0;
    QTest::addRow("unknown issuer, verify off")
        << "leaf"
        << ""
        << "0"
        << "0" << QList<int>{E::UnableToGetLocalIssuerCertificate, E::UnableToVerifyFirstCertificate} << none
        << 200;
}

void TestClientTls::certificateErrors()
{
    QFETCH(QString, chain);
    QFETCH(QString, trusted);
    QFETCH(QString, verifyPeer);
    QFETCH(QString, checkName);
    QFETCH(QList<int>, reported);
    QFETCH(QList<int>, forgiven);
    QFETCH(int, status);

    const QString keyName = chain == QLatin1String("leaf-chain") ? QStringLiteral("leaf") : chain;
    TestServer server(TlsIdentity{TestServer::certFile((chain + QStringLiteral(".pem")).toStdString()),
                                  TestServer::certFile((keyName + QStringLiteral(".key")).toStdString())});
    server.on("GET", "/tls", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("secure", "text/plain");
    });
    QVERIFY(server.start());

    DeviceRoot root;
    if (!trusted.isEmpty())
        QVERIFY(root.putCert(trusted, kMakerCas + QStringLiteral("server-authority.pem")));
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    config.set(QStringLiteral("HttpVerifyPeer"), verifyPeer);
    config.set(QStringLiteral("DeviceSecurityHostnameVerifyEnable"), checkName);
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server.url(), PROXY_HTTPS);
    QSignalSpy sslErrors(client->accessManager(), &QNetworkAccessManager::sslErrors);
    LogCapture log;

    client->sendReqest(makeMessage(3, 2, QStringLiteral("tls")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 15000);

    QCOMPARE(recorder.responses().at(0).response.code, status);
    QCOMPARE(recorder.responses().at(0).response.body, status == 200 ? QStringLiteral("secure") : QString());
    QCOMPARE(server.receivedCount(), status == 200 ? 1u : 0u);

    QStringList texts;
    QList<int> kinds;
    if (!reported.isEmpty()) {
        QCOMPARE(sslErrors.count(), 1);
        for (const QSslError &error : sslErrors.at(0).at(1).value<QList<QSslError>>()) {
            kinds.append(error.error());
            texts.append(error.errorString());
        }
    }
    QCOMPARE(kinds, reported);

    QStringList warnings;
    for (const int kind : forgiven)
        warnings.append(QStringLiteral("CorvaneClient ignore ssl error:") + texts.at(kinds.indexOf(kind)));
    QStringList errors;
    if (!reported.isEmpty() && verifyPeer == QLatin1String("0"))
        warnings.append(
            QStringLiteral("CorvaneClient ssl error recieved:%1, and ignore").arg(texts.join(';')));
    if (!reported.isEmpty() && verifyPeer == QLatin1String("1"))
        errors.append(QStringLiteral("CorvaneClient ssl error recieved:%1 for hash:%2")
                          .arg(texts.join(';'), testReplyKey()));
    QCOMPARE(log.texts(TavLogger::Severity::Warning), warnings);
    const QStringList sslErrorLines =
        log.texts(TavLogger::Severity::Error).filter(QStringLiteral("CorvaneClient ssl error"));
    QCOMPARE(sslErrorLines, errors);
}

void TestClientTls::clientCertificate_data()
{
    QTest::addColumn<bool>("certFile");
    QTest::addColumn<bool>("keyFile");
    QTest::addColumn<QString>("subject");

    QTest::addRow("both files") << true << true << "/CN=CorVane test device";
    QTest::addRow("key file absent") << true << false << "";
    QTest::addRow("certificate file absent") << false << true << "";
}

void TestClientTls::clientCertificate()
{
    QFETCH(bool, certFile);
    QFETCH(bool, keyFile);
    QFETCH(QString, subject);

    TestServer server(
        TlsIdentity{TestServer::certFile("leaf-chain.pem"), TestServer::certFile("leaf.key"), true});
    server.on("GET", "/who", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("you", "text/plain");
    });
    QVERIFY(server.start());
    DeviceRoot root;
    QVERIFY(root.putCert(QStringLiteral("root-ca.pem"), kMakerCas + QStringLiteral("root.pem")));
    if (certFile)
        QVERIFY(root.putCert(QStringLiteral("device.pem"), kCertPath));
    if (keyFile)
        QVERIFY(root.putCert(QStringLiteral("device.key"), kKeyPath));
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    config.set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("1"));
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server.url(), PROXY_HTTPS);

    client->sendReqest(makeMessage(4, 2, QStringLiteral("who")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 15000);
    QCOMPARE(recorder.responses().at(0).response.code, 200);
    QCOMPARE(QString::fromStdString(server.last().clientCertSubject), subject);
}

void TestClientTls::replySlots()
{
    // A reply that stays open, to hand to the slots.
    TestServer server;
    server.on("GET", "/slow", [&server](const httplib::Request &, httplib::Response &response) {
        server.waitForRelease(std::chrono::seconds(30));
        response.set_content("late", "text/plain");
    });
    QVERIFY(server.start());
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    const auto client = makeClient(server.url());
    LogCapture log;

    client->sendReqest(makeMessage(17, 2, QStringLiteral("slow")));
    TimerManager *timers = factory::getInstance<TimerManager>();
    QVERIFY(timers->isActive("crvn_client_17", TimerId(5)));
    QNetworkReply *reply = replyOf(*client, 17);
    QVERIFY(reply);

    client->onEncrypted(reply);
    QVERIFY(!timers->isActive("crvn_client_17", TimerId(5)));

    client->onEncrypted(nullptr);
    client->onSslErrors(nullptr, {});
    client->onAuth(reply, nullptr);
    QCOMPARE(log.texts(TavLogger::Severity::Error),
             QStringList({QStringLiteral("CorvaneClient::onEncrypted: but reply is nullptr"),
                          QStringLiteral("CorvaneClient recieve reply is nullptr")}));
    QVERIFY(log.qtMessages().contains(QStringLiteral("Corvane Client Authention error!")));
    QCOMPARE(client->inFlight().size(), 1u); // none of these ends the request
}

void TestClientTls::builtWhenFirstNeeded_data()
{
    QTest::addColumn<bool>("https");         // client and server
    QTest::addColumn<QString>("verifyPeer"); // "HttpVerifyPeer" set after the client is made
    QTest::addColumn<bool>("built");
    QTest::addColumn<int>("status");

    QTest::addRow("HTTP") << false << "" << false << 200;
    QTest::addRow("HTTP, verify switched on") << false << "1" << false << 200;
    QTest::addRow("HTTPS") << true << "" << true << 200;
    // The switch changed before the configuration existed still decides the handshake.
    QTest::addRow("HTTPS, verify switched on before the first request") << true << "1" << true << 0;
}

void TestClientTls::builtWhenFirstNeeded()
{
    QFETCH(bool, https);
    QFETCH(QString, verifyPeer);
    QFETCH(bool, built);
    QFETCH(int, status);

    std::unique_ptr<TestServer> server =
        https ? std::make_unique<TestServer>(TlsIdentity{TestServer::certFile("selfsigned.pem"),
                                                         TestServer::certFile("selfsigned.key")})
              : std::make_unique<TestServer>();
    server->on("GET", "/ping", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("pong", "text/plain");
    });
    QVERIFY(server->start());
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    config.set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("0"));
    ReplyRecorder recorder({testReplyKey()});
    const auto client = makeClient(server->url(), https ? PROXY_HTTPS : PROXY_HTTP);
    QVERIFY(!client->sslConfigBuilt());
    if (!verifyPeer.isEmpty())
        config.set(QStringLiteral("HttpVerifyPeer"), verifyPeer);
    QVERIFY(!client->sslConfigBuilt());

    client->sendReqest(makeMessage(4, 2, QStringLiteral("ping")));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 15000);
    QCOMPARE(recorder.responses().at(0).response.code, status);
    QCOMPARE(client->sslConfigBuilt(), built);
    if (built)
        QCOMPARE(client->currentSslConfig().peerVerifyMode(),
                 verifyPeer == QLatin1String("1") ? QSslSocket::VerifyPeer : QSslSocket::QueryPeer);
}

QTEST_GUILESS_MAIN(TestClientTls)
#include "tst_corvaneclient_tls.moc"
