// The corvane command line, end to end: the built binary against corvane-sim over HTTP
// and HTTPS, through the real plug-in.

#include "networkrequest.h"
#include "simulatorprocess.h"
#include "toolstest.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kAlicePassword = QStringLiteral("alice-pw");
const QString kAliceSipName = QStringLiteral("alice-sip");
const QString kAliceSipPassword = QStringLiteral("alice-sip-pw");
const QString kCarolPassword = QStringLiteral("carol-pw");

// The response record printed on one line, or an empty object when it is not one.
QJsonObject record(const toolstest::RunResult &result)
{
    // Pretty output spans several lines and so yields an empty object here; any value read from
    // that object then falls back to its default, such as a code of 0.
    if (result.out.count(QLatin1Char('\n')) != 1)
        return QJsonObject();
    // Text that is not JSON gives a null document, whose object() is empty, so callers can read
    // keys without checking for a parse error first.
    return QJsonDocument::fromJson(result.out.toUtf8()).object();
}

// The failure message for the checks below; it shows the exit code and both streams so a failing
// row explains itself.
QString describe(const toolstest::RunResult &result)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(result.exitCode).arg(result.out, result.err);
}

} // namespace

// Starts three corvane-sim servers once and runs the built corvane binary against them. The
// servers are plain HTTP, HTTPS with a self-signed certificate, and one that answers after 20 s.
// All three share one users file, and each server keeps its data between calls.
class CorvaneCliTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyOperation_data();
    void everyOperation();
    void keepsStateAcrossCalls();
    void checksCredentials_data();
    void checksCredentials();
    void badInput_data();
    void badInput();
    void cancelAfter();
    void outputForms();
    void logLevels_data();
    void logLevels();
    void settingsFromTheEnvironment();
    void listsOperations();

private:
    // Starts one simulator and writes a matching settings file; returns false on either failure so
    // initTestCase's QVERIFY stops the run.
    bool startSim(SimulatorProcess *sim, const QStringList &extra, const QString &configName, int serverType,
                  QString *configPath);
    // corvane request OPERATION --config CONFIG --account N [--field ...] [extra...]
    toolstest::RunResult request(const QString &config, const QString &operation, const QString &account,
                                 const QStringList &fields = {}, const QStringList &extra = {});
    // The body of a 200 answer for carol (account 3) on the HTTP server; used only by
    // keepsStateAcrossCalls.
    QString body(const QString &operation, const QStringList &fields = {});

    // Holds the users file, the certificate, key and the settings files; everything is removed
    // with the directory when the test object goes away.
    QTemporaryDir m_dir;
    QString m_usersFile;
    // The three servers stay up for the whole run, so data changed by one test is still changed in
    // the tests that follow.
    SimulatorProcess m_http;
    SimulatorProcess m_https;
    SimulatorProcess m_slow;
    QString m_httpConfig;
    QString m_httpsConfig;
    QString m_slowConfig;
};

bool CorvaneCliTest::startSim(SimulatorProcess *sim, const QStringList &extra, const QString &configName,
                              int serverType, QString *configPath)
{
    QString error;
    const QStringList arguments =
        QStringList{QStringLiteral("--users"), m_usersFile, QStringLiteral("--stdin-watch")} + extra;
    // The simulator's own log is discarded; only the start error is reported, as a warning.
    if (!sim->start(QStringLiteral(CORVANE_SIM_PATH), arguments, SimulatorProcess::LogMode::Discard, 10000,
                    &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    *configPath = m_dir.filePath(configName);
    // Port and server type come from the started simulator and the caller; initTestCase passes
    // type 0 for both HTTP servers and 1 for HTTPS. HttpVerifyPeer is off because the HTTPS
    // simulator serves the self-signed certificate made in initTestCase.
    return toolstest::writeSettings(
        *configPath, {
                         {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
                         {QStringLiteral("PlatformMode"), QStringLiteral("2")},
                         {QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("CvOvqServerPort"), QString::number(sim->port())},
                         {QStringLiteral("CvOvqServerType"), QString::number(serverType)},
                         {QStringLiteral("HttpVerifyPeer"), QStringLiteral("0")},
                         {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("10")},
                         // Account 1: alice with Basic credentials; 2: alice with SIP credentials.
                         {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
                         {QStringLiteral("Account1OvqUser"), QStringLiteral("alice")},
                         {QStringLiteral("Account1OvqPwd"), kAlicePassword},
                         {QStringLiteral("Account2OvqAuthMethod"), QStringLiteral("0")},
                         {QStringLiteral("Account2OvqUser"), QStringLiteral("alice")},
                         {QStringLiteral("SIPGroup2AuthenticationName"), kAliceSipName},
                         {QStringLiteral("SIPGroup2AuthenticationPassword"), kAliceSipPassword},
                         // Account 3: carol, whose sample data only keepsStateAcrossCalls changes.
                         {QStringLiteral("Account3OvqAuthMethod"), QStringLiteral("1")},
                         {QStringLiteral("Account3OvqUser"), QStringLiteral("carol")},
                         {QStringLiteral("Account3OvqPwd"), kCarolPassword},
                     });
}

void CorvaneCliTest::initTestCase()
{
    // Every later path is built inside this directory, so nothing works without it.
    QVERIFY(m_dir.isValid());
    m_usersFile = m_dir.filePath(QStringLiteral("users"));
    QFile users(m_usersFile);
    QVERIFY(users.open(QIODevice::WriteOnly));
    // One line per credential: Basic passwords for alice and carol, and alice's SIP name and
    // password. They are built from the same constants that startSim writes into the settings, so
    // both sides agree.
    users.write(QStringLiteral("user alice:%1\nsip alice:%2:%3\nuser carol:%4\n")
                    .arg(kAlicePassword, kAliceSipName, kAliceSipPassword, kCarolPassword)
                    .toUtf8());
    users.close();

    // Writes cert.pem and key.pem into the directory; the HTTPS start below reads them from there.
    QVERIFY(toolstest::makeSelfSignedCert(m_dir.path()));
    QVERIFY(startSim(&m_http, {}, QStringLiteral("http.conf"), 0, &m_httpConfig));
    QVERIFY(startSim(&m_https,
                     {QStringLiteral("--tls-cert"), m_dir.filePath(QStringLiteral("cert.pem")),
                      QStringLiteral("--tls-key"), m_dir.filePath(QStringLiteral("key.pem"))},
                     QStringLiteral("https.conf"), 1, &m_httpsConfig));
    // Guards against the HTTPS rows quietly running over plain HTTP.
    QVERIFY(m_https.url().startsWith(QLatin1String("https://")));
    // 20000 ms delay: longer than the 0.5 s wait in badInput and the cancel in cancelAfter, so
    // both end before any answer comes.
    QVERIFY(startSim(&m_slow, {QStringLiteral("--delay-ms"), QStringLiteral("20000")},
                     QStringLiteral("slow.conf"), 0, &m_slowConfig));
}

toolstest::RunResult CorvaneCliTest::request(const QString &config, const QString &operation,
                                             const QString &account, const QStringList &fields,
                                             const QStringList &extra)
{
    QStringList arguments{QStringLiteral("request"), operation, QStringLiteral("--config"), config};
    // An empty account leaves out --account entirely, so corvane's own handling of a missing
    // account applies.
    if (!account.isEmpty())
        arguments << QStringLiteral("--account") << account;
    // Each field becomes its own --field NAME=VALUE pair, in the order given.
    for (const QString &field : fields)
        arguments << QStringLiteral("--field") << field;
    // Extra arguments come last, after the fields.
    return toolstest::runCorvane(arguments + extra);
}

QString CorvaneCliTest::body(const QString &operation, const QStringList &fields)
{
    // Carol is used so these changes never touch alice's data, which everyOperation checks on both
    // servers.
    const toolstest::RunResult result = request(m_httpConfig, operation, QStringLiteral("3"), fields);
    const QJsonObject answer = record(result);
    // Only a warning: the caller's next comparison fails on the empty or unexpected body instead.
    if (result.exitCode != 0 || answer.value(QStringLiteral("code")).toInt() != 200)
        qWarning("%s", qPrintable(describe(result)));
    return answer.value(QStringLiteral("body")).toString();
}

void CorvaneCliTest::everyOperation_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("fact");

    // In this order: each server keeps the changes of the rows before.
    for (const QString &scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
        // QtTest runs initTestCase before any _data function, so the config paths are already set
        // here.
        const QString config = scheme == QLatin1String("http") ? m_httpConfig : m_httpsConfig;
        // Rows are named like "https park-call"; the lambda captures scheme and config by
        // reference, which is fine because it is called at once in each loop pass.
        const auto row = [&](const QString &operation, const QStringList &fields, const QString &fact) {
            QTest::addRow("%s %s", qPrintable(scheme), qPrintable(operation))
                << config << operation << fields << fact;
        };
        // 16 rows per scheme, one for each operation that listsOperations counts.
        row(QStringLiteral("get-call-logs"), {}, QStringLiteral("<missed>"));
        // Runs after get-call-logs has shown missed entries; the server reports the two it
        // removed.
        row(QStringLiteral("delete-call-logs"), {QStringLiteral("type=missed")},
            QStringLiteral("<count>2</count>"));
        row(QStringLiteral("get-personal"), {}, QStringLiteral("<name>Gus Lind</name>"));
        // The ampersand in the field must come back escaped as &amp; in the XML body.
        row(QStringLiteral("add-personal"),
            {QStringLiteral("name=Row & Co"), QStringLiteral("number=5550111")},
            QStringLiteral("<name>Row &amp; Co</name>"));
        // Deletes the contact that get-personal listed two rows earlier, so its count of 1 depends
        // on that earlier row having run.
        row(QStringLiteral("delete-personal"),
            {QStringLiteral("name=Gus Lind"), QStringLiteral("number=5550160")},
            QStringLiteral("<count>1</count>"));
        row(QStringLiteral("get-enterprise"), {QStringLiteral("name=front")},
            QStringLiteral("<name>Front Desk</name>"));
        row(QStringLiteral("get-group-common"), {}, QStringLiteral("<name>Help Line</name>"));
        row(QStringLiteral("get-custom"), {}, QStringLiteral("<name>Taxi Rank</name>"));
        row(QStringLiteral("message-summary"), {}, QStringLiteral("<newMessages>2</newMessages>"));
        row(QStringLiteral("mark-read"), {QStringLiteral("id=vm1")},
            QStringLiteral("<operation>markAsRead</operation>"));
        // With no id the server answers with the all-messages form, markAllAsUnread, instead of
        // markAsRead.
        row(QStringLiteral("mark-unread"), {}, QStringLiteral("<operation>markAllAsUnread</operation>"));
        row(QStringLiteral("get-messages"), {}, QStringLiteral("<id>vm3</id>"));
        row(QStringLiteral("delete-messages"), {QStringLiteral("id=vm3")},
            QStringLiteral("<operation>messageDelete</operation>"));
        row(QStringLiteral("get-calls"), {}, QStringLiteral("<state>held</state>"));
        // Park and then retrieve the same call, leaving call2 active again at the end of each
        // scheme.
        row(QStringLiteral("park-call"), {QStringLiteral("id=call2")},
            QStringLiteral("<state>parked</state>"));
        row(QStringLiteral("retrieve-call"), {QStringLiteral("id=call2")},
            QStringLiteral("<state>active</state>"));
    }
}

void CorvaneCliTest::everyOperation()
{
    QFETCH(QString, config);
    QFETCH(QString, operation);
    QFETCH(QStringList, fields);
    QFETCH(QString, fact);
    // Alice with Basic credentials, account 1.
    const toolstest::RunResult result = request(config, operation, QStringLiteral("1"), fields);
    // finished rules out a crash or hang before the exit code is checked.
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(describe(result)));
    const QJsonObject answer = record(result);
    QCOMPARE(answer.value(QStringLiteral("code")).toInt(), 200);
    QCOMPARE(answer.value(QStringLiteral("valid")).toBool(), true);
    QVERIFY2(answer.value(QStringLiteral("body")).toString().contains(fact), qPrintable(describe(result)));
    // At the default log level a good request writes nothing to stderr.
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
}

void CorvaneCliTest::keepsStateAcrossCalls()
{
    // A contact added is listed afterwards, and gone once deleted.
    QVERIFY(!toolstest::elementTexts(body(QStringLiteral("get-personal")), QStringLiteral("name"))
                 .contains(QStringLiteral("Kim Vale")));
    body(QStringLiteral("add-personal"), {QStringLiteral("name=Kim Vale"), QStringLiteral("number=5550133")});
    // The search text "kim" is lower case but still finds "Kim Vale", and exactly one number comes
    // back.
    QCOMPARE(toolstest::elementTexts(body(QStringLiteral("get-personal"), {QStringLiteral("name=kim")}),
                                     QStringLiteral("number")),
             QStringList{QStringLiteral("5550133")});
    body(QStringLiteral("delete-personal"),
         {QStringLiteral("name=Kim Vale"), QStringLiteral("number=5550133")});
    // Another contact stays listed, so the delete removed only the matching one.
    QVERIFY(toolstest::elementTexts(body(QStringLiteral("get-personal")), QStringLiteral("name"))
                .contains(QStringLiteral("Ada Byrne")));
    QVERIFY(!toolstest::elementTexts(body(QStringLiteral("get-personal")), QStringLiteral("name"))
                 .contains(QStringLiteral("Kim Vale")));

    // Marking one message read moves it from new to old; marking all unread undoes it.
    QCOMPARE(toolstest::elementTexts(body(QStringLiteral("message-summary")), QStringLiteral("newMessages")),
             QStringList{QStringLiteral("2")});
    body(QStringLiteral("mark-read"), {QStringLiteral("id=vm2")});
    QCOMPARE(toolstest::elementTexts(body(QStringLiteral("message-summary")), QStringLiteral("newMessages")),
             QStringList{QStringLiteral("1")});
    body(QStringLiteral("mark-read"));
    QCOMPARE(toolstest::elementTexts(body(QStringLiteral("message-summary")), QStringLiteral("newMessages")),
             QStringList{QStringLiteral("0")});
    body(QStringLiteral("mark-unread"));
    QCOMPARE(toolstest::elementTexts(body(QStringLiteral("message-summary")), QStringLiteral("newMessages")),
             QStringList{QStringLiteral("3")});

    // A parked call shows as parked until retrieved; parking it twice is a conflict.
    body(QStringLiteral("park-call"), {QStringLiteral("id=call1")});
    // Only the first state is read; it is taken to belong to call1.
    QCOMPARE(toolstest::elementTexts(body(QStringLiteral("get-calls")), QStringLiteral("state")).value(0),
             QStringLiteral("parked"));
    // Called through request instead of body, because body would warn on the expected non-200
    // answer.
    const QJsonObject twice = record(request(m_httpConfig, QStringLiteral("park-call"), QStringLiteral("3"),
                                             {QStringLiteral("id=call1")}));
    QCOMPARE(twice.value(QStringLiteral("code")).toInt(), 409);
    body(QStringLiteral("retrieve-call"), {QStringLiteral("id=call1")});
    QCOMPARE(toolstest::elementTexts(body(QStringLiteral("get-calls")), QStringLiteral("state")).value(0),
             QStringLiteral("active"));

    // Deleted call logs stay deleted.
    body(QStringLiteral("delete-call-logs"), {QStringLiteral("id=log3")});
    const QStringList ids =
        toolstest::elementTexts(body(QStringLiteral("get-call-logs")), QStringLiteral("id"));
    QVERIFY(!ids.contains(QStringLiteral("log3")));
    QCOMPARE(ids.size(), 5);
}

void CorvaneCliTest::checksCredentials_data()
{
    // account is the --account value, settings are KEY=VALUE overrides passed as --setting, and
    // code is the expected HTTP status.
    QTest::addColumn<QString>("account");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("code");

    QTest::addRow("Basic") << QStringLiteral("1") << QStringList{} << 200;
    QTest::addRow("SIP credentials") << QStringLiteral("2") << QStringList{} << 200;
    // A single overridden value is enough to turn a 200 into a 401.
    QTest::addRow("Basic, wrong password")
        << QStringLiteral("1") << QStringList{QStringLiteral("Account1OvqPwd=x")} << 401;
    QTest::addRow("SIP credentials, wrong password")
        << QStringLiteral("2") << QStringList{QStringLiteral("SIPGroup2AuthenticationPassword=x")} << 401;
    QTest::addRow("SIP credentials, wrong name")
        << QStringLiteral("2") << QStringList{QStringLiteral("SIPGroup2AuthenticationName=x")} << 401;
    // Switches account 1 to the SIP scheme with alice's SIP name but her Basic password; the
    // server must still refuse it.
    QTest::addRow("Basic password for the SIP scheme")
        << QStringLiteral("1")
        << QStringList{QStringLiteral("Account1OvqAuthMethod=0"),
                       QStringLiteral("SIPGroup1AuthenticationName=") + kAliceSipName,
                       QStringLiteral("SIPGroup1AuthenticationPassword=") + kAlicePassword}
        << 401;
}

void CorvaneCliTest::checksCredentials()
{
    QFETCH(QString, account);
    QFETCH(QStringList, settings);
    QFETCH(int, code);
    // Every row runs against both the HTTP and the HTTPS server.
    for (const QString &config : {m_httpConfig, m_httpsConfig}) {
        QStringList extra;
        for (const QString &setting : settings)
            extra << QStringLiteral("--setting") << setting;
        const toolstest::RunResult result = request(config, QStringLiteral("get-calls"), account, {}, extra);
        // Even a 401 ends with exit code 0: a refusal from the server still comes back as a valid
        // response record.
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(describe(result)));
        const QJsonObject answer = record(result);
        QCOMPARE(answer.value(QStringLiteral("code")).toInt(), code);
        QCOMPARE(answer.value(QStringLiteral("valid")).toBool(), true);
    }
}

void CorvaneCliTest::badInput_data()
{
    // Exit code 2 marks a usage or setup error reported by corvane, 1 a refusal printed as a
    // record, and 3 no answer in time; message is a substring expected on stderr.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    const QString config = m_httpConfig;
    // A command line that works on its own; most rows add one bad part to it.
    const QStringList ok{QStringLiteral("request"),   QStringLiteral("get-calls"),
                         QStringLiteral("--config"),  config,
                         QStringLiteral("--account"), QStringLiteral("1")};
    const auto with = [&ok](const QStringList &extra) { return ok + extra; };
    // Appends one --setting override to the working command.
    const auto setting = [&ok](const QString &keyValue) {
        return ok + QStringList{QStringLiteral("--setting"), keyValue};
    };

    // These first rows stop before any settings are read.
    QTest::addRow("unknown operation") << QStringList{QStringLiteral("request"), QStringLiteral("fly")} << 2
                                       << QStringLiteral("unknown operation \"fly\"");
    QTest::addRow("no operation") << QStringList{QStringLiteral("request")} << 2
                                  << QStringLiteral("wants an operation");
    QTest::addRow("unknown command") << QStringList{QStringLiteral("fly")} << 2
                                     << QStringLiteral("unknown command");
    QTest::addRow("unknown option") << with({QStringLiteral("--frobnicate")}) << 2
                                    << QStringLiteral("unknown option");
    QTest::addRow("option without value")
        << with({QStringLiteral("--seq")}) << 2 << QStringLiteral("--seq wants a value");
    // Rejected even though it has a value, because the value is negative.
    QTest::addRow("negative seq") << with({QStringLiteral("--seq"), QStringLiteral("-1")}) << 2
                                  << QStringLiteral("--seq");
    QTest::addRow("field without =") << with({QStringLiteral("--field"), QStringLiteral("name")}) << 2
                                     << QStringLiteral("NAME=VALUE");
    // Cut off in the middle, so the text is not valid JSON.
    QTest::addRow("malformed json") << with({QStringLiteral("--json"), QStringLiteral("{\"accountIndex\":")})
                                    << 2 << QStringLiteral("--json is not valid JSON");
    QTest::addRow("json array") << with({QStringLiteral("--json"), QStringLiteral("[1]")}) << 2
                                << QStringLiteral("--json wants a JSON object");
    QTest::addRow("missing settings file")
        << QStringList{QStringLiteral("request"), QStringLiteral("get-calls"), QStringLiteral("--config"),
                       m_dir.filePath(QStringLiteral("none.conf"))}
        << 2 << QStringLiteral("no such file");
    QTest::addRow("settings file is a folder")
        << QStringList{QStringLiteral("request"), QStringLiteral("get-calls"), QStringLiteral("--config"),
                       m_dir.path()}
        << 2 << QStringLiteral("not a readable file");
    // No file exists at this path inside the temporary directory.
    QTest::addRow("missing plug-in") << with({QStringLiteral("--plugin"),
                                              m_dir.filePath(QStringLiteral("libCorVane.so.1"))})
                                     << 2 << QStringLiteral("not found");
    // The settings file exists but is not a loadable library.
    QTest::addRow("not a plug-in") << with({QStringLiteral("--plugin"), config}) << 2
                                   << QStringLiteral("cannot load");
    // The temporary directory holds no request configuration, so it cannot be used as a device
    // root.
    QTest::addRow("device root without request configuration")
        << with({QStringLiteral("--root"), m_dir.path()}) << 2 << QStringLiteral("no request configuration");
    QTest::addRow("platform mode not 2")
        << setting(QStringLiteral("PlatformMode=1")) << 2 << QStringLiteral("\"PlatformMode\" must be 2");
    QTest::addRow("service not enabled")
        << setting(QStringLiteral("CvOvqEnable=0")) << 2 << QStringLiteral("\"CvOvqEnable\" must be on");
    QTest::addRow("no server address") << setting(QStringLiteral("CvOvqServerAddress=")) << 2
                                       << QStringLiteral("set \"CvOvqServerAddress\"");
    QTest::addRow("port not a number") << setting(QStringLiteral("CvOvqServerPort=http")) << 2
                                       << QStringLiteral("\"CvOvqServerPort\" is \"http\"");
    // Zero is refused as a port, as is any text that is not a number.
    QTest::addRow("port 0") << setting(QStringLiteral("CvOvqServerPort=0")) << 2
                            << QStringLiteral("\"CvOvqServerPort\" is \"0\"");
    // The address must be a bare host; a path after it is refused.
    QTest::addRow("server address with a path")
        << setting(QStringLiteral("CvOvqServerAddress=127.0.0.1/base")) << 2
        << QStringLiteral("\"CvOvqServerAddress\" is \"127.0.0.1/base\"");
    QTest::addRow("setting without key") << setting(QStringLiteral("=1")) << 2 << QStringLiteral("KEY=VALUE");
    // Exit 1: the request is refused before sending and still printed as a record.
    QTest::addRow("no account") << QStringList{QStringLiteral("request"), QStringLiteral("get-calls"),
                                               QStringLiteral("--config"), config}
                                << 1 << QStringLiteral("no accountIndex is set");
    // Only accounts 1 to 3 are set in the settings files, so 7 is refused.
    QTest::addRow("unconfigured account")
        << QStringList{QStringLiteral("request"),   QStringLiteral("get-calls"),
                       QStringLiteral("--config"),  config,
                       QStringLiteral("--account"), QStringLiteral("7")}
        << 1 << QStringLiteral("accountIndex is incorrect:7");
    // The slow server answers after 20 s, far past the 0.5 s wait, so corvane gives up with exit
    // 3.
    QTest::addRow("no answer in time")
        << QStringList{QStringLiteral("request"),   QStringLiteral("get-calls"),
                       QStringLiteral("--config"),  m_slowConfig,
                       QStringLiteral("--account"), QStringLiteral("1"),
                       QStringLiteral("--wait"),    QStringLiteral("0.5")}
        << 3 << QStringLiteral("no response within 0.5 s");
}

void CorvaneCliTest::badInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const toolstest::RunResult result = toolstest::runCorvane(arguments);
    // A crash or a hang would make the exit-code check meaningless, so it is ruled out first.
    QVERIFY2(result.finished, "corvane crashed or hung");
    QVERIFY2(result.exitCode == exitCode, qPrintable(describe(result)));
    QVERIFY2(result.err.contains(message), qPrintable(describe(result)));
    if (exitCode == 1) {
        // The refusal is still a response record.
        const QJsonObject answer = record(result);
        // The defaults true and -1 make a missing key fail the check instead of passing it.
        QCOMPARE(answer.value(QStringLiteral("valid")).toBool(true), false);
        QCOMPARE(answer.value(QStringLiteral("code")).toInt(-1), 0);
    } else {
        // Exit codes 2 and 3 print nothing on stdout and exactly one error line on stderr.
        QVERIFY2(result.out.isEmpty(), qPrintable(result.out));
        // One line from corvane itself.
        QCOMPARE(result.err.count(QStringLiteral("corvane: ")), 1);
    }
}

void CorvaneCliTest::cancelAfter()
{
    QElapsedTimer clock;
    clock.start();
    // The slow server never answers in time, so only the cancel can end this request; the seq
    // value must come back unchanged in the record.
    const toolstest::RunResult result =
        request(m_slowConfig, QStringLiteral("get-calls"), QStringLiteral("1"), {},
                {QStringLiteral("--cancel-after"), QStringLiteral("100"), QStringLiteral("--seq"),
                 QStringLiteral("42")});
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    const QJsonObject answer = record(result);
    QCOMPARE(answer.value(QStringLiteral("seq")).toInt(), 42);
    // Code 4 with an empty body is what a cancelled request reports, with exit code 0.
    QCOMPARE(answer.value(QStringLiteral("code")).toInt(), 4);
    QCOMPARE(answer.value(QStringLiteral("body")).toString(), QString());
    // Ended by the cancel: before the plug-in's own time-out (10 s) and the answer (20 s).
    QVERIFY2(clock.elapsed() < 9000, qPrintable(QString::number(clock.elapsed())));
}

void CorvaneCliTest::outputForms()
{
    // 4294967295 is the largest unsigned 32-bit value; it must print in full, with no wrap or
    // sign.
    const toolstest::RunResult line = request(m_httpConfig, QStringLiteral("get-custom"), QStringLiteral("1"),
                                              {}, {QStringLiteral("--seq"), QStringLiteral("4294967295")});
    QVERIFY2(line.exitCode == 0, qPrintable(describe(line)));
    // The one-line form keeps its keys in a fixed order: seq, code and body first, kind and valid
    // last.
    QVERIFY2(line.out.startsWith(QLatin1String("{\"seq\":4294967295,\"code\":200,\"body\":\"<?xml")),
             qPrintable(line.out));
    QVERIFY(line.out.endsWith(QLatin1String("\",\"kind\":2,\"valid\":true}\n")));
    QVERIFY(line.err.isEmpty());

    // Without --seq the pretty header shows seq 1.
    const toolstest::RunResult pretty = request(m_httpConfig, QStringLiteral("get-custom"),
                                                QStringLiteral("1"), {}, {QStringLiteral("--pretty")});
    QVERIFY2(pretty.exitCode == 0, qPrintable(describe(pretty)));
    const QStringList lines = pretty.out.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("status 200 ok (seq 1, kind 2)"));
    QCOMPARE(lines.value(1), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QVERIFY(lines.value(2).startsWith(QLatin1String("<CustomContact xmlns=")));
    // The XML body is printed indented, with the name element eight spaces in.
    QVERIFY(lines.contains(QStringLiteral("        <name>Courier</name>")));

    // No --account, so the request is refused. With --pretty the refusal is printed as text, not
    // as JSON.
    const toolstest::RunResult refused =
        toolstest::runCorvane({QStringLiteral("request"), QStringLiteral("get-custom"),
                               QStringLiteral("--config"), m_httpConfig, QStringLiteral("--pretty")});
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.out.startsWith(QLatin1String("refused before sending")));
}

void CorvaneCliTest::logLevels_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("debugLines");

    // An empty level leaves out --log-level, testing the default.
    QTest::addRow("default") << QString() << false;
    QTest::addRow("errors") << QStringLiteral("3") << false;
    QTest::addRow("debug") << QStringLiteral("7") << true;
}

void CorvaneCliTest::logLevels()
{
    QFETCH(QString, level);
    QFETCH(bool, debugLines);
    // The option is added only when a level is given.
    const QStringList extra =
        level.isEmpty() ? QStringList{} : QStringList{QStringLiteral("--log-level"), level};
    const toolstest::RunResult result =
        request(m_httpConfig, QStringLiteral("get-group-common"), QStringLiteral("1"), {}, extra);
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    QCOMPARE(record(result).value(QStringLiteral("code")).toInt(), 200);
    // Only level 7 shows debug lines from the plug-in's handler and forwarded [qt] messages;
    // levels 3 and the default show neither.
    QCOMPARE(result.err.contains(QLatin1String("[debug] OnMsgCrvnGetCommonReq")), debugLines);
    QCOMPARE(result.err.contains(QLatin1String("[qt] ")), debugLines);
    if (!debugLines)
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    // The password must not appear in stderr at any level, debug included.
    QVERIFY(!result.err.contains(kAlicePassword));
}

void CorvaneCliTest::settingsFromTheEnvironment()
{
    // No --config: the settings file comes from CORVANE_CONFIG in the child's environment.
    const toolstest::RunResult fromEnvironment =
        toolstest::runCorvane({QStringLiteral("request"), QStringLiteral("get-calls"),
                               QStringLiteral("--account"), QStringLiteral("1")},
                              {{QStringLiteral("CORVANE_CONFIG"), m_httpConfig}});
    QVERIFY2(fromEnvironment.exitCode == 0, qPrintable(describe(fromEnvironment)));
    QCOMPARE(record(fromEnvironment).value(QStringLiteral("code")).toInt(), 200);

    // --config wins over the environment.
    const toolstest::RunResult overridden = toolstest::runCorvane(
        {QStringLiteral("request"), QStringLiteral("get-calls"), QStringLiteral("--account"),
         QStringLiteral("1"), QStringLiteral("--config"), m_dir.filePath(QStringLiteral("x"))},
        {{QStringLiteral("CORVANE_CONFIG"), m_httpConfig}});
    QCOMPARE(overridden.exitCode, 2);
}

void CorvaneCliTest::listsOperations()
{
    // Needs no settings and no server.
    const toolstest::RunResult result = toolstest::runCorvane({QStringLiteral("operations")});
    QCOMPARE(result.exitCode, 0);
    // Empty lines, such as the one after the final newline, are dropped before counting.
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 16 + 1); // heading, operations, cancel
    // The key shown for park-call must equal the hash NetWorkRequest makes for the same server
    // type, event and operation. It is escaped because it goes into a regular expression.
    const QString parkKey =
        QString::fromStdString(NetWorkRequest::genHash(SERVER_TYPE_CRVN, REQ_EVENT_CALLS, OPERATION_PARK));
    QVERIFY(lines
                .filter(QRegularExpression(
                    QStringLiteral("^park-call\\s+%1\\s").arg(QRegularExpression::escape(parkKey))))
                .size() == 1);
    // The cancel entry comes last in the listing.
    QVERIFY(lines.last().contains(QLatin1String("CrvnCancel")));
}

// Runs with a core application only, no GUI. The moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(CorvaneCliTest)
#include "tst_corvane_cli.moc"
