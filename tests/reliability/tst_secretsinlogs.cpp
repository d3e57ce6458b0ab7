// Every operation end to end, with Basic and SIP-credential accounts, credentials
// carried by the request, redirects within and across servers, refusals and error
// answers, every log level on: no password, SIP password, Base64 credential or
// Authorization value reaches the host logger or the Qt message stream.

#include "embeddedplugin.h"
#include "loopwatch.h"
#include "operationcases.h"
#include "rawserver.h"

#include "deviceroot.h"
#include "logcapture.h"
#include "testserver.h"

#include <QtTest>

using namespace corvanereliability;
using namespace corvanetest;
using corvanetest::LogCapture;
using corvanetest::TestServer;

namespace {

const QString kBasicPassword = QStringLiteral("Alice-Pw-7h1s1s");
const QString kSipPassword = QStringLiteral("Bob-Sip-7h1s1s");
const QString kRefusedSipPassword = QStringLiteral("Carol-Sip-7h1s1s");
const QString kMessagePassword = QStringLiteral("Dave-Msg-7h1s1s");
const QString kChangedPassword = QStringLiteral("Erin-New-7h1s1s");
// Kept as std::string because it is spliced straight into the raw 302 reply's Location header.
const std::string kTargetPassword = "Mallory-Url-7h1s1s";

std::string closeHeaders(const std::string &status, std::size_t length,
                         const std::string &extra = std::string())
{
    // The reply closes the connection and states an exact Content-Length, so the client knows
    // where the body ends. The extra header text must end in "\r\n", and the final "\r\n" ends the
    // head. For example, closeHeaders("404 Not Found", 8) + "not here" gives a length of 8, which
    // matches the body.
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
           "\r\n" + extra + "\r\n";
}

// Echoes the request, headers and all, in an error body with line breaks and terminal
// escapes; or redirects to a target with a password in its user info, where the
// follow-up fails with 404.
void echoAndRedirect(corvanereliability::RawConnection &c, int port)
{
    corvanereliability::RawRequest request;
    if (!c.readRequest(&request))
        return;
    // The redirect target "/gone" carries no "name=userinfo", so the follow-up request falls to
    // the second branch and gets the 404 that serverTextInLogLines expects.
    if (request.target.find("name=userinfo") != std::string::npos) {
        c.write(closeHeaders("302 Found", 0,
                             "Location: http://mallory:" + kTargetPassword +
                                 "@127.0.0.1:" + std::to_string(port) + "/gone\r\n"));
    } else if (request.target.find("/gone") != std::string::npos) {
        c.write(closeHeaders("404 Not Found", 8) + "not here");
    } else {
        const std::string body =
            "you sent:\r\n" + request.head + "\r\n[error] forged by the server\x1b[2J\xe2\x80\xa8next";
        c.write(closeHeaders("400 Bad Request", body.size()) + body);
    }
}

QString base64(const QString &text)
{
    // Encodes the UTF-8 bytes, the same way the expected Authorization values below are built.
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// A password whose Base64 credential ("bob:" and it) holds a "/", and whose escaped forms
// differ from it.
const QString kEscapedPassword = QStringLiteral("p/ss&\"'<w>?");

QString jsonEscaped(QString text)
{
    // Backslashes are doubled first, so the backslashes added for "/" and '"' are not doubled
    // again. For example, "a/b" becomes "a\/b".
    return text.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('/'), QLatin1String("\\/"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
}

// The forms a server may echo the request's credentials in: its "Authorization" value and
// Base64 credential with JSON's "\/", the password percent-encoded in either case, and
// HTML-escaped as different servers do it.
QStringList echoedForms(const QString &authorization)
{
    // The text after the first space is the credential. If there is no space, indexOf gives -1 and
    // mid(0) keeps the whole string. The password is likewise everything after the first colon of
    // the decoded "user:password".
    const QString credential = authorization.mid(authorization.indexOf(QLatin1Char(' ')) + 1);
    const QString userPassword = QString::fromUtf8(QByteArray::fromBase64(credential.toLatin1()));
    const QString password = userPassword.mid(userPassword.indexOf(QLatin1Char(':')) + 1);
    // toPercentEncoding escapes every character outside the unreserved set. The lowercased copy
    // covers servers that write lowercase hex digits.
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(password));
    // The "&" is replaced first, so the ampersands in the entities added later are not escaped
    // again. The php and xml variants differ only in the entity used for the apostrophe.
    QString html = password;
    html.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    QString php = html;
    php.replace(QLatin1Char('"'), QLatin1String("&quot;"))
        .replace(QLatin1Char('\''), QLatin1String("&#039;"));
    QString xml = html;
    xml.replace(QLatin1Char('"'), QLatin1String("&quot;"))
        .replace(QLatin1Char('\''), QLatin1String("&apos;"));
    // Six forms. secretsEchoedInOtherForms expects one "<redacted>" per form in the error line, so
    // adding a form here also raises that expected count.
    return {jsonEscaped(authorization), jsonEscaped(credential), percent, percent.toLower(), php, xml};
}

// Refuses with 401 and a body that echoes the credentials in other forms.
void echoInOtherForms(RawConnection &c)
{
    RawRequest request;
    if (!c.readRequest(&request))
        return;
    // Builds a JSON body with keys form1 to form6, one per echoed form. The 401 carries no
    // WWW-Authenticate header.
    std::string body = "{\"error\":\"denied\"";
    int index = 0;
    for (const QString &form : echoedForms(QString::fromStdString(request.header("Authorization"))))
        body += ",\"form" + std::to_string(++index) + "\":\"" + form.toStdString() + "\"";
    body += "}";
    c.write(closeHeaders("401 Unauthorized", body.size()) + body);
}

} // namespace

// The slots share m_host and must run in declaration order: the later two reconfigure the host's
// server port and leave it stopped.
class TestSecretsInLogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noSecretInAnyLine();
    void serverTextInLogLines();
    void secretsEchoedInOtherForms();

private:
    // Sends a request and waits for its one answer.
    void exchange(const std::string &key, const QJsonObject &members, int *status = nullptr);

    // Must be valid and hold the shipped request configuration before the plugin loads.
    corvanetest::DeviceRoot m_root;
    // Main server: its reply depends on the "name" query parameter, and it records each request's
    // headers for the credential checks.
    TestServer m_server;
    // Target of the cross-server redirect. Its recorded requests must carry no Authorization
    // header.
    TestServer m_other;
    std::unique_ptr<EmbeddedPlugin> m_host;
    // Incremented once per exchange, so each answer count refers to exactly one request.
    quint32 m_seq = 0;
};

void TestSecretsInLogs::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_root.putShippedRequestConfig());

    m_other.onAny(".*", [](const httplib::Request &, httplib::Response &response) {
        response.set_content("other server", "text/plain");
    });
    QVERIFY(m_other.start());
    const std::string other = m_other.url().toStdString();
    // The directory name says what the server does: redirect here or elsewhere, refuse
    // with a challenge, fail; anything else is answered.
    m_server.onAny(".*", [other](const httplib::Request &request, httplib::Response &response) {
        const std::string name = request.get_param_value("name");
        // The redirect keeps the name, but the follow-up path contains "/moved", so it falls
        // through to the 200 "fine" reply instead of looping.
        if (name == "redirect-here" && request.path.find("/moved") == std::string::npos) {
            response.status = 302;
            response.set_header("Location", request.path + "/moved?name=redirect-here");
        } else if (name == "redirect-away") {
            // A 307 to the other server, which answers 200. This is the case where credentials
            // must not follow the request.
            response.status = 307;
            response.set_header("Location", other + "/elsewhere");
        } else if (name == "challenge") {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"corvane\"");
            response.set_content("denied", "text/plain");
        } else if (name == "fail") {
            response.status = 500;
            response.set_content("server error", "text/plain");
        } else {
            response.set_content("fine", "text/plain");
        }
    });
    QVERIFY(m_server.start());

    QString error;
    QVERIFY2(EmbeddedPlugin::load(&error), qPrintable(error));
    m_host = std::make_unique<EmbeddedPlugin>();
    m_host->set(EmbeddedPlugin::serverSettings(
        m_server.port(), {
                             // Basic, from the configuration.
                             {QStringLiteral("Account1OvqPwd"), kBasicPassword},
                             // SIP credentials.
                             {QStringLiteral("Account2OvqUser"), QStringLiteral("bob")},
                             {QStringLiteral("Account2OvqAuthMethod"), QStringLiteral("0")},
                             {QStringLiteral("SIPGroup2AuthenticationName"), QStringLiteral("2002")},
                             {QStringLiteral("SIPGroup2AuthenticationPassword"), kSipPassword},
                             // SIP credentials without a SIP name: refused before sending.
                             {QStringLiteral("Account3OvqUser"), QStringLiteral("carol")},
                             {QStringLiteral("Account3OvqAuthMethod"), QStringLiteral("0")},
                             {QStringLiteral("SIPGroup3AuthenticationPassword"), kRefusedSipPassword},
                             // Basic, with the credentials carried by the request.
                             {QStringLiteral("Account4OvqUser"), QStringLiteral("dave")},
                             {QStringLiteral("Account4OvqAuthMethod"), QStringLiteral("1")},
                         }));
    QVERIFY(m_host->start());
}

void TestSecretsInLogs::cleanupTestCase()
{
    // Destroys the plugin here, before the test object's servers and device root go away.
    m_host.reset();
}

void TestSecretsInLogs::exchange(const std::string &key, const QJsonObject &members, int *status)
{
    // If QVERIFY or QTRY_COMPARE fails, only exchange returns. The caller keeps running with
    // *status still -1, which its QCOMPARE then reports.
    const quint32 seq = ++m_seq;
    QVERIFY(m_host->send(key, members, seq));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(seq), 1, 15000);
    if (status)
        *status = m_host->last(seq).code;
}

void TestSecretsInLogs::noSecretInAnyLine()
{
    // Captures at level 9, so every log level is on for the whole slot.
    LogCapture log(9);

    // Every operation, once with the Basic account and once with the SIP-credential account.
    for (const QString &account : {QStringLiteral("1"), QStringLiteral("2")}) {
        for (const OperationCase &op : operations()) {
            QJsonObject members = op.members;
            members.insert(QStringLiteral("accountIndex"), account);
            exchange(op.key, members);
        }
    }
    const std::string directory = requestKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET);
    // Expected final statuses: both redirects are followed to a 200 reply.
    const QList<QPair<QString, int>> special = {
        {QStringLiteral("redirect-here"), 200},
        {QStringLiteral("redirect-away"), 200},
        {QStringLiteral("challenge"), 401},
        {QStringLiteral("fail"), 500},
    };
    for (const QString &account : {QStringLiteral("1"), QStringLiteral("2")}) {
        for (const auto &item : special) {
            int status = -1;
            exchange(directory,
                     {{QStringLiteral("accountIndex"), account}, {QStringLiteral("name"), item.first}},
                     &status);
            QCOMPARE(status, item.second);
        }
    }
    int status = -1;
    exchange(directory, {{QStringLiteral("accountIndex"), QStringLiteral("3")}}, &status);
    QCOMPARE(status, 500);
    exchange(directory,
             {{QStringLiteral("accountIndex"), QStringLiteral("4")},
              {QStringLiteral("username"), QStringLiteral("dave")},
              {QStringLiteral("password"), kMessagePassword},
              {QStringLiteral("name"), QStringLiteral("redirect-here")}},
             &status);
    QCOMPARE(status, 200);
    // Account 21 has no settings at all, and the answer's code must be 0.
    exchange(directory, {{QStringLiteral("accountIndex"), QStringLiteral("21")}}, &status);
    QCOMPARE(status, 0);
    // A password change reaches the client's settings handler.
    m_host->set(QStringLiteral("Account1OvqPwd"), kChangedPassword);
    exchange(directory, {{QStringLiteral("accountIndex"), QStringLiteral("1")}});

    // The credentials did go out.
    const QString basic = QStringLiteral("Basic ") + base64(QStringLiteral("alice:") + kBasicPassword);
    const QString sip =
        QStringLiteral("HexmoorSIP basic=\"%1\", sipUser=\"%2\"")
            .arg(base64(QStringLiteral("bob:") + kSipPassword), base64(QStringLiteral("2002")));
    const QString message = QStringLiteral("Basic ") + base64(QStringLiteral("dave:") + kMessagePassword);
    const QString changed = QStringLiteral("Basic ") + base64(QStringLiteral("alice:") + kChangedPassword);
    QSet<QString> sent;
    // Collects the Authorization value of every request the main server received, including
    // redirect follow-ups.
    for (const auto &received : m_server.received())
        sent.insert(QString::fromStdString(received.header("Authorization")));
    for (const QString &value : {basic, sip, message, changed})
        QVERIFY2(sent.contains(value), qPrintable(value));
    // Credentials stay with the server they were meant for.
    for (const auto &received : m_other.received())
        QVERIFY(!received.hasHeader("Authorization"));

    // Besides the secrets, the scheme name and the word "Authorization" are banned here, so even a
    // redacted header line fails this slot. serverTextInLogLines checks for "Authorization:
    // <redacted>" instead.
    const QStringList secrets = {
        kBasicPassword,
        kSipPassword,
        kRefusedSipPassword,
        kMessagePassword,
        kChangedPassword,
        base64(QStringLiteral("alice:") + kBasicPassword),
        base64(QStringLiteral("bob:") + kSipPassword),
        base64(QStringLiteral("carol:") + kRefusedSipPassword),
        base64(QStringLiteral("dave:") + kMessagePassword),
        base64(QStringLiteral("alice:") + kChangedPassword),
        sip,
        QStringLiteral("HexmoorSIP"),
        QStringLiteral("Authorization"),
    };
    const QStringList lines = log.all();
    // Guards against a capture that saw almost nothing, which would pass trivially.
    QVERIFY(lines.size() > 100);
    for (const QString &line : lines) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("%1 in: %2").arg(secret, line)));
    }
}

void TestSecretsInLogs::serverTextInLogLines()
{
    RawServer echo;
    int port = 0;
    echo.setHandler([&port](RawConnection &c) { echoAndRedirect(c, port); });
    QVERIFY(echo.start());
    port = echo.port();
    // The host is restarted so it connects to the raw echo server on the new port.
    m_host->stop();
    m_host->set(QStringLiteral("CvOvqServerPort"), QString::number(port));
    QVERIFY(m_host->start());
    LogCapture log(9);

    const std::string directory = requestKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET);
    const QJsonObject message{{QStringLiteral("accountIndex"), QStringLiteral("4")},
                              {QStringLiteral("username"), QStringLiteral("dave")},
                              {QStringLiteral("password"), kMessagePassword}};
    // Basic, SIP and request-carried credentials, each sent once for the echo reply (400) and once
    // for the userinfo redirect (404).
    const QList<QJsonObject> accounts{{{QStringLiteral("accountIndex"), QStringLiteral("1")}},
                                      {{QStringLiteral("accountIndex"), QStringLiteral("2")}},
                                      message};
    for (const QJsonObject &account : accounts) {
        for (const auto &item :
             QList<QPair<QString, int>>{{QStringLiteral("echo"), 400}, {QStringLiteral("userinfo"), 404}}) {
            QJsonObject members = account;
            members.insert(QStringLiteral("name"), item.first);
            int status = -1;
            exchange(directory, members, &status);
            QCOMPARE(status, item.second);
        }
    }

    const QStringList secrets = {
        kBasicPassword,
        kSipPassword,
        kMessagePassword,
        QString::fromStdString(kTargetPassword),
        base64(QStringLiteral("alice:") + kBasicPassword),
        base64(QStringLiteral("bob:") + kSipPassword),
        base64(QStringLiteral("dave:") + kMessagePassword),
    };
    int echoed = 0;
    for (const QString &line : log.all()) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("%1 in: %2").arg(secret, line)));
        // One server reply, one line: nothing of the server's starts a line of its own.
        for (const QChar c : {QChar('\r'), QChar('\n'), QChar(0x1b), QChar(0x2028)})
            QVERIFY2(!line.contains(c), qPrintable(line));
        // Exactly the three echo replies produce such a line. Each must start with the client's
        // error prefix, show the server's CR LF as the literal text "\r\n", and have the echoed
        // header value replaced.
        if (line.contains(QLatin1String("forged by the server"))) {
            QVERIFY2(line.startsWith(QLatin1String("CorvaneClient::onReply: recieve error num:")),
                     qPrintable(line));
            QVERIFY2(line.contains(QLatin1String("server reply:you sent:\\r\\n")), qPrintable(line));
            QVERIFY2(line.contains(QLatin1String("Authorization: <redacted>")), qPrintable(line));
            ++echoed;
        }
    }
    QCOMPARE(echoed, 3);
    QCOMPARE(log.count(TavLogger::Severity::Error,
                       QStringLiteral("CorvaneClient::onReply: recieve error num:203,")),
             3);
    m_host->stop();
}

void TestSecretsInLogs::secretsEchoedInOtherForms()
{
    // The reply is always the 401 from echoInOtherForms, whatever is requested.
    RawServer echo(echoInOtherForms);
    QVERIFY(echo.start());
    m_host->stop();
    m_host->set(QStringLiteral("CvOvqServerPort"), QString::number(echo.port()));
    QVERIFY(m_host->start());
    // Only errors are logged, so the single error line is the one that must carry every redaction.
    LogCapture log(3); // the default level: errors

    int status = -1;
    exchange(requestKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET),
             {{QStringLiteral("accountIndex"), QStringLiteral("4")},
              {QStringLiteral("username"), QStringLiteral("bob")},
              {QStringLiteral("password"), kEscapedPassword}},
             &status);
    QCOMPARE(status, 401);
    const QString authorization =
        QStringLiteral("Basic ") + base64(QStringLiteral("bob:") + kEscapedPassword);
    // A "/" in the credential makes its JSON-escaped form differ from the plain one, so that form
    // is really tested.
    QVERIFY(authorization.contains(QLatin1Char('/')));
    const QStringList forms = echoedForms(authorization);
    QCOMPARE(log.count(TavLogger::Severity::Error, QStringLiteral("CorvaneClient::onReply: recieve error")),
             1);
    for (const QString &line : log.all()) {
        for (const QString &form : forms)
            QVERIFY2(!line.contains(form, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("%1 in: %2").arg(form, line)));
        if (line.startsWith(QLatin1String("CorvaneClient::onReply: recieve error")))
            QCOMPARE(line.count(QLatin1String("<redacted>")), forms.size());
    }
    m_host->stop();
}

QTEST_GUILESS_MAIN(TestSecretsInLogs)
#include "tst_secretsinlogs.moc"
