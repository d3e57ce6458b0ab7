// CorvaneClient transport against local servers: what the server receives, what the
// requester receives, refusals, secrets in logs, and redirects.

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

#include <QHttpPart>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QtTest>

using namespace corvanetest;

namespace {

const QString kAbsent = QStringLiteral("<absent>");
const std::string kBoundary = "---------------------------boundaryZZ3541311";

std::map<QString, QString> pairs(const QStringList &items, QChar separator)
{
    std::map<QString, QString> result;
    for (const QString &item : items) {
        const int at = item.indexOf(separator);
        result[item.left(at).trimmed()] = item.mid(at + 1).trimmed();
    }
    return result;
}

QHttpPart textPart(const QByteArray &name, const QByteArray &content)
{
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
    part.setBody(content);
    return part;
}

std::string base64(const QString &text)
{
    return text.toUtf8().toBase64().toStdString();
}

void echo(const httplib::Request &request, httplib::Response &response)
{
    response.set_content("echo:" + request.method + " " + request.path, "text/plain");
}

} // namespace

class TestClientTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase() { factory::getInstance<ProxyManager>()->clear(); }

    void serverReceives_data();
    void serverReceives();
    void authorization_data();
    void authorization();
    void headerNamesAndValues_data();
    void headerNamesAndValues();
    void userAgent_data();
    void userAgent();
    void requesterReceives_data();
    void requesterReceives();
    void refusedConnection();
    void unsendable_data();
    void unsendable();
    void secretsStayOutOfLogs();
    void sameSequenceNumberTwice();

    void redirectFollowed_data();
    void redirectFollowed();
    void redirectToOtherServer();
    void otherOriginChainEnds_data();
    void otherOriginChainEnds();
    void redirectToHttps();
    void redirectNotFollowed_data();
    void redirectNotFollowed();
    void redirectOfMultipart();

private:
    // Sends `msg` and waits for its one reply message.
    void exchange(CorvaneClient &client, const HttpMessage &msg, NetWorkResponse *response);

    std::unique_ptr<ConfigScope> m_config;
    std::unique_ptr<ReplyRecorder> m_recorder;
};

void TestClientTransport::initTestCase()
{
    // The first client brings the translators up.
    makeClient(QStringLiteral("http://127.0.0.1:1"));
}

void TestClientTransport::init()
{
    m_config = std::make_unique<ConfigScope>();
    m_config->set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    m_config->set(QStringLiteral("Account1OvqUser"), QStringLiteral("alice"));
    m_config->set(QStringLiteral("Account1OvqPwd"), QStringLiteral("secret"));
    m_recorder = std::make_unique<ReplyRecorder>(QStringList{testReplyKey()});
}

void TestClientTransport::cleanup()
{
    m_recorder.reset();
    m_config.reset();
}

void TestClientTransport::exchange(CorvaneClient &client, const HttpMessage &msg, NetWorkResponse *response)
{
    const int before = m_recorder->count();
    client.sendReqest(msg);
    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), before + 1, 15000);
    *response = m_recorder->responses().last().response;
    QCOMPARE(response->seq, msg.seq);
}

void TestClientTransport::serverReceives_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QStringList>("query");   // "key=value"
    QTest::addColumn<QStringList>("headers"); // "Name: value"
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("expectHeaders"); // "Name: value", or "Name" for an absent header
    QTest::addColumn<QString>("expectBody");

    const QStringList none;
    QTest::addRow("no query") << 2 << none << none << "" << false << "GET"
                              << "/items" << none << "";
    QTest::addRow("one pair") << 2 << QStringList{"k=v"} << none << "" << false << "GET"
                              << "/items?k=v" << none << "";
    QTest::addRow("pairs in key order")
        << 2 << QStringList{"b=2", "c=3", "a=1"} << none << "" << false << "GET"
        << "/items?a=1&b=2&c=3" << none << "";
    QTest::addRow("reserved characters encoded")
        << 2 << QStringList{"q=a&b=c#d+e?f g", "x y=\u00fc"} << none << "" << false << "GET"
        << "/items?q=a%26b%3Dc%23d%2Be%3Ff%20g&x%20y=%C3%BC" << none << "";
    QTest::addRow("unreserved characters kept")
        << 2 << QStringList{"k=Az09-._~"} << none << "" << false << "GET"
        << "/items?k=Az09-._~" << none << "";
    QTest::addRow("headers as given")
        << 2 << none << QStringList{"Accept: application/xml", "X-Extra: 1"} << "" << false << "GET"
        << "/items" << QStringList{"Accept: application/xml", "X-Extra: 1"} << "";
    QTest::addRow("GET sends no body") << 2 << none << none << "ignored" << false << "GET"
                                       << "/items" << QStringList{"Content-Length"} << "";
    QTest::addRow("DELETE sends no body")
        << 5 << QStringList{"id=7"} << none << "ignored" << false << "DELETE"
        << "/items?id=7" << QStringList{"Content-Length"} << "";
    QTest::addRow("PUT JSON object") << 3 << none << QStringList{"Content-Type: text/plain"} << "{\"a\":1}"
                                     << false << "PUT"
                                     << "/items" << QStringList{"Content-Type: application/json"}
                                     << "{\"a\":1}";
    QTest::addRow("PUT empty JSON array")
        << 3 << none << none << "[]" << false << "PUT"
        << "/items" << QStringList{"Content-Type: application/json"} << "[]";
    QTest::addRow("PUT XML keeps header type")
        << 3 << none << QStringList{"Content-Type: application/xml"} << "<a/>" << false << "PUT"
        << "/items" << QStringList{"Content-Type: application/xml"} << "<a/>";
    QTest::addRow("POST body") << 4 << none << QStringList{"Content-Type: application/xml"} << "<entry/>"
                               << false << "POST"
                               << "/items" << QStringList{"Content-Type: application/xml"} << "<entry/>";
    QTest::addRow("POST empty body with content type")
        << 4 << none << QStringList{"Content-Type: application/xml"} << "" << false << "POST"
        << "/items" << QStringList{"Content-Type: application/xml", "Content-Length: 0"} << "";
    QTest::addRow("POST multipart") << 4 << none << none << "" << true << "POST"
                                    << "/items"
                                    << QStringList{QStringLiteral(
                                                       "Content-Type: multipart/form-data; boundary=") +
                                                   QString::fromStdString(kBoundary)}
                                    << "field=value";
}

void TestClientTransport::serverReceives()
{
    QFETCH(int, op);
    QFETCH(QStringList, query);
    QFETCH(QStringList, headers);
    QFETCH(QString, body);
    QFETCH(bool, multipart);
    QFETCH(QString, method);
    QFETCH(QString, target);
    QFETCH(QStringList, expectHeaders);
    QFETCH(QString, expectBody);

    TestServer server;
    server.onAny("/items", echo);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());

    HttpMessage msg = makeMessage(7, op, QStringLiteral("items"), pairs(query, QLatin1Char('=')),
                                  pairs(headers, QLatin1Char(':')), body);
    if (multipart)
        msg.parts.append(textPart("field", "value"));
    NetWorkResponse response;
    exchange(*client, msg, &response);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(response.code, 200);
    QCOMPARE(server.receivedCount(), 1u);
    const ReceivedRequest received = server.last();
    QCOMPARE(QString::fromStdString(received.method), method);
    QCOMPARE(QString::fromStdString(received.target), target);
    for (const QString &expected : expectHeaders) {
        const int colon = expected.indexOf(QLatin1Char(':'));
        const std::string name = expected.left(colon).toStdString();
        if (colon < 0)
            QVERIFY2(!received.hasHeader(name), name.c_str());
        else
            QCOMPARE(QString::fromStdString(received.header(name)), expected.mid(colon + 1).trimmed());
    }
    QString receivedBody = QString::fromStdString(received.body);
    for (const auto &part : received.formParts)
        receivedBody += QString::fromStdString(part.first + "=" + part.second);
    QCOMPARE(receivedBody, expectBody);
    QCOMPARE(received.header("Authorization"), "Basic " + base64(QStringLiteral("alice:secret")));
}

void TestClientTransport::authorization_data()
{
    QTest::addColumn<QString>("method"); // "Account1OvqAuthMethod"
    QTest::addColumn<QString>("msgUser");
    QTest::addColumn<QString>("msgPassword");
    QTest::addColumn<QString>("cfgUser");
    QTest::addColumn<QString>("cfgPassword");
    QTest::addColumn<QString>("sipName");
    QTest::addColumn<QString>("sipPassword");
    QTest::addColumn<QString>("expected"); // empty: refused with 500

    const auto sip = [](const char *user, const char *name) {
        return QStringLiteral("HexmoorSIP basic=\"%1\", sipUser=\"%2\"")
            .arg(QString::fromLatin1(QByteArray(user).toBase64()),
                 QString::fromLatin1(QByteArray(name).toBase64()));
    };
    QTest::addRow("basic, message credentials")
        << "1"
        << "bob"
        << "pw"
        << "alice"
        << "secret"
        << ""
        << "" << QString::fromLatin1("Basic " + QByteArray("bob:pw").toBase64());
    QTest::addRow("basic, configuration credentials, message password ignored")
        << "2"
        << ""
        << "pw"
        << "alice"
        << "secret"
        << ""
        << "" << QString::fromLatin1("Basic " + QByteArray("alice:secret").toBase64());
    QTest::addRow("basic, all empty") << "1"
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << "Basic Og==";
    QTest::addRow("basic, UTF-8")
        << "1"
        << "j\u00fcrgen"
        << "p\u00e4ss"
        << ""
        << ""
        << ""
        << "" << QString::fromLatin1("Basic " + QStringLiteral("j\u00fcrgen:p\u00e4ss").toUtf8().toBase64());
    QTest::addRow("sip") << "0"
                         << "bob"
                         << "pw"
                         << "alice"
                         << ""
                         << "1001"
                         << "sp" << sip("alice:sp", "1001");
    QTest::addRow("sip, empty password") << "0"
                                         << ""
                                         << ""
                                         << "alice"
                                         << ""
                                         << "1001"
                                         << "" << sip("alice:", "1001");
    QTest::addRow("sip, method absent") << kAbsent << ""
                                        << ""
                                        << "alice"
                                        << ""
                                        << "1001"
                                        << "sp" << sip("alice:sp", "1001");
    QTest::addRow("sip, method empty text") << ""
                                            << ""
                                            << ""
                                            << "alice"
                                            << ""
                                            << "1001"
                                            << "sp" << sip("alice:sp", "1001");
    QTest::addRow("sip, no user: refused") << "0"
                                           << "bob"
                                           << "pw"
                                           << ""
                                           << ""
                                           << "1001"
                                           << "sp"
                                           << "";
    QTest::addRow("sip, no name: refused") << "0"
                                           << ""
                                           << ""
                                           << "alice"
                                           << ""
                                           << ""
                                           << "sp"
                                           << "";
}

void TestClientTransport::authorization()
{
    QFETCH(QString, method);
    QFETCH(QString, msgUser);
    QFETCH(QString, msgPassword);
    QFETCH(QString, cfgUser);
    QFETCH(QString, cfgPassword);
    QFETCH(QString, sipName);
    QFETCH(QString, sipPassword);
    QFETCH(QString, expected);

    if (method == kAbsent)
        m_config->remove(QStringLiteral("Account1OvqAuthMethod"));
    else
        m_config->set(QStringLiteral("Account1OvqAuthMethod"), method);
    m_config->set(QStringLiteral("Account1OvqUser"), cfgUser);
    m_config->set(QStringLiteral("Account1OvqPwd"), cfgPassword);
    m_config->set(QStringLiteral("SIPGroup1AuthenticationName"), sipName);
    m_config->set(QStringLiteral("SIPGroup1AuthenticationPassword"), sipPassword);

    TestServer server;
    server.onAny("/items", echo);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    // An "Authorization" given by the message never reaches the server.
    HttpMessage msg = makeMessage(8, 2, QStringLiteral("items"), {}, {{"Authorization", "Bearer given"}});
    msg.username = msgUser;
    msg.password = msgPassword;

    NetWorkResponse response;
    exchange(*client, msg, &response);
    if (QTest::currentTestFailed())
        return;
    if (expected.isEmpty()) {
        QCOMPARE(response.code, 500);
        QCOMPARE(response.body, QString());
        QCOMPARE(server.receivedCount(), 0u);
        QVERIFY(client->inFlight().empty());
        QVERIFY(!factory::getInstance<TimerManager>()->isActive("crvn_client_8", TimerId(5)));
        return;
    }
    QCOMPARE(response.code, 200);
    QCOMPARE(QString::fromStdString(server.last().header("Authorization")), expected);
}

void TestClientTransport::headerNamesAndValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("sentValue"); // null: the header is not sent

    const auto text = [](std::initializer_list<ushort> units) {
        QString out;
        for (const ushort unit : units)
            out += QChar(unit);
        return out;
    };
    QTest::addRow("NUL, escape and delete removed")
        << "X-Value" << text({'a', 0, 'b', 0x1b, 'c', 0x7f, 'd'}) << "abcd";
    QTest::addRow("CR and LF removed") << "X-Value"
                                       << "a\r\nX-Injected: 1"
                                       << "aX-Injected: 1";
    QTest::addRow("vertical tab, form feed and C1 removed")
        << "X-Value" << text({'a', 0x0b, 'b', 0x0c, 'c', 0x85, 'd'}) << "abcd";
    QTest::addRow("tab kept") << "X-Value"
                              << "a\tb"
                              << "a\tb";
    QTest::addRow("token marks in the name") << "X-Ok!#$%&'*+.^_`|~"
                                             << "v"
                                             << "v";
    QTest::addRow("name with a space") << "X Bad"
                                       << "v" << QString();
    QTest::addRow("name with a colon") << "X-Bad:"
                                       << "v" << QString();
    QTest::addRow("name with CR LF") << "X-Bad\r\nX-Injected"
                                     << "v" << QString();
    QTest::addRow("name with NUL") << text({'X', 0, 'B'}) << "v" << QString();
    QTest::addRow("non-ASCII name") << QString::fromUtf8("X-Gr\u00fc\u00df") << "v" << QString();
    QTest::addRow("empty name") << ""
                                << "v" << QString();
}

// Only a token is a header name, and values lose every control character but tab: the
// record's headers can neither add lines nor put stray bytes on the wire.
void TestClientTransport::headerNamesAndValues()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, sentValue);

    TestServer server;
    server.onAny("/items", echo);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    LogCapture log;
    NetWorkResponse response;
    exchange(*client, makeMessage(10, 2, QStringLiteral("items"), {}, {{name, value}, {"X-Next", "n"}}),
             &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(response.code, 200);
    QCOMPARE(server.receivedCount(), 1u);
    const ReceivedRequest received = server.last();
    QCOMPARE(received.header("X-Next"), std::string("n"));
    QVERIFY(!received.hasHeader("X-Injected"));
    const QStringList errors = log.texts(TavLogger::Severity::Error);
    if (sentValue.isNull()) {
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("not a token")), qPrintable(errors.first()));
        QVERIFY2(!errors.first().contains(QLatin1Char('\n')), qPrintable(errors.first()));
        // No header line of any name carries the refused entry's value.
        for (const auto &header : received.headers)
            QVERIFY2(header.second != "v", header.first.c_str());
        return;
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(QString::fromStdString(received.header(name.toStdString())), sentValue);
}

void TestClientTransport::userAgent_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("header"); // "User-Agent" given by the message
    QTest::addColumn<QString>("expected");

    QTest::addRow("composed") << "Desk/$model"
                              << ""
                              << "Desk/X1";
    QTest::addRow("overridden by header") << "Desk/$model"
                                          << "Mine/1"
                                          << "Mine/1";
    // Without one from the client, Qt's own default goes out.
    QTest::addRow("none from the client") << ""
                                          << ""
                                          << "Mozilla/5.0";
}

void TestClientTransport::userAgent()
{
    QFETCH(QString, pattern);
    QFETCH(QString, header);
    QFETCH(QString, expected);

    m_config->set(QStringLiteral("DeviceNetworkHttpCustomUserAgent"), pattern);
    m_config->set(QStringLiteral("CurrentPhoneModel"), QStringLiteral("X1"));
    TestServer server;
    server.onAny("/items", echo);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    std::map<QString, QString> headers;
    if (!header.isEmpty())
        headers[QStringLiteral("User-Agent")] = header;

    NetWorkResponse response;
    exchange(*client, makeMessage(9, 2, QStringLiteral("items"), {}, headers), &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QString::fromStdString(server.last().header("User-Agent")), expected);
}

void TestClientTransport::requesterReceives_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::addRow("200") << 200 << QByteArray("fine") << 200 << "fine";
    QTest::addRow("201 as 200") << 201 << QByteArray("made") << 200 << "made";
    QTest::addRow("204 as 200") << 204 << QByteArray() << 200 << "";
    QTest::addRow("3xx without target: its own status") << 300 << QByteArray("choices") << 300 << "choices";
    // Not modified is no redirect: answered with its status, no redirect line.
    QTest::addRow("304: its own status") << 304 << QByteArray() << 304 << "";
    QTest::addRow("404 with body") << 404 << QByteArray("missing") << 404 << "missing";
    QTest::addRow("500 without body") << 500 << QByteArray() << 500 << "";
    QTest::addRow("NUL cuts the body") << 200 << QByteArray("ab\0cd", 5) << 200 << "ab";
    QTest::addRow("UTF-8 body") << 200 << QStringLiteral("gr\u00fc\u00df").toUtf8() << 200
                                << QStringLiteral("gr\u00fc\u00df");
}

void TestClientTransport::requesterReceives()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, text);

    TestServer server;
    server.on("GET", "/answer", [status, body](const httplib::Request &, httplib::Response &response) {
        response.status = status;
        if (!body.isEmpty())
            response.set_content(std::string(body.constData(), static_cast<size_t>(body.size())),
                                 "text/plain");
    });
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    LogCapture log;

    NetWorkResponse response;
    exchange(*client, makeMessage(11, 2, QStringLiteral("answer")), &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(response.code, code);
    QCOMPARE(response.body, text);
    // None of these is a redirect.
    QCOMPARE(log.count(TavLogger::Severity::Error, QStringLiteral("CorvaneClient::redirected")), 0);

    // The reply message itself: three values of the agreed types, under the reply key.
    QCOMPARE(m_recorder->replies().size(), 1);
    const ReplyRecorder::Reply reply = m_recorder->replies().at(0);
    QCOMPARE(reply.key, testReplyKey());
    QCOMPARE(reply.args.size(), 3);
    QCOMPARE(reply.args.at(0).userType(), int(QMetaType::UInt));
    QCOMPARE(reply.args.at(1).userType(), int(QMetaType::Int));
    QCOMPARE(reply.args.at(2).userType(), int(QMetaType::QString));
    QVERIFY(client->inFlight().empty());
}

void TestClientTransport::refusedConnection()
{
    int closedPort = 0;
    {
        TestServer gone;
        QVERIFY(gone.start());
        closedPort = gone.port();
    }
    const auto client = makeClient(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    LogCapture log;
    NetWorkResponse response;
    exchange(*client, makeMessage(12, 2, QStringLiteral("nothing")), &response);
    QCOMPARE(response.code, 0);
    QCOMPARE(response.body, QString());
    QCOMPARE(log.count(TavLogger::Severity::Error,
                       QStringLiteral("CorvaneClient::onReply: recieve error num:1, ")),
             1);
    QVERIFY(client->inFlight().empty());
}

void TestClientTransport::unsendable_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("debugLine");
    QTest::addColumn<QString>("errorLine");

    const QString failed = QStringLiteral("send :items,data:, but failed");
    QTest::addRow("op 0") << "" << 0 << failed << "";
    QTest::addRow("op 1") << "" << 1 << failed << "";
    QTest::addRow("op 6") << "" << 6 << failed << "";
    QTest::addRow("POST without body, type or parts") << "" << 4 << failed << "";
    QTest::addRow("URL does not parse") << "http://127.0.0.1:99999" << 2 << ""
                                        << "URL is not valid :http://127.0.0.1:99999/items";
}

void TestClientTransport::unsendable()
{
    QFETCH(QString, base);
    QFETCH(int, op);
    QFETCH(QString, debugLine);
    QFETCH(QString, errorLine);

    TestServer server;
    server.onAny("/items", echo);
    QVERIFY(server.start());
    const auto client = makeClient(base.isEmpty() ? server.url() : base);
    LogCapture log;

    NetWorkResponse response;
    exchange(*client, makeMessage(13, op, QStringLiteral("items")), &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(response.code, 500);
    QCOMPARE(response.body, QString());
    QVERIFY(client->inFlight().empty());
    QVERIFY(!factory::getInstance<TimerManager>()->isActive("crvn_client_13", TimerId(5)));
    QCOMPARE(server.receivedCount(), 0u);
    if (!debugLine.isEmpty())
        QVERIFY(log.texts(TavLogger::Severity::Debug).contains(debugLine));
    if (!errorLine.isEmpty())
        QCOMPARE(log.texts(TavLogger::Severity::Error), QStringList{errorLine});
}

void TestClientTransport::secretsStayOutOfLogs()
{
    TestServer server;
    server.onAny("/items", [](const httplib::Request &, httplib::Response &response) {
        response.status = 401;
        response.set_content("denied", "text/plain");
    });
    QVERIFY(server.start());
    m_config->set(QStringLiteral("Account1OvqPwd"), QStringLiteral("cfgS3cret"));
    m_config->set(QStringLiteral("SIPGroup1AuthenticationPassword"), QStringLiteral("sipS3cret"));
    m_config->set(QStringLiteral("SIPGroup1AuthenticationName"), QStringLiteral("1001"));
    const auto client = makeClient(server.url());
    LogCapture log;
    NetWorkResponse response;
    // Settings changes are logged too.
    m_config->set(QStringLiteral("Account2OvqPwd"), QStringLiteral("newS3cret"));
    m_config->set(QStringLiteral("SIPGroup2AuthenticationPassword"), QStringLiteral("newSipS3cret"));
    QVERIFY(log.qtMessages().contains(
        QStringLiteral("onSettingsChanged: QMap((\"Account2OvqPwd\", \"<set>\"))")));

    HttpMessage basic =
        makeMessage(21, 2, QStringLiteral("items"), {}, {{"Authorization", "Bearer hdrS3cret"}});
    basic.username = QStringLiteral("bob");
    basic.password = QStringLiteral("msgS3cret");
    exchange(*client, basic, &response); // Basic, message credentials
    basic.username.clear();
    exchange(*client, basic, &response); // Basic, configuration credentials
    m_config->set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("0"));
    exchange(*client, basic, &response); // SIP credentials
    // A password in the user info of the client's base URL, whether the URL parses or not.
    const auto withUserInfo =
        makeClient(QStringLiteral("http://carl:urlS3cret@127.0.0.1:%1").arg(server.port()));
    exchange(*withUserInfo, basic, &response);
    QCOMPARE(response.code, 401);
    const auto unparsable = makeClient(QStringLiteral("http://carl:urlS3cret@127.0.0.1:99999"));
    exchange(*unparsable, basic, &response);
    QCOMPARE(response.code, 500);
    QVERIFY(log.texts(TavLogger::Severity::Error)
                .contains(QStringLiteral("URL is not valid :http://carl@127.0.0.1:99999/items")));
    m_config->set(QStringLiteral("SIPGroup1AuthenticationName"), QString());
    exchange(*client, basic, &response); // refused
    QCOMPARE(response.code, 500);
    QCOMPARE(server.receivedCount(), 4u);

    QVERIFY(log.texts(TavLogger::Severity::Error)
                .contains(QStringLiteral("do not send :'items',data:'' failed. since ovq user:'alice',sip "
                                         "name:'',sip pwd:'<set>' is empty.")));
    QStringList secrets{QStringLiteral("S3cret"), QStringLiteral("Authorization")};
    for (const auto &received : server.received())
        secrets.append(QString::fromStdString(received.header("Authorization")).section(QLatin1Char(' '), 1));
    for (const QString &line : log.all()) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

void TestClientTransport::sameSequenceNumberTwice()
{
    TestServer server;
    server.on("GET", "/one", echo);
    server.on("GET", "/two", echo);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());

    client->sendReqest(makeMessage(30, 2, QStringLiteral("one")));
    client->sendReqest(makeMessage(30, 2, QStringLiteral("two")));
    // Each request has an entry of its own, in the order they were sent.
    QCOMPARE(client->inFlight().count(30), 2u);
    const auto range = client->inFlight().equal_range(30);
    QCOMPARE(range.first->second->message.url, QStringLiteral("one"));
    QCOMPARE(std::next(range.first)->second->message.url, QStringLiteral("two"));

    QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 2, 15000);
    QTest::qWait(100);
    QCOMPARE(m_recorder->count(), 2);
    QStringList bodies;
    for (const auto &recorded : m_recorder->responses())
        bodies.append(recorded.response.body);
    bodies.sort();
    QCOMPARE(bodies, QStringList({QStringLiteral("echo:GET /one"), QStringLiteral("echo:GET /two")}));
    QVERIFY(client->inFlight().empty());
}

void TestClientTransport::redirectFollowed_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("relative");

    QTest::addRow("GET, 302, absolute") << 2 << 302 << false;
    QTest::addRow("GET, 301, relative") << 2 << 301 << true;
    QTest::addRow("POST, 301, relative") << 4 << 301 << true;
    QTest::addRow("POST, 302, absolute") << 4 << 302 << false;
    QTest::addRow("POST, 303, relative") << 4 << 303 << true;
    QTest::addRow("PUT, 303, absolute") << 3 << 303 << false;
    QTest::addRow("DELETE, 303, relative") << 5 << 303 << true;
    QTest::addRow("GET, 307, absolute") << 2 << 307 << false;
    QTest::addRow("POST, 307, relative") << 4 << 307 << true;
    QTest::addRow("POST, 308, absolute") << 4 << 308 << false;
    QTest::addRow("PUT, 307, relative") << 3 << 307 << true;
    QTest::addRow("PUT, 308, absolute") << 3 << 308 << false;
    QTest::addRow("DELETE, 308, absolute") << 5 << 308 << false;
}

void TestClientTransport::redirectFollowed()
{
    QFETCH(int, op);
    QFETCH(int, status);
    QFETCH(bool, relative);

    TestServer server;
    const std::string location = relative ? "final?x=1" : "/dir/final?x=1";
    server.onAny("/dir/start", [&server, status, location, relative](const httplib::Request &,
                                                                     httplib::Response &response) {
        response.status = status;
        response.set_header("Location", relative ? location : server.url().toStdString() + location);
        response.set_content("moved", "text/plain");
    });
    server.onAny("/dir/final", echo);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());
    LogCapture log;

    const HttpMessage msg =
        makeMessage(40, op, QStringLiteral("dir/start"), {{"q", "1"}},
                    {{"Content-Type", "application/xml"}, {"X-Extra", "kept"}}, QStringLiteral("<payload/>"));
    NetWorkResponse response;
    exchange(*client, msg, &response);
    if (QTest::currentTestFailed())
        return;

    // A 303 is fetched with GET and without the body; every other redirect keeps both.
    const bool seeOther = status == 303;
    const QString method =
        seeOther ? QStringLiteral("GET") : QStringList{"", "", "GET", "PUT", "POST", "DELETE"}.at(op);
    QCOMPARE(response.code, 200);
    QCOMPARE(response.body, QStringLiteral("echo:%1 /dir/final").arg(method));
    const std::vector<ReceivedRequest> received = server.received();
    QCOMPARE(received.size(), 2u);
    const ReceivedRequest &first = received.at(0);
    const ReceivedRequest &second = received.at(1);
    QCOMPARE(QString::fromStdString(second.method), method);
    QCOMPARE(second.target, std::string("/dir/final?x=1"));
    QCOMPARE(second.body, seeOther ? std::string() : first.body);
    for (const char *header : {"Authorization", "X-Extra", "User-Agent"})
        QCOMPARE(second.header(header), first.header(header));
    QCOMPARE(second.hasHeader("Content-Type"), !seeOther);
    if (!seeOther)
        QCOMPARE(second.header("Content-Type"), first.header("Content-Type"));
    QVERIFY(!second.header("Authorization").empty());
    QVERIFY(log.texts(TavLogger::Severity::Debug)
                .contains(QStringLiteral("CRVN redirect to :%1/dir/final?x=1").arg(server.url())));

    // One reply message for the chain, and nothing left behind.
    QTest::qWait(100);
    QCOMPARE(m_recorder->count(), 1);
    QVERIFY(client->inFlight().empty());
}

void TestClientTransport::redirectToOtherServer()
{
    TestServer first;
    TestServer other;
    first.on("GET", "/start", [&other](const httplib::Request &, httplib::Response &response) {
        response.set_redirect(other.url().toStdString() + "/away");
    });
    first.on("GET", "/back", echo);
    other.on("GET", "/away", [&first](const httplib::Request &, httplib::Response &response) {
        response.set_redirect(first.url().toStdString() + "/back");
    });
    QVERIFY(first.start());
    QVERIFY(other.start());
    const auto client = makeClient(first.url());

    NetWorkResponse response;
    exchange(*client, makeMessage(41, 2, QStringLiteral("start"), {}, {{"X-Extra", "kept"}}), &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(response.code, 200);
    QCOMPARE(response.body, QStringLiteral("echo:GET /back"));

    QCOMPARE(first.receivedCount(), 2u);
    QCOMPARE(other.receivedCount(), 1u);
    QVERIFY(first.received().at(0).hasHeader("Authorization"));
    // Credentials stay with the first server, and do not come back once they left.
    QVERIFY(!other.last().hasHeader("Authorization"));
    QCOMPARE(other.last().header("X-Extra"), std::string("kept"));
    QVERIFY(!first.last().hasHeader("Authorization"));
    QCOMPARE(first.last().header("X-Extra"), std::string("kept"));
}

void TestClientTransport::otherOriginChainEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("cancelled") << "cancel";
    QTest::addRow("client destroyed") << "teardown";
}

void TestClientTransport::otherOriginChainEnds()
{
    // A chain that went to another origin runs on connections of its own; however it ends,
    // they go with it.
    QFETCH(QString, how);
    TestServer first;
    TestServer other;
    first.on("GET", "/start", [&other](const httplib::Request &, httplib::Response &response) {
        response.set_redirect(other.url().toStdString() + "/held");
    });
    other.on("GET", "/held", [&other](const httplib::Request &, httplib::Response &response) {
        other.waitForRelease(std::chrono::seconds(10));
        response.set_content("late", "text/plain");
    });
    QVERIFY(first.start());
    QVERIFY(other.start());
    auto client = makeClient(first.url());

    client->sendReqest(makeMessage(45, 2, QStringLiteral("start")));
    QTRY_COMPARE_WITH_TIMEOUT(other.receivedCount(), 1u, 10000);
    const auto entry = client->inFlight().find(45);
    QVERIFY(entry != client->inFlight().end());
    QPointer<QNetworkAccessManager> own = entry->second->ownConnections();
    QVERIFY(own);
    QVERIFY(own != client->accessManager());

    if (how == QLatin1String("cancel")) {
        client->onReqCanceled(QStringLiteral("crvn_client"), 45);
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->count(), 1, 5000);
        QCOMPARE(m_recorder->responses().last().response.code, 4);
        QTRY_VERIFY(own.isNull());
        QVERIFY(client->inFlight().empty());
    } else {
        client.reset();
        QVERIFY(own.isNull());
    }
    other.release();
    QTest::qWait(200);
    QCOMPARE(m_recorder->count(), how == QLatin1String("cancel") ? 1 : 0);
}

void TestClientTransport::redirectToHttps()
{
    // The follow-up to an https target gets the client's TLS configuration: it presents
    // the device certificate and trusts the device's authorities.
    DeviceRoot root;
    QVERIFY(root.putCert(QStringLiteral("device.pem"), QLatin1String(DevicePaths::kDeviceCert)));
    QVERIFY(root.putCert(QStringLiteral("device.key"), QLatin1String(DevicePaths::kDeviceKey)));
    QVERIFY(root.putCert(QStringLiteral("root-ca.pem"),
                         QLatin1String(DevicePaths::kMakerCaDir) + QStringLiteral("root.pem")));
    m_config->set(QStringLiteral("HttpVerifyPeer"), QStringLiteral("1"));
    TestServer secure(
        TlsIdentity{TestServer::certFile("leaf-chain.pem"), TestServer::certFile("leaf.key"), true});
    secure.on("GET", "/secure", echo);
    TestServer plain;
    plain.on("GET", "/start", [&secure](const httplib::Request &, httplib::Response &response) {
        response.set_redirect(secure.url().toStdString() + "/secure");
    });
    QVERIFY(secure.start());
    QVERIFY(plain.start());
    const auto client = makeClient(plain.url(), PROXY_HTTP);

    NetWorkResponse response;
    exchange(*client, makeMessage(42, 2, QStringLiteral("start")), &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(response.code, 200);
    QCOMPARE(response.body, QStringLiteral("echo:GET /secure"));
    QCOMPARE(secure.last().clientCertSubject, std::string("/CN=CorVane test device"));
}

void TestClientTransport::redirectNotFollowed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests"); // requests the first server receives
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("op");

    QTest::addRow("https to http") << "downgrade" << 1 << "https to http" << 2;
    QTest::addRow("not an http scheme") << "file" << 1 << "not an http or https target" << 2;
    QTest::addRow("loop stopped after 10 hops") << "loop" << 11 << "more than 10 redirects" << 2;
    // A 3xx without a usable target is no redirect: the request is not sent again.
    for (const int op : {2, 4}) {
        const char *method = op == 2 ? "GET" : "POST";
        QTest::addRow("%s, no Location", method) << "none" << 1 << "no target" << op;
        QTest::addRow("%s, empty Location", method) << "empty" << 1 << "no target" << op;
        QTest::addRow("%s, Location does not parse", method)
            << "unparsable" << 1 << "the target does not parse" << op;
        QTest::addRow("%s, Location without a host", method)
            << "hostless" << 1 << "the target names no host" << op;
    }
}

void TestClientTransport::redirectNotFollowed()
{
    QFETCH(QString, kind);
    QFETCH(int, requests);
    QFETCH(QString, reason);
    QFETCH(int, op);

    TestServer plain;
    plain.onAny(".*", echo);
    QVERIFY(plain.start());
    const bool https = kind == QLatin1String("downgrade");
    const auto server =
        https ? std::make_unique<TestServer>(TlsIdentity{TestServer::certFile("selfsigned.pem"),
                                                         TestServer::certFile("selfsigned.key")})
              : std::make_unique<TestServer>();
    std::string target = "/loop";
    if (kind == QLatin1String("downgrade"))
        target = plain.url().toStdString() + "/plain";
    else if (kind == QLatin1String("file"))
        target = "file:///etc/hostname";
    else if (kind == QLatin1String("empty"))
        target.clear();
    else if (kind == QLatin1String("unparsable"))
        target = "http://[::1/moved";
    else if (kind == QLatin1String("hostless"))
        target = "http:///moved";
    const bool located = kind != QLatin1String("none");
    server->onAny("/loop", [target, located](const httplib::Request &, httplib::Response &response) {
        if (located)
            response.set_header("Location", target);
        response.status = 302;
        response.set_content("moved", "text/plain");
    });
    QVERIFY(server->start());
    const auto client = makeClient(server->url(), https ? PROXY_HTTPS : PROXY_HTTP);
    LogCapture log;

    NetWorkResponse response;
    exchange(*client,
             makeMessage(43, op, QStringLiteral("loop"), {}, {{"Content-Type", "application/xml"}},
                         QStringLiteral("<entry/>")),
             &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(response.code, 302);
    QCOMPARE(response.body, QStringLiteral("moved"));
    QCOMPARE(server->receivedCount(), std::size_t(requests));
    QCOMPARE(plain.receivedCount(), 0u);
    QCOMPARE(log.count(TavLogger::Severity::Error, QStringLiteral("CorvaneClient::redirected: redirect to ")),
             1);
    QVERIFY(log.texts(TavLogger::Severity::Error).last().endsWith(QStringLiteral(": ") + reason));
    QTest::qWait(100);
    QCOMPARE(m_recorder->count(), 1);
    QVERIFY(client->inFlight().empty());
}

void TestClientTransport::redirectOfMultipart()
{
    TestServer server;
    server.on("POST", "/upload", [](const httplib::Request &, httplib::Response &response) {
        response.status = 307;
        response.set_header("Location", "/stored");
        response.set_content("moved", "text/plain");
    });
    server.on("POST", "/stored", echo);
    QVERIFY(server.start());
    const auto client = makeClient(server.url());

    HttpMessage msg = makeMessage(44, 4, QStringLiteral("upload"));
    msg.parts.append(textPart("field", "value"));
    NetWorkResponse response;
    exchange(*client, msg, &response);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(response.code, 200);
    const std::vector<ReceivedRequest> received = server.received();
    QCOMPARE(received.size(), 2u);
    QCOMPARE(received.at(1).header("Content-Type"), "multipart/form-data; boundary=" + kBoundary);
    using Parts = std::vector<std::pair<std::string, std::string>>;
    QCOMPARE(received.at(0).formParts, (Parts{{"field", "value"}}));
    QCOMPARE(received.at(1).formParts, received.at(0).formParts);
}

QTEST_GUILESS_MAIN(TestClientTransport)
#include "tst_corvaneclient_transport.moc"
