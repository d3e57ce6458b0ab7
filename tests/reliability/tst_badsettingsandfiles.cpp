// Bad settings and bad device files: every configuration key the plug-in reads, given an
// empty, non-numeric, negative, huge or non-UTF-8 value; a missing, empty, truncated,
// non-JSON or wrongly-typed request-configuration file; unreadable or garbage
// certificate, key and CA files. Nothing crashes or hangs, every request gets one answer,
// and where a request cannot be served there is an error line and a refusal.

#include "embeddedplugin.h"
#include "loopwatch.h"
#include "operationcases.h"

#include "deviceroot.h"
#include "logcapture.h"
#include "testserver.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace corvanetest;
using corvanetest::LogCapture;
using corvanetest::TestServer;

namespace {

const QString kRequestCfg = QLatin1String(DevicePaths::kRequestConfig);
const QString kNoClient = QStringLiteral("no client");

// The kinds of bad value, in the order of the expectation lists below.
const QStringList kKinds = {QStringLiteral("empty"),       QStringLiteral("non-numeric"),
                            QStringLiteral("negative"),    QStringLiteral("huge"),
                            QStringLiteral("huge number"), QStringLiteral("non-UTF-8")};

QString badValue(int kind)
{
    switch (kind) {
    case 0:
        return QString();
    case 1:
        return QStringLiteral("abc\r\nX-Injected: 1");
    case 2:
        return QStringLiteral("-5");
    case 3:
        return QString(4000, QLatin1Char('9'));
    case 4:
        return QStringLiteral("2147483647");
    default:
        // What the host's UTF-8 boundary makes of bytes that are not UTF-8.
        return QString::fromUtf8("\xff\xfe\xc3\x28\xa0\xa1");
    }
}

// Writes `content` at a device path under the root, replacing what is there.
bool writeDeviceFile(const QString &devicePath, const QByteArray &content)
{
    const QString target = DevicePaths::resolve(devicePath);
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (QFileInfo(target).isDir())
        QDir(target).removeRecursively();
    QFile::remove(target);
    QFile out(target);
    return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
}

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(CORVANE_TEST_CERTS_DIR "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray shippedRequestCfg()
{
    QFile file(QStringLiteral(CORVANE_SOURCE_DIR "/device") + kRequestCfg);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file replaced by a folder: it exists, but cannot be opened as a file.
bool makeUnreadable(const QString &devicePath)
{
    const QString target = DevicePaths::resolve(devicePath);
    QFile::remove(target);
    return QDir().mkpath(target);
}

} // namespace

class TestBadSettingsAndFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // First: the request configuration is read when the first client is made.
    void requestConfigurationFile();
    void badSetting_data();
    void badSetting();
    void tlsFiles_data();
    void tlsFiles();

private:
    // Starts the plug-in afresh with the base settings and `extra`; the client or null.
    Proxy *restart(const QMap<QString, QString> &extra);
    // Sends one request and returns its one answer's status, or -1 when none came.
    int exchange(const std::string &key, QJsonObject members);

    corvanetest::DeviceRoot m_root;
    TestServer m_server;
    TestServer m_https{corvanetest::TlsIdentity{TestServer::certFile("leaf-chain.pem"),
                                                TestServer::certFile("leaf.key"), true}};
    std::unique_ptr<EmbeddedPlugin> m_host;
    QMap<QString, QString> m_base;
    quint32 m_seq = 0;
};

void TestBadSettingsAndFiles::initTestCase()
{
    QVERIFY(m_root.isValid());
    const auto answer = [](const httplib::Request &, httplib::Response &response) {
        // Slow enough that a zero time-out always runs out first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        response.set_content("fine", "text/plain");
    };
    m_server.onAny(".*", answer);
    m_https.onAny(".*", answer);
    QVERIFY(m_server.start());
    QVERIFY(m_https.start());
    QString error;
    QVERIFY2(EmbeddedPlugin::load(&error), qPrintable(error));
    m_host = std::make_unique<EmbeddedPlugin>();
    m_base = EmbeddedPlugin::serverSettings(
        m_server.port(), {
                             {QStringLiteral("SIPGroup1AuthenticationName"), QStringLiteral("1001")},
                             {QStringLiteral("SIPGroup1AuthenticationPassword"), QStringLiteral("sip")},
                             {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("10")},
                             {QStringLiteral("PrivacyCvOvqServerVersion"), QStringLiteral("v2")},
                             {QStringLiteral("HttpVerifyPeer"), QStringLiteral("0")},
                             {QStringLiteral("DeviceSecurityHostnameVerifyEnable"), QStringLiteral("0")},
                             {QStringLiteral("DeviceNetworkConnectExpiredTime"), QStringLiteral("5")},
                             {QStringLiteral("DeviceNetworkHttpCustomUserAgent"),
                              QStringLiteral("Desk/$model $build $version ($mac; $sn)")},
                             {QStringLiteral("CurrentPhoneModel"), QStringLiteral("T1")},
                             {QStringLiteral("CurrentSoftwareBuild"), QStringLiteral("b1")},
                             {QStringLiteral("CurrentSoftwareVersion"), QStringLiteral("1.0")},
                             {QStringLiteral("CurrentEnetcfgMacaddr"), QStringLiteral("AA:BB:CC:00:11:22")},
                             {QStringLiteral("CurrentFabSerialNumber"), QStringLiteral("SN1")},
                             {QStringLiteral("CvOvqPersonalNamespace"), QStringLiteral("urn:x")},
                         });
}

void TestBadSettingsAndFiles::cleanupTestCase()
{
    m_host.reset();
}

Proxy *TestBadSettingsAndFiles::restart(const QMap<QString, QString> &extra)
{
    m_host->stop();
    QMap<QString, QString> settings = m_base;
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        settings.insert(it.key(), it.value());
    m_host->set(settings);
    return m_host->start();
}

int TestBadSettingsAndFiles::exchange(const std::string &key, QJsonObject members)
{
    const quint32 seq = ++m_seq;
    if (!members.contains(QLatin1String("accountIndex")))
        members.insert(QStringLiteral("accountIndex"), QStringLiteral("1"));
    if (!m_host->send(key, members, seq))
        return -1;
    QDeadlineTimer deadline(20000);
    while (m_host->answers(seq) == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A second answer would come right behind the first.
    runFor(50);
    if (m_host->answers(seq) != 1)
        return -1 - m_host->answers(seq);
    return m_host->last(seq).code;
}

void TestBadSettingsAndFiles::requestConfigurationFile()
{
    const std::string key = requestKey(REQ_EVENT_CALLS, OPERATION_GET);
    LogCapture log(3);
    const QString loadError = QStringLiteral("HttpHelperCommon::load: request configuration");

    // Missing when the first client brings the translator up: nothing can be built, every
    // request is refused.
    QFile::remove(DevicePaths::resolve(kRequestCfg));
    QVERIFY(restart({}));
    QCOMPARE(log.count(TavLogger::Severity::Error, loadError), 1);
    QCOMPARE(exchange(key, {}), 500);

    const QByteArray shipped = shippedRequestCfg();
    const QList<QPair<QString, QByteArray>> bad = {
        {QStringLiteral("empty"), QByteArray()},
        {QStringLiteral("truncated"), shipped.left(shipped.size() / 2)},
        {QStringLiteral("not JSON"), QByteArrayLiteral("getCalls = GET /calls\n")},
        {QStringLiteral("an array"), QByteArrayLiteral("[{\"getCalls\": {\"method\": \"GET\"}}]")},
        {QStringLiteral("entry not an object"), QByteArrayLiteral("{\"getCalls\": \"GET /calls\"}")},
        {QStringLiteral("url not a string"),
         QByteArrayLiteral("{\"getCalls\": {\"method\": \"GET\", \"url\": 7}}")},
        {QStringLiteral("query not an object"),
         QByteArrayLiteral("{\"getCalls\": {\"method\": \"GET\", \"url\": \"/c\", \"query\": [1]}}")},
    };
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    // Still nothing loaded: each bad file is reported and requests stay refused.
    for (const auto &file : bad) {
        log.clear();
        QVERIFY(writeDeviceFile(kRequestCfg, file.second));
        config->requestFileLoad({QStringLiteral("DeviceCrvnRequestCfg")});
        QVERIFY2(log.count(TavLogger::Severity::Error, loadError) == 1, qPrintable(file.first));
        QVERIFY2(exchange(key, {}) == 500, qPrintable(file.first));
    }
    // A good file, then every bad one again: the good content stays in use.
    QVERIFY(writeDeviceFile(kRequestCfg, shipped));
    config->requestFileLoad({QStringLiteral("DeviceCrvnRequestCfg")});
    QCOMPARE(exchange(key, {}), 200);
    for (const auto &file : bad) {
        log.clear();
        QVERIFY(writeDeviceFile(kRequestCfg, file.second));
        config->requestFileLoad({QStringLiteral("DeviceCrvnRequestCfg")});
        QVERIFY2(log.count(TavLogger::Severity::Error, loadError) == 1, qPrintable(file.first));
        QVERIFY2(exchange(key, {}) == 200, qPrintable(file.first));
    }
    QVERIFY(writeDeviceFile(kRequestCfg, shipped));
    config->requestFileLoad({QStringLiteral("DeviceCrvnRequestCfg")});
}

void TestBadSettingsAndFiles::badSetting_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("extraKey"); // another setting the case needs
    QTest::addColumn<QString>("extraValue");
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("expected");  // a status, or "no client"
    QTest::addColumn<QString>("errorLine"); // the start of an error line that must appear

    struct Key
    {
        QString key;
        // By kind: empty, non-numeric, negative, huge, huge number, non-UTF-8.
        QStringList expected;
        QString extraKey = QString();
        QString extraValue = QString();
        int event = REQ_EVENT_CALLS;
        int operation = OPERATION_GET;
    };
    const QString refused = QStringLiteral("500");
    const QString ok = QStringLiteral("200");
    const QString none = kNoClient;
    const QString failed = QStringLiteral("0");
    const QString timedOut = QStringLiteral("4");
    const QList<Key> keys = {
        // An unusable server address or port: the URL cannot be parsed (refused) or nothing
        // listens there (0); values that name a host are left out: resolving them would leave
        // the machine.
        {QStringLiteral("CvOvqServerAddress"), {none, refused, QString(), QString(), QString(), refused}},
        // An empty port is 80 (nothing listens there); any other text than a whole number
        // from 1 to 65535 gives no server URL, so no client.
        {QStringLiteral("CvOvqServerPort"), {failed, none, none, none, none, none}},
        {QStringLiteral("CvOvqServerType"), {ok, ok, ok, ok, QString(), ok}},
        {QStringLiteral("PlatformMode"), {none, none, none, none, none, none}},
        // Any text but "", "0" and "false" is true.
        {QStringLiteral("CvOvqEnable"), {none, ok, ok, ok, ok, ok}},
        // The user is a path segment; the test server has no route for one with a line break.
        {QStringLiteral("Account1OvqUser"), {failed, QStringLiteral("404"), ok, ok, ok, ok}},
        // Non-numeric reads as 0: the SIP-credential method, here without a SIP name.
        {QStringLiteral("Account1OvqAuthMethod"),
         {refused, refused, ok, refused, ok, refused},
         QStringLiteral("SIPGroup1AuthenticationName"),
         QString()},
        {QStringLiteral("Account1OvqPwd"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("SIPGroup1AuthenticationName"),
         {refused, ok, ok, ok, ok, ok},
         QStringLiteral("Account1OvqAuthMethod"),
         QStringLiteral("0")},
        {QStringLiteral("SIPGroup1AuthenticationPassword"),
         {ok, ok, ok, ok, ok, ok},
         QStringLiteral("Account1OvqAuthMethod"),
         QStringLiteral("0")},
        // A time-out that does not read as a positive number runs out at once.
        {QStringLiteral("PrivacyNetworkExpiredTime"), {timedOut, timedOut, timedOut, timedOut, ok, timedOut}},
        {QStringLiteral("PrivacyCvOvqServerVersion"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("HttpVerifyPeer"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("DeviceSecurityHostnameVerifyEnable"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("DeviceNetworkConnectExpiredTime"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("DeviceNetworkHttpCustomUserAgent"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("CurrentPhoneModel"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("CurrentSoftwareBuild"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("CurrentSoftwareVersion"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("CurrentEnetcfgMacaddr"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("CurrentFabSerialNumber"), {ok, ok, ok, ok, ok, ok}},
        {QStringLiteral("CvOvqPersonalNamespace"),
         {ok, ok, ok, ok, ok, ok},
         QString(),
         QString(),
         REQ_EVENT_PERSONAL_DIRECTORY,
         OPERATION_ADD},
    };
    for (const Key &key : keys) {
        for (int kind = 0; kind < kKinds.size(); ++kind) {
            const QString expected = key.expected.value(kind);
            if (expected.isNull())
                continue;
            QString errorLine;
            if (expected == refused && key.key == QLatin1String("CvOvqServerAddress"))
                errorLine = QStringLiteral("URL is not valid");
            else if (expected == refused && key.key.contains(QLatin1String("Port")))
                errorLine = QStringLiteral("URL is not valid");
            else if (expected == refused)
                errorLine = QStringLiteral("do not send");
            else if (expected == failed && key.key == QLatin1String("Account1OvqUser"))
                errorLine = QStringLiteral("OnMsgCrvnGeneralReq: accountIndex is incorrect");
            else if (expected == failed)
                errorLine = QStringLiteral("CorvaneClient::onReply: recieve error");
            else if (expected == timedOut)
                errorLine = QStringLiteral("CorvaneClient::onReply: request canceled");
            QTest::addRow("%s %s", qPrintable(key.key), qPrintable(kKinds[kind]))
                << key.key << badValue(kind) << key.extraKey << key.extraValue << key.event << key.operation
                << expected << errorLine;
        }
    }
}

void TestBadSettingsAndFiles::badSetting()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, extraKey);
    QFETCH(QString, extraValue);
    QFETCH(int, event);
    QFETCH(int, operation);
    QFETCH(QString, expected);
    QFETCH(QString, errorLine);

    LogCapture log(4);
    m_server.clearReceived();
    QMap<QString, QString> extra{{key, value}};
    if (!extraKey.isEmpty())
        extra.insert(extraKey, extraValue);
    Proxy *client = restart(extra);
    if (expected == kNoClient) {
        QVERIFY(!client);
        QVERIFY(log.all().filter(QStringLiteral("no proxy for device")).size() == 1);
        return;
    }
    QVERIFY(client);
    const int status = exchange(
        requestKey(ReqEvent(event), Operation(operation)),
        {{QStringLiteral("name"), QStringLiteral("Bo")}, {QStringLiteral("number"), QStringLiteral("1")}});
    QCOMPARE(QString::number(status), expected);
    if (!errorLine.isEmpty())
        QVERIFY2(!log.texts(TavLogger::Severity::Error).filter(errorLine).isEmpty(),
                 qPrintable(log.texts(TavLogger::Severity::Error).join(QLatin1Char('\n'))));
    // A setting never adds a header line of its own.
    for (const auto &received : m_server.received())
        QVERIFY(!received.hasHeader("X-Injected"));
}

void TestBadSettingsAndFiles::tlsFiles_data()
{
    QTest::addColumn<QString>("cert"); // "good", "garbage", "unreadable", "missing"
    QTest::addColumn<QString>("key");  // the same
    QTest::addColumn<QString>("ca");   // the same
    QTest::addColumn<bool>("verifyPeer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("presented");    // the server saw the device certificate
    QTest::addColumn<QString>("errorLine"); // the start of an error line that must appear

    const QString good = QStringLiteral("good");
    const QString garbage = QStringLiteral("garbage");
    const QString unreadable = QStringLiteral("unreadable");
    const QString missing = QStringLiteral("missing");
    const QString sslError = QStringLiteral("CorvaneClient ssl error recieved");
    const QString replyError = QStringLiteral("CorvaneClient::onReply: recieve error");
    QTest::addRow("all good") << good << good << good << true << 200 << true << QString();
    QTest::addRow("certificate garbage") << garbage << good << good << true << 200 << false << QString();
    QTest::addRow("certificate unreadable")
        << unreadable << good << good << true << 200 << false << QString();
    // The certificate is presented with the null key read from the file: no handshake.
    QTest::addRow("key garbage") << good << garbage << good << true << 0 << false << replyError;
    QTest::addRow("key unreadable") << good << unreadable << good << true << 200 << false << QString();
    QTest::addRow("key missing") << good << missing << good << true << 200 << false << QString();
    QTest::addRow("CA garbage, verify on") << good << good << garbage << true << 0 << false << sslError;
    QTest::addRow("CA unreadable, verify on") << good << good << unreadable << true << 0 << false << sslError;
    QTest::addRow("CA garbage, verify off") << good << good << garbage << false << 200 << true << QString();
    QTest::addRow("everything garbage, verify off")
        << garbage << garbage << garbage << false << 200 << false << QString();
}

void TestBadSettingsAndFiles::tlsFiles()
{
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QString, ca);
    QFETCH(bool, verifyPeer);
    QFETCH(int, status);
    QFETCH(bool, presented);
    QFETCH(QString, errorLine);

    const QString caFile = QLatin1String(DevicePaths::kMakerCaDir) + QStringLiteral("root.pem");
    const auto place = [](const QString &how, const QString &devicePath, const QString &fixtureName) {
        if (how == QLatin1String("good"))
            return writeDeviceFile(devicePath, fixture(fixtureName));
        if (how == QLatin1String("garbage"))
            return writeDeviceFile(devicePath,
                                   QByteArrayLiteral("-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                                                     "-----END CERTIFICATE-----\n\x01\x02"));
        if (how == QLatin1String("unreadable"))
            return makeUnreadable(devicePath);
        QFile::remove(DevicePaths::resolve(devicePath));
        return true;
    };
    QVERIFY(place(cert, QLatin1String(DevicePaths::kDeviceCert), QStringLiteral("device.pem")));
    QVERIFY(place(key, QLatin1String(DevicePaths::kDeviceKey), QStringLiteral("device.key")));
    QVERIFY(place(ca, caFile, QStringLiteral("root-ca.pem")));

    LogCapture log(3);
    m_https.clearReceived();
    QVERIFY(restart(
        {{QStringLiteral("CvOvqServerType"), QStringLiteral("1")},
         {QStringLiteral("CvOvqServerPort"), QString::number(m_https.port())},
         {QStringLiteral("HttpVerifyPeer"), verifyPeer ? QStringLiteral("1") : QStringLiteral("0")}}));
    QCOMPARE(exchange(requestKey(REQ_EVENT_CALLS, OPERATION_GET), {}), status);
    if (!errorLine.isEmpty())
        QVERIFY2(!log.texts(TavLogger::Severity::Error).filter(errorLine).isEmpty(),
                 qPrintable(log.texts(TavLogger::Severity::Error).join(QLatin1Char('\n'))));
    if (status != 0) {
        QCOMPARE(m_https.receivedCount(), std::size_t(1));
        QCOMPARE(!m_https.last().clientCertSubject.empty(), presented);
    }
}

QTEST_GUILESS_MAIN(TestBadSettingsAndFiles)
#include "tst_badsettingsandfiles.moc"
