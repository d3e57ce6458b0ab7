// A message made into a network request without a server: URL, headers, TLS, attributes,
// authorization and the secrets kept for the log, and the refusals.

#include "client/corvaneclient_p.h"
#include "client/requestbuilder.h"
#include "clienttestutil.h"
#include "configscope.h"
#include "logcapture.h"

#include "configmgr.h"
#include "factory.h"

#include <QSslConfiguration>
#include <QtTest>

using namespace corvaneclient;
using namespace corvanetest;

class TestRequestBuilder : public QObject
{
    Q_OBJECT

private slots:
    void urlAndHeaders();
    void refusedUrl();
    void traceLine_data();
    void traceLine();
    void authorization_data();
    void authorization();
};

namespace {

RequestSettings settings(const QSslConfiguration *tls = nullptr)
{
    RequestSettings made;
    made.baseUrl = QStringLiteral("http://127.0.0.1:8080/");
    made.userAgent = QStringLiteral("Phone/1.0\r\nX-Injected: 1");
    made.tls = tls;
    made.config = factory::getInstance<ConfigMgr>();
    return made;
}

} // namespace

void TestRequestBuilder::urlAndHeaders()
{
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    LogCapture log;
    const HttpMessage msg = makeMessage(7, 2, QStringLiteral("items"), {{"b", "2 3"}, {"a", "&"}},
                                        {{"Accept", "text/xml\n"}, {"Bad Name", "x"}});
    const QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const BuiltRequest built = buildRequest(msg, settings(&tls));
    QVERIFY(built.sendable);
    const QNetworkRequest &request = built.request;
    QCOMPARE(request.url().toString(QUrl::FullyEncoded),
             QStringLiteral("http://127.0.0.1:8080/items?a=%26&b=2%203"));
    QCOMPARE(request.rawHeader("User-Agent"), QByteArray("Phone/1.0X-Injected: 1"));
    QCOMPARE(request.rawHeader("Accept"), QByteArray("text/xml"));
    QVERIFY(!request.hasRawHeader("Bad Name"));
    QCOMPARE(
        log.count(TavLogger::Severity::Error, QStringLiteral("sendReqest: header \"Bad Name\" of seq:7")), 1);
    QCOMPARE(request.attribute(SeqAttribute).toUInt(), 7u);
    QCOMPARE(request.attribute(HashAttribute).toString(), testHash());
    QCOMPARE(request.sslConfiguration(), tls);
}

void TestRequestBuilder::refusedUrl()
{
    LogCapture log;
    RequestSettings broken = settings();
    broken.baseUrl = QStringLiteral("http://[::1/");
    const BuiltRequest built = buildRequest(makeMessage(8, 2, QStringLiteral("items")), broken);
    QVERIFY(!built.sendable);
    QCOMPARE(log.count(TavLogger::Severity::Error, QStringLiteral("URL is not valid :http://[::1/items")), 1);
}

void TestRequestBuilder::traceLine_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<QString>("line");
    QTest::newRow("user agent") << QStringLiteral("http://127.0.0.1:8080/") << QStringLiteral("Phone/1.0")
                                << QStringLiteral("url: http://127.0.0.1:8080/items ,ua: Phone/1.0");
    QTest::newRow("no user agent") << QStringLiteral("http://127.0.0.1:8080/") << QString()
                                   << QStringLiteral("url: http://127.0.0.1:8080/items ,ua:");
    QTest::newRow("password in the URL")
        << QStringLiteral("http://me:secret@127.0.0.1:8080/") << QStringLiteral("Phone/1.0")
        << QStringLiteral("url: http://me@127.0.0.1:8080/items ,ua: Phone/1.0");
}

// One line per request on the client's trace stream, the URL without its password; without a
// User-Agent it ends at ",ua:".
void TestRequestBuilder::traceLine()
{
    QFETCH(QString, baseUrl);
    QFETCH(QString, userAgent);
    QFETCH(QString, line);
    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1"));
    LogCapture log;
    RequestSettings made = settings();
    made.baseUrl = baseUrl;
    made.userAgent = userAgent;
    QVERIFY(buildRequest(makeMessage(9, 2, QStringLiteral("items")), made).sendable);
    QCOMPARE(log.qtMessages(), QStringList{line});
}

void TestRequestBuilder::authorization_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("messageUser");
    QTest::addColumn<QString>("messagePassword");
    QTest::addColumn<QString>("sipName");
    QTest::addColumn<QByteArray>("authorization"); // empty: refused
    QTest::addColumn<QString>("password");         // the password kept as a secret

    const QByteArray basicConfig = "Basic " + QByteArray("alice:secret").toBase64();
    QTest::addRow("Basic from the configuration")
        << "1" << QString() << "ignored" << QString() << basicConfig << "secret";
    QTest::addRow("Basic from the message")
        << "1"
        << "dave"
        << "pw" << QString() << "Basic " + QByteArray("dave:pw").toBase64() << "pw";
    QTest::addRow("SIP credentials") << "0" << QString() << QString() << "2002"
                                     << "HexmoorSIP basic=\"" + QByteArray("alice:sip-pw").toBase64() +
                                            "\", sipUser=\"" + QByteArray("2002").toBase64() + "\""
                                     << "sip-pw";
    QTest::addRow("SIP credentials without a SIP name: refused")
        << "0" << QString() << QString() << QString() << QByteArray() << QString();
}

void TestRequestBuilder::authorization()
{
    QFETCH(QString, method);
    QFETCH(QString, messageUser);
    QFETCH(QString, messagePassword);
    QFETCH(QString, sipName);
    QFETCH(QByteArray, authorization);
    QFETCH(QString, password);

    ConfigScope config;
    config.set(QStringLiteral("Account1OvqAuthMethod"), method);
    config.set(QStringLiteral("Account1OvqUser"), QStringLiteral("alice"));
    config.set(QStringLiteral("Account1OvqPwd"), QStringLiteral("secret"));
    config.set(QStringLiteral("SIPGroup1AuthenticationName"), sipName);
    config.set(QStringLiteral("SIPGroup1AuthenticationPassword"), QStringLiteral("sip-pw"));
    LogCapture log;
    // An "Authorization" of the message never reaches the server.
    HttpMessage msg = makeMessage(9, 2, QStringLiteral("items"), {}, {{"Authorization", "Basic forged"}});
    msg.username = messageUser;
    msg.password = messagePassword;
    const BuiltRequest built = buildRequest(msg, settings());
    QCOMPARE(built.sendable, !authorization.isEmpty());
    if (authorization.isEmpty()) {
        QCOMPARE(
            log.count(TavLogger::Severity::Error, QStringLiteral("do not send :'items',data:'' failed.")), 1);
        return;
    }
    QCOMPARE(built.request.rawHeader("Authorization"), authorization);
    QCOMPARE(built.secrets.authorization, authorization);
    QCOMPARE(built.secrets.password, password);
    QVERIFY(authorization.contains(built.secrets.credential));
}

QTEST_GUILESS_MAIN(TestRequestBuilder)
#include "tst_requestbuilder.moc"
