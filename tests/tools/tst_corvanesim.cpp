// corvane-sim on its own: every configured path, the credential check, the request log
// and the start-up errors.

#include "simulatorprocess.h"
#include "toolstest.h"

#include "devicepaths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

namespace {

// The password contains a colon. The Basic rows pass only if the credentials are split at the
// first colon, and the "password prefix only" row sends just the text before that colon.
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("pw-alice:with-colon");
const QString kSipName = QStringLiteral("alice-sip");
const QString kSipPassword = QStringLiteral("sip-secret");

// status is the HTTP status attribute read as an int. A reply with no status, such as one that
// never finished, leaves it at 0, which fails every status check below.
struct Answer
{
    int status = 0;
    QString body;
};

// Encodes "user:password" as UTF-8 and then as Base64 after the "Basic " prefix. For example, user
// "a" and password "b" give "Basic YTpi".
QByteArray basic(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

// The pair here is the user with the SIP password, not the account password. That pair and the SIP
// name are Base64-encoded separately and each is quoted, giving basic="…", sipUser="…".
QByteArray sipCredentials(const QString &user, const QString &sipPassword, const QString &sipName)
{
    return "HexmoorSIP basic=\"" + (user + QLatin1Char(':') + sipPassword).toUtf8().toBase64() +
           "\", sipUser=\"" + sipName.toUtf8().toBase64() + "\"";
}

} // namespace

// One simulator, started in initTestCase, serves the request and credential tests. The logging
// test starts its own process so that its log holds only its own requests. The start-option rows
// run short-lived processes.
class CorvaneSimTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesEveryConfiguredRequest_data();
    void servesEveryConfiguredRequest();
    void checksCredentials_data();
    void checksCredentials();
    void logsOneLinePerRequestWithoutSecrets();
    void refusesBadStartOptions_data();
    void refusesBadStartOptions();

private:
    // An empty authorization sends no Authorization header at all; the "no header" row relies on
    // this.
    Answer send(const QByteArray &method, const QString &path, const QByteArray &authorization,
                const QByteArray &body = QByteArray());

    // The users file lives here for the whole run, so the second simulator in the logging test can
    // reuse it.
    QTemporaryDir m_dir;
    // Its port is also reused by the "port in use" row, which needs this process still listening.
    SimulatorProcess m_sim;
    QString m_usersFile;
    QNetworkAccessManager m_manager;
};

void CorvaneSimTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_usersFile = m_dir.filePath(QStringLiteral("users"));
    QFile users(m_usersFile);
    QVERIFY(users.open(QIODevice::WriteOnly));
    // arg fills %1 to %4 in order, so the SIP line reads "sip" followed by kUser, kSipName and
    // kSipPassword, colon-separated. bob gets a user line but no sip line, which the "user without
    // SIP credentials" row needs. The comment and blank lines check that the parser skips them.
    users.write(QStringLiteral("# test users\nuser %1:%2\nsip %1:%3:%4\n\nuser bob:bob-pw\n")
                    .arg(kUser, kPassword, kSipName, kSipPassword)
                    .toUtf8());
    users.close();
    QString error;
    // With port 0 the simulator chooses the port. The test reads it back from port() and checks
    // that url() is built from it on 127.0.0.1. Start waits up to 10000 ms and reports the reason
    // in error.
    QVERIFY2(m_sim.start(QStringLiteral(CORVANE_SIM_PATH),
                         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"),
                          m_usersFile, QStringLiteral("--stdin-watch")},
                         SimulatorProcess::LogMode::Capture, 10000, &error),
             qPrintable(error));
    QVERIFY(m_sim.port() > 0);
    QCOMPARE(m_sim.url(), QStringLiteral("http://127.0.0.1:%1").arg(m_sim.port()));
}

Answer CorvaneSimTest::send(const QByteArray &method, const QString &path, const QByteArray &authorization,
                            const QByteArray &body)
{
    // path may already carry its query string, so it is appended to the URL as is.
    QNetworkRequest request(QUrl(m_sim.url() + path));
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    // The XML content type goes on every request, including those with no body.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/xml"));
    QNetworkReply *reply = m_manager.sendCustomRequest(request, method, body);
    // finished is only emitted once the event loop runs inside wait(), so a spy connected after
    // the send misses nothing.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(10000);
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = QString::fromUtf8(reply->readAll());
    // The caller owns the reply; deleteLater frees it once control returns to the event loop.
    reply->deleteLater();
    return answer;
}

void CorvaneSimTest::servesEveryConfiguredRequest_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");

    // The request config is read from the source tree. Fixing the entry count at 18 makes the test
    // fail whenever an entry is added or removed, which prompts a look at the fills table below.
    QFile file(QStringLiteral(CORVANE_SOURCE_DIR "/device") + QLatin1String(DevicePaths::kRequestConfig));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(config.size(), 18);

    // What each request names: ids of the sample data and query values that select something.
    const QMap<QString, QMap<QString, QString>> fills{
        {QStringLiteral("deleteCallLogs"), {{QStringLiteral("type"), QStringLiteral("missed")}}},
        {QStringLiteral("delPersonalContacts"),
         {{QStringLiteral("name"), QStringLiteral("Gus Lind")},
          {QStringLiteral("number"), QStringLiteral("5550160")}}},
        {QStringLiteral("markAsRead"), {{QStringLiteral("id"), QStringLiteral("vm1")}}},
        {QStringLiteral("markAsUnread"), {{QStringLiteral("id"), QStringLiteral("vm1")}}},
        {QStringLiteral("messageDelete"), {{QStringLiteral("id"), QStringLiteral("vm3")}}},
        {QStringLiteral("getParkCalls"), {{QStringLiteral("id"), QStringLiteral("call1")}}},
        {QStringLiteral("getRetrieveCalls"), {{QStringLiteral("id"), QStringLiteral("call1")}}},
    };
    // Park before retrieve: both act on the same call.
    QStringList names = config.keys();
    // QJsonObject::keys() returns keys sorted. Moving getRetrieveCalls to the end makes its row
    // run after every other row, getParkCalls included, because rows run in the order they are
    // added.
    names.removeOne(QStringLiteral("getRetrieveCalls"));
    names.append(QStringLiteral("getRetrieveCalls"));
    for (const QString &name : names) {
        const QJsonObject entry = config.value(name).toObject();
        const QMap<QString, QString> fill = fills.value(name);
        // {userid} always becomes kUser. {id} becomes the fill's id, or an empty string for
        // requests without one.
        QString path = entry.value(QStringLiteral("url")).toString();
        path.replace(QStringLiteral("{userid}"), kUser);
        path.replace(QStringLiteral("{id}"), fill.value(QStringLiteral("id")));
        QUrlQuery query;
        const QJsonObject queryTemplate = entry.value(QStringLiteral("query")).toObject();
        for (auto it = queryTemplate.begin(); it != queryTemplate.end(); ++it) {
            const QString value = it.value().toString();
            // Strips the surrounding braces, so "{type}" becomes "type". The result is only used
            // when the value is a placeholder.
            const QString member = value.mid(1, value.size() - 2);
            // Literal values are copied unchanged. A placeholder is added only when the fill names
            // it and is otherwise left out. For deleteCallLogs, a "{type}" value becomes
            // type=missed.
            if (!value.startsWith(QLatin1Char('{')))
                query.addQueryItem(it.key(), value);
            else if (fill.contains(member))
                query.addQueryItem(it.key(), fill.value(member));
        }
        if (!query.isEmpty())
            path += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
        // Only addPersonalContact expects a named root element, Personal. Every other row only
        // checks that the body starts with some element.
        QTest::addRow("%s", qPrintable(name))
            << entry.value(QStringLiteral("method")).toString().toLatin1() << path
            << (name == QLatin1String("addPersonalContact") ? QStringLiteral("Personal") : QString());
    }
}

void CorvaneSimTest::servesEveryConfiguredRequest()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, root);
    // Any POST row gets this one personal-contact entry as its body; other methods send nothing.
    const QByteArray body = method == "POST"
                                ? QByteArray("<?xml version=\"1.0\"?><Personal xmlns=\"urn:x\"><entry>"
                                             "<name>New One</name><number>5550999</number>"
                                             "</entry></Personal>")
                                : QByteArray();
    const Answer answer = send(method, path, basic(kUser, kPassword), body);
    // Any 2xx status passes. The failure message gives the method, path, status and body so that
    // the failing request can be read from the output.
    QVERIFY2(answer.status >= 200 && answer.status < 300,
             qPrintable(QStringLiteral("%1 %2 -> %3 %4")
                            .arg(QString::fromLatin1(method), path)
                            .arg(answer.status)
                            .arg(answer.body)));
    QXmlStreamReader xml(answer.body);
    // This fails on an empty or non-XML body, because no start element is found.
    QVERIFY(xml.readNextStartElement());
    if (!root.isEmpty())
        QCOMPARE(xml.name().toString(), root);
}

void CorvaneSimTest::checksCredentials_data()
{
    QTest::addColumn<QString>("pathUser");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");

    // Each secret works only under its own scheme. The account password passes with Basic and the
    // SIP password passes with the SIP scheme, never the other way round.
    QTest::addRow("Basic, right password") << kUser << basic(kUser, kPassword) << 200;
    QTest::addRow("SIP scheme, right credentials")
        << kUser << sipCredentials(kUser, kSipPassword, kSipName) << 200;
    QTest::addRow("no header") << kUser << QByteArray() << 401;
    QTest::addRow("Basic, wrong password") << kUser << basic(kUser, QStringLiteral("nope")) << 401;
    // This is the part of kPassword before its colon.
    QTest::addRow("Basic, password prefix only") << kUser << basic(kUser, QStringLiteral("pw-alice")) << 401;
    QTest::addRow("Basic, unknown user")
        << QStringLiteral("mallory") << basic(QStringLiteral("mallory"), kPassword) << 401;
    QTest::addRow("Basic with the SIP password") << kUser << basic(kUser, kSipPassword) << 401;
    QTest::addRow("SIP scheme, wrong password") << kUser << sipCredentials(kUser, kPassword, kSipName) << 401;
    QTest::addRow("SIP scheme, wrong SIP name")
        << kUser << sipCredentials(kUser, kSipPassword, QStringLiteral("x")) << 401;
    // bob's account password is sent under the SIP scheme, but bob has no sip line, so the request
    // is refused.
    QTest::addRow("SIP scheme, user without SIP credentials")
        << QStringLiteral("bob")
        << sipCredentials(QStringLiteral("bob"), QStringLiteral("bob-pw"), QStringLiteral("bob")) << 401;
    QTest::addRow("SIP scheme, not Base64")
        << kUser << QByteArray("HexmoorSIP basic=\"***\", sipUser=\"***\"") << 401;
    QTest::addRow("other scheme") << kUser << QByteArray("Bearer abc") << 401;
    // Valid credentials for one user on another user's path give 403 rather than 401.
    QTest::addRow("signed in as one user, path of another")
        << QStringLiteral("bob") << basic(kUser, kPassword) << 403;
}

void CorvaneSimTest::checksCredentials()
{
    QFETCH(QString, pathUser);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    // Every row targets the calls path of pathUser, so only the credentials and the path user
    // vary.
    const Answer answer =
        send("GET", QStringLiteral("/ovq-actions/v2.0/user/%1/calls").arg(pathUser), authorization);
    QCOMPARE(answer.status, status);
    // The body is checked by substring: a Calls element on success, an ErrorInfo element on
    // refusal.
    if (status == 200)
        QVERIFY(answer.body.contains(QLatin1String("<Calls")));
    else
        QVERIFY(answer.body.contains(QLatin1String("<ErrorInfo")));
}

void CorvaneSimTest::logsOneLinePerRequestWithoutSecrets()
{
    // No --port is given here, so the port is whatever the simulator picks by default. The process
    // reuses the users file written in initTestCase.
    SimulatorProcess sim;
    QString error;
    QVERIFY2(sim.start(QStringLiteral(CORVANE_SIM_PATH),
                       {QStringLiteral("--users"), m_usersFile, QStringLiteral("--stdin-watch")},
                       SimulatorProcess::LogMode::Capture, 10000, &error),
             qPrintable(error));
    // Two of these are accepted and one is refused, which gives the expected two 200 lines and one
    // 401 line.
    const QList<QByteArray> authorizations{basic(kUser, kPassword), basic(kUser, QStringLiteral("wrong-one")),
                                           sipCredentials(kUser, kSipPassword, kSipName)};
    for (const QByteArray &authorization : authorizations) {
        QNetworkRequest request(
            QUrl(sim.url() + QStringLiteral("/ovq-actions/v2.0/user/alice/voicemessaging/summary")));
        request.setRawHeader("Authorization", authorization);
        QNetworkReply *reply = m_manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Unlike send, this loop fails the test outright when a reply does not finish within 10000
        // ms.
        QVERIFY(finished.wait(10000));
        reply->deleteLater();
    }
    const QString log = QString::fromUtf8(sim.stopAndReadLog());
    // SkipEmptyParts drops the empty piece after the final newline, so lines counts the request
    // lines only.
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), authorizations.size());
    // Each request may reach another server thread, so the lines need not keep the order.
    const QString okLine = QStringLiteral("GET /ovq-actions/v2.0/user/alice/voicemessaging/summary -> 200");
    const QString refusedLine =
        QStringLiteral("GET /ovq-actions/v2.0/user/alice/voicemessaging/summary -> 401");
    // filter matches substrings, so a line may carry text before the method. The endsWith check
    // below then rules out anything after the status.
    QCOMPARE(lines.filter(okLine).size(), 2);
    QCOMPARE(lines.filter(refusedLine).size(), 1);
    for (const QString &line : lines)
        QVERIFY2(line.endsWith(okLine) || line.endsWith(refusedLine), qPrintable(line));
    // Each raw secret, including the rejected password, must be absent from the log.
    for (const QString &secret : {kPassword, kSipPassword, QStringLiteral("wrong-one")})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
    // mid(6) drops the six characters of "Basic ", leaving the bare Base64 token. For the SIP
    // header it is simply the header with its first six characters cut.
    for (const QByteArray &authorization : authorizations) {
        QVERIFY(!log.contains(QString::fromLatin1(authorization)));
        QVERIFY(!log.contains(QString::fromLatin1(authorization.mid(6))));
    }
}

void CorvaneSimTest::refusesBadStartOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // The file is never created, so every use of this path points at a missing file.
    const QString missing = m_dir.filePath(QStringLiteral("missing.pem"));
    QTest::addRow("no users") << QStringList{} << QStringLiteral("no users");
    // 70000 is above 65535, the largest TCP port.
    QTest::addRow("port out of range") << QStringList{QStringLiteral("--user"), QStringLiteral("a:b"),
                                                      QStringLiteral("--port"), QStringLiteral("70000")}
                                       << QStringLiteral("--port");
    QTest::addRow("user without password")
        << QStringList{QStringLiteral("--user"), QStringLiteral("alice")} << QStringLiteral("USER:PASSWORD");
    QTest::addRow("SIP user incomplete")
        << QStringList{QStringLiteral("--sip-user"), QStringLiteral("alice:name")}
        << QStringLiteral("USER:SIPNAME:SIPPASSWORD");
    QTest::addRow("users file missing")
        << QStringList{QStringLiteral("--users"), missing} << QStringLiteral("users file");
    // The certificate is given without a key, so the pairing error is expected before the file
    // itself is looked at.
    QTest::addRow("certificate without key")
        << QStringList{QStringLiteral("--user"), QStringLiteral("a:b"), QStringLiteral("--tls-cert"), missing}
        << QStringLiteral("go together");
    QTest::addRow("certificate files missing")
        << QStringList{QStringLiteral("--user"),     QStringLiteral("a:b"),
                       QStringLiteral("--tls-cert"), missing,
                       QStringLiteral("--tls-key"),  missing}
        << QStringLiteral("--tls-cert \"%1\": no such file").arg(missing);
    // The running simulator's port: a second one there would split the requests.
    QTest::addRow("port in use") << QStringList{QStringLiteral("--user"), QStringLiteral("a:b"),
                                                QStringLiteral("--port"), QString::number(m_sim.port())}
                                 << QStringLiteral("address in use");
    QTest::addRow("unknown option") << QStringList{QStringLiteral("--frobnicate")}
                                    << QStringLiteral("frobnicate");
}

void CorvaneSimTest::refusesBadStartOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Every refusal is expected as exit code 2 with exactly one line on stderr containing message,
    // and nothing on stdout.
    const toolstest::RunResult result = toolstest::runSim(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
    QVERIFY(result.out.isEmpty());
}

QTEST_GUILESS_MAIN(CorvaneSimTest)
#include "tst_corvanesim.moc"
