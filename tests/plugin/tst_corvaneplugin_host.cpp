// The plug-in as a host runs it, through the embedding library: libCorVane.so.1 loaded by
// the plug-in manager, started,
// its client made by the proxy manager for the configured server, and every operation
// carried from the request message to the response record against a local HTTPS server.

#include "configscope.h"
#include "devicepaths.h"
#include "deviceroot.h"
#include "pluginhost.h"
#include "replyrecorder.h"
#include "testserver.h"

#include "configmgr.h"
#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "pluginmanager.h"
#include "proxymanager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

using namespace corvanetest;

namespace {

// The path prefix every operation's request target starts with. The user part matches the
// configured Account1OvqUser.
const QString kUserPath = QStringLiteral("/ovq-actions/v2.0/user/alice/");

// The key under which a request message for this event and operation is sent. Its response record
// comes back under the same key with "rsp" in front.
QString requestKey(int event, int operation)
{
    // The event and operation arrive as plain ints so that the data table can list them as
    // numbers.
    return QString::fromStdString(
        NetWorkRequest::genHash(SERVER_TYPE_CRVN, ReqEvent(event), Operation(operation)));
}

} // namespace

// The slots run in order and share one client. startMakesConfiguredClient starts the plug-in, the
// next slots send requests through the client it made, and stopDropsClient stops the host at the
// end.
class TestPluginHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startMakesConfiguredClient();
    void everyOperation_data();
    void everyOperation();
    void failureAndCancelThroughPlugin();
    void stopDropsClient();

private:
    // The proxy the proxy manager made for the device, when it is a CorvaneClient.
    Proxy *client() const;
    // Sends one request message as a requester would and waits for its response record.
    void request(int event, int operation, const QJsonObject &json, quint32 seq, NetWorkResponse *response);

    // The device tree root under which the request configuration, certificates and key are placed.
    DeviceRoot m_root;
    // A local HTTPS server with a leaf certificate chain and key. Its one handler, set in
    // initTestCase, reads m_status and m_slow on every request.
    TestServer m_server{
        TlsIdentity{TestServer::certFile("leaf-chain.pem"), TestServer::certFile("leaf.key"), true}};
    // Kept in a unique_ptr so that cleanupTestCase can release it after the host has stopped and
    // the recorder is gone.
    std::unique_ptr<ConfigScope> m_config;
    std::unique_ptr<ReplyRecorder> m_recorder;
    PluginHost m_host;
    // The status the server answers with. It is atomic because the server handler reads it while
    // the test thread writes it.
    std::atomic<int> m_status{200};
    // While this is set, the handler waits in waitForRelease, with a 30 s limit, before answering.
    // This keeps a request in flight long enough to cancel it.
    std::atomic<bool> m_slow{false};
};

void TestPluginHost::initTestCase()
{
    qRegisterMetaType<ProxyDevice>("ProxyDevice");
    qRegisterMetaType<ProxyType>("ProxyType");

    // The device tree: request configuration, device certificate and key, trusted root.
    QVERIFY(m_root.isValid());
    // The shipped request configuration goes under the device root before the plug-in is loaded.
    QVERIFY(m_root.putShippedRequestConfig());
    QVERIFY(m_root.putCert(QStringLiteral("device.pem"), QLatin1String(DevicePaths::kDeviceCert)));
    QVERIFY(m_root.putCert(QStringLiteral("device.key"), QLatin1String(DevicePaths::kDeviceKey)));
    // root-ca.pem is filled from root.pem under DevicePaths::kMakerCaDir. The client checks the
    // server's peer against it.
    QVERIFY(m_root.putCert(QStringLiteral("root-ca.pem"),
                           QLatin1String(DevicePaths::kMakerCaDir) + QStringLiteral("root.pem")));

    // A single handler for every path. It answers with the current m_status and the body
    // "answer:<method> <path>"; everyOperation rebuilds that body from its data row.
    m_server.onAny(".*", [this](const httplib::Request &request, httplib::Response &response) {
        if (m_slow)
            m_server.waitForRelease(std::chrono::seconds(30));
        response.status = m_status;
        response.set_content("answer:" + request.method + " " + request.path, "text/plain");
    });
    QVERIFY(m_server.start());

    m_config = std::make_unique<ConfigScope>();
    // Settings for a running client: the address and port of the local server, peer verification,
    // a User-Agent template with its model and MAC sources, and account 1's user, authentication
    // method and password.
    const QMap<QString, QString> settings{
        {QStringLiteral("PlatformMode"), QStringLiteral("2")},
        {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
        {QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("CvOvqServerPort"), QString::number(m_server.port())},
        {QStringLiteral("CvOvqServerType"), QStringLiteral("1")},
        {QStringLiteral("HttpVerifyPeer"), QStringLiteral("1")},
        {QStringLiteral("DeviceNetworkHttpCustomUserAgent"), QStringLiteral("Desk/$model ($mac)")},
        {QStringLiteral("CurrentPhoneModel"), QStringLiteral("T1")},
        {QStringLiteral("CurrentEnetcfgMacaddr"), QStringLiteral("AA:BB:CC:00:11:22")},
        {QStringLiteral("Account1OvqUser"), QStringLiteral("alice")},
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqPwd"), QStringLiteral("pw")},
    };
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        m_config->set(it.key(), it.value());

    QString error;
    QVERIFY2(PluginHost::load(QStringLiteral(CORVANE_PLUGIN_PATH), &error), qPrintable(error));
    // The recorder collects response records from here on. request() counts them to spot each new
    // one.
    m_recorder = std::make_unique<ReplyRecorder>();
}

void TestPluginHost::cleanupTestCase()
{
    // Stops the host before its clients are dropped, then releases the recorder and the settings,
    // in the reverse order of setup.
    m_host.stop();
    m_host.dropClients();
    m_recorder.reset();
    m_config.reset();
}

// Returns null unless the device's proxy exists and its meta-object class name is CorvaneClient,
// so a plain Proxy does not pass. The raw pointer stays usable only while the proxy manager keeps
// the proxy.
Proxy *TestPluginHost::client() const
{
    const std::shared_ptr<Proxy> proxy = factory::getInstance<ProxyManager>()->proxy(PROXY_DEVICE_CRVN);
    if (!proxy || qstrcmp(proxy->metaObject()->className(), "CorvaneClient") != 0)
        return nullptr;
    return proxy.get();
}

void TestPluginHost::startMakesConfiguredClient()
{
    QSignalSpy created(factory::getInstance<ProxyManager>(), &ProxyManager::proxyCreated);
    // The host's start reports ClientMade, and exactly one proxyCreated is emitted for it.
    QCOMPARE(m_host.start(), PluginHost::StartOutcome::ClientMade);
    QCOMPARE(created.count(), 1);

    QVERIFY(client());
    const QString serverUrl = QStringLiteral("https://127.0.0.1:%1").arg(m_server.port());
    // The second signal argument is the server URL, https with the local server's port, built from
    // the configured address and port.
    QCOMPARE(created.at(0).at(1).toString(), serverUrl);
    QCOMPARE(client()->baseUrl, serverUrl);

    // Both translators are in place.
    const auto &requests = factory::getInstance<HttpReqHandler>()->requestTable;
    const auto &responses = factory::getInstance<HttpRspHandler>()->responseTable;
    // There are 17 request entries and 16 response entries: every request key except CrvnCancel
    // must have a response entry under "rsp" plus the same key.
    QCOMPARE(requests.size(), 17u);
    QCOMPARE(responses.size(), 16u);
    QVERIFY(requests.count("CrvnCancel"));
    for (const auto &entry : requests) {
        if (entry.first != "CrvnCancel")
            QVERIFY2(responses.count("rsp" + entry.first), entry.first.c_str());
    }

    // The composed User-Agent goes out; as an HTTPS client it verifies the peer against the
    // authority and presents the device certificate, both read from under the root prefix.
    NetWorkResponse response;
    // Sends the calls list request (event 19, operation 0) as a probe so that the server's view of
    // the headers and certificate can be checked.
    request(19, 0, {{QStringLiteral("accountIndex"), QStringLiteral("1")}}, 99, &response);
    QCOMPARE(response.code, 200);
    const ReceivedRequest received = m_server.last();
    // The template "Desk/$model ($mac)" gets CurrentPhoneModel and the MAC in lower case without
    // colons, so "AA:BB:CC:00:11:22" becomes "aabbcc001122".
    QCOMPARE(received.header("User-Agent"), std::string("Desk/T1 (aabbcc001122)"));
    // The server saw the device certificate's subject, which shows the client presented that
    // certificate.
    QCOMPARE(received.clientCertSubject, std::string("/CN=CorVane test device"));
}

// Sends through the host and waits up to 15 s for exactly one new record under "rsp" plus the
// request key. A failed QVERIFY or QCOMPARE here returns only from this helper, so callers have to
// check QTest::currentTestFailed.
void TestPluginHost::request(int event, int operation, const QJsonObject &json, quint32 seq,
                             NetWorkResponse *response)
{
    // Counted before the send so that exactly one new record is awaited.
    const int before = m_recorder->count();
    QVERIFY(m_host.send(requestKey(event, operation).toStdString(), json, seq));
    // If a reply never comes, this fails after the timeout instead of reading an older record.
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), before + 1, 15000);
    const ReplyRecorder::Response last = m_recorder->responses().last();
    QCOMPARE(last.key, QStringLiteral("rsp") + requestKey(event, operation));
    *response = last.response;
}

void TestPluginHost::everyOperation_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("method");
    // Relative to kUserPath. It includes the query string that the server has to receive.
    QTest::addColumn<QString>("target"); // after ".../user/alice/"

    // The get adds sortColumn=time, which the JSON does not carry.
    QTest::addRow("call logs: get") << 4 << 0 << QByteArray(R"({"type":"placed"})") << "GET"
                                    << "directories/CallLogs?sortColumn=time&type=placed";
    // The query lists id before type, in the opposite order to the JSON text.
    QTest::addRow("call logs: delete") << 4 << 1 << QByteArray(R"({"type":"missed","id":"7"})") << "DELETE"
                                       << "directories/CallLogs?id=7&type=missed";
    QTest::addRow("personal: get") << 5 << 0 << QByteArray(R"({"name":"Bo"})") << "GET"
                                   << "directories/Personal?name=Bo";
    // The only POST row. Its fields go into an XML body instead of a query, which everyOperation
    // checks.
    QTest::addRow("personal: add") << 5 << 2 << QByteArray(R"({"name":"Bo","number":"100"})") << "POST"
                                   << "directories/Personal";
    QTest::addRow("personal: delete") << 5 << 1 << QByteArray(R"({"name":"Bo","number":"100"})") << "DELETE"
                                      << "directories/Personal?name=Bo&number=100";
    QTest::addRow("enterprise: get") << 8 << 0 << QByteArray(R"({"name":"Al"})") << "GET"
                                     << "directories/Enterprise?name=Al";
    QTest::addRow("group common: get") << 17 << 0 << QByteArray(R"({"name":"Al"})") << "GET"
                                       << "directories/GroupCommon?name=Al";
    QTest::addRow("custom: get") << 18 << 0 << QByteArray(R"({"name":"Al"})") << "GET"
                                 << "directories/CustomContact?name=Al";
    QTest::addRow("voice messages: summary") << 3 << 8 << QByteArray("{}") << "GET"
                                             << "voicemessaging/summary";
    // Operation 4 with an id targets that one message. Without an id, the next row marks all
    // messages.
    QTest::addRow("voice messages: mark one read") << 3 << 4 << QByteArray(R"({"id":"m1"})") << "PUT"
                                                   << "voicemessaging/messages/m1/markAsRead";
    QTest::addRow("voice messages: mark all read") << 3 << 4 << QByteArray("{}") << "PUT"
                                                   << "voicemessaging/markAllAsRead";
    QTest::addRow("voice messages: mark one unread") << 3 << 5 << QByteArray(R"({"id":"m1"})") << "PUT"
                                                     << "voicemessaging/messages/m1/markAsUnread";
    QTest::addRow("voice messages: mark all unread") << 3 << 5 << QByteArray("{}") << "PUT"
                                                     << "voicemessaging/markAllAsUnread";
    QTest::addRow("voice messages: list") << 3 << 0 << QByteArray("{}") << "GET"
                                          << "voicemessaging/messages";
    QTest::addRow("voice messages: delete") << 3 << 1 << QByteArray(R"({"id":"m1"})") << "DELETE"
                                            << "voicemessaging/messages/m1";
    QTest::addRow("calls: list") << 19 << 0 << QByteArray("{}") << "GET"
                                 << "calls";
    QTest::addRow("calls: park") << 19 << 11 << QByteArray(R"({"id":"c1"})") << "PUT"
                                 << "calls/c1/park";
    QTest::addRow("calls: retrieve") << 19 << 12 << QByteArray(R"({"id":"c1"})") << "PUT"
                                     << "calls/c1/retrieve";
}

void TestPluginHost::everyOperation()
{
    QFETCH(int, event);
    QFETCH(int, operation);
    QFETCH(QByteArray, json);
    QFETCH(QString, method);
    QFETCH(QString, target);
    QVERIFY(client());

    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.insert(QStringLiteral("accountIndex"), QStringLiteral("1"));
    // Static so that each data row sends a larger seq, 101 for the first row. The record must echo
    // it back.
    static quint32 seq = 100;
    ++seq;
    NetWorkResponse response;
    request(event, operation, object, seq, &response);
    // The helper failed, so there may be no new request on the server to inspect.
    if (QTest::currentTestFailed())
        return;

    const ReceivedRequest received = m_server.last();
    // The body built by the handler uses the path without its query. For example,
    // "directories/CallLogs?id=7&type=missed" gives kUserPath + "directories/CallLogs".
    const QString path = kUserPath + target.section(QLatin1Char('?'), 0, 0);
    QCOMPARE(QString::fromStdString(received.method), method);
    QCOMPARE(QString::fromStdString(received.target), kUserPath + target);
    // Basic authentication built from Account1OvqUser and Account1OvqPwd: "alice:pw" encoded in
    // Base64.
    QCOMPARE(received.header("Authorization"), "Basic " + QByteArray("alice:pw").toBase64().toStdString());
    QCOMPARE(received.header("User-Agent"), std::string("Desk/T1 (aabbcc001122)"));
    QCOMPARE(received.clientCertSubject, std::string("/CN=CorVane test device"));
    // Only the POST row sends a body. It must be UTF-8 XML holding the name from the JSON.
    if (method == QLatin1String("POST")) {
        QCOMPARE(received.header("Content-Type"), std::string("application/xml; charset=UTF-8"));
        QVERIFY(QString::fromStdString(received.body).contains(QStringLiteral("<name>Bo</name>")));
    }

    // The record carries the seq that the request message sent.
    QCOMPARE(response.seq, seq);
    QCOMPARE(response.code, 200);
    QCOMPARE(response.body, QStringLiteral("answer:%1 %2").arg(method, path));
    QCOMPARE(response.kind, 2);
    QVERIFY(response.valid);
}

void TestPluginHost::failureAndCancelThroughPlugin()
{
    QVERIFY(client());
    const QJsonObject account{{QStringLiteral("accountIndex"), QStringLiteral("1")}};

    // A non-200 status comes back in the record as it is, with the server's body.
    m_status = 404;
    NetWorkResponse response;
    request(19, 0, account, 300, &response);
    // Reset before the checks, so that a failed compare does not leave 404 for the rest of the
    // run.
    m_status = 200;
    QCOMPARE(response.code, 404);
    QCOMPARE(response.body, QStringLiteral("answer:GET %1calls").arg(kUserPath));

    // A cancel message for a running request: one answer, status 4.
    m_slow = true;
    const int before = m_recorder->count();
    // The request is cancelled only after the server has received it, so the cancel hits a request
    // that m_slow is holding in flight.
    const std::size_t served = m_server.receivedCount();
    QVERIFY(m_host.send(requestKey(19, 0).toStdString(), account, 301u));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.receivedCount(), served + 1, 15000);
    // The cancel names the request by the seq it was sent with.
    QVERIFY(m_host.cancel(301u));
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), before + 1, 15000);
    m_slow = false;
    const NetWorkResponse cancelled = m_recorder->responses().last().response;
    QCOMPARE(cancelled.seq, 301u);
    // The cancelled request gets a single record with code 4 and an empty body.
    QCOMPARE(cancelled.code, 4);
    QCOMPARE(cancelled.body, QString());
    QTest::qWait(200);
    // Even after 200 ms no second record has appeared for the cancelled request.
    QCOMPARE(m_recorder->count(), before + 1);
}

void TestPluginHost::stopDropsClient()
{
    // This slot runs last: it ends the client that the earlier slots used.
    Proxy *corvane = client();
    QVERIFY(corvane);
    QSignalSpy destroyed(corvane, &QObject::destroyed);
    // The host's stop must destroy the client before it returns, and the proxy manager must no
    // longer hold a proxy for the device.
    m_host.stop();
    QCOMPARE(destroyed.count(), 1);
    QVERIFY(!factory::getInstance<ProxyManager>()->proxy(PROXY_DEVICE_CRVN));
}

QTEST_GUILESS_MAIN(TestPluginHost)
#include "tst_corvaneplugin_host.moc"
