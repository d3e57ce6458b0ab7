// The integrator's side of the corvane command line, end to end through the built binaries:
// `check`, settings warnings, hints after a failed exchange, --fail, --trace, --version and
// the refusal of unusable request text; corvane-sim's start-up errors.

#include "devicepaths.h"
#include "deviceroot.h"
#include "simulatorprocess.h"
#include "testserver.h"
#include "toolstest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

namespace {

using corvanetest::TestServer;
using toolstest::RunResult;
using Settings = QMap<QString, QString>;

const QString kPassword = QStringLiteral("toolkit-pw-31");
const QString kRequestConfig = QLatin1String(DevicePaths::kRequestConfig);

QString describe(const RunResult &result)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(result.exitCode).arg(result.out, result.err);
}

// Settings that reach 127.0.0.1:`port` with account 1 (alice, Basic).
QMap<QString, QString> baseSettings(int port)
{
    return {
        {QStringLiteral("PlatformMode"), QStringLiteral("2")},
        {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
        {QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("CvOvqServerPort"), QString::number(port)},
        {QStringLiteral("CvOvqServerType"), QStringLiteral("0")},
        {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("10")},
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqUser"), QStringLiteral("alice")},
        {QStringLiteral("Account1OvqPwd"), kPassword},
    };
}

QStringList settingArguments(const QMap<QString, QString> &settings)
{
    QStringList arguments;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        arguments << QStringLiteral("--setting") << it.key() + QLatin1Char('=') + it.value();
    return arguments;
}

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList linesStartingWith(const QString &text, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines(text)) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

} // namespace

class CorvaneToolkitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void checkBlockers_data();
    void checkBlockers();
    void checkReportsEverySection();
    void checkDeviceFiles_data();
    void checkDeviceFiles();
    void checkSendsNothingWithoutProbe();
    void checkProbe_data();
    void checkProbe();
    void checkProbe404NamesTheEntry();
    void settingsWarnings_data();
    void settingsWarnings();
    void hints_data();
    void hints();
    void failOption();
    void accountIndexMustBeText_data();
    void accountIndexMustBeText();
    void debugStreamCategories();
    void missingPathMember_data();
    void missingPathMember();
    void trace();
    void invalidUtf8_data();
    void invalidUtf8();
    void versionAndHelp();
    void simStartupErrors_data();
    void simStartupErrors();

private:
    RunResult check(const QMap<QString, QString> &settings, const QStringList &extra = {});

    QTemporaryDir m_dir;
    SimulatorProcess m_sim;
};

void CorvaneToolkitTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(
        m_sim.start(QStringLiteral(CORVANE_SIM_PATH),
                    {QStringLiteral("--user"), QStringLiteral("alice:") + kPassword, QStringLiteral("--user"),
                     QStringLiteral("bob:bob-pw"), QStringLiteral("--stdin-watch")},
                    SimulatorProcess::LogMode::Discard, 10000, &error),
        qPrintable(error));
}

RunResult CorvaneToolkitTest::check(const QMap<QString, QString> &settings, const QStringList &extra)
{
    return toolstest::runCorvane(QStringList{QStringLiteral("check")} + settingArguments(settings) + extra);
}

void CorvaneToolkitTest::checkBlockers_data()
{
    QTest::addColumn<Settings>("changes");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("blocker"); // empty: none

    QTest::addRow("usable") << QMap<QString, QString>{} << QStringList{} << QString();
    QTest::addRow("platform mode") << QMap<QString, QString>{{QStringLiteral("PlatformMode"),
                                                              QStringLiteral("1")}}
                                   << QStringList{} << QStringLiteral("\"PlatformMode\" must be 2");
    QTest::addRow("service off") << QMap<QString, QString>{{QStringLiteral("CvOvqEnable"),
                                                            QStringLiteral("0")}}
                                 << QStringList{} << QStringLiteral("\"CvOvqEnable\" must be on");
    QTest::addRow("no address") << QMap<QString, QString>{}
                                << QStringList{QStringLiteral("CvOvqServerAddress")}
                                << QStringLiteral("\"CvOvqServerAddress\" is not set");
    QTest::addRow("port out of range")
        << QMap<QString, QString>{{QStringLiteral("CvOvqServerPort"), QStringLiteral("70000")}}
        << QStringList{}
        << QStringLiteral("\"CvOvqServerPort\" is \"70000\", not a whole number from 1 to 65535");
    QTest::addRow("port not a number")
        << QMap<QString, QString>{{QStringLiteral("CvOvqServerPort"), QStringLiteral("80a")}} << QStringList{}
        << QStringLiteral("\"CvOvqServerPort\" is \"80a\", not a whole number from 1 to 65535");
    QTest::addRow("address with a path")
        << QMap<QString, QString>{{QStringLiteral("CvOvqServerAddress"), QStringLiteral("10.1.2.3/api")}}
        << QStringList{}
        << QStringLiteral("\"CvOvqServerAddress\" is \"10.1.2.3/api\", not a host name or address");
    QTest::addRow("address with user info")
        << QMap<QString, QString>{{QStringLiteral("CvOvqServerAddress"),
                                   QStringLiteral("http://u:p@10.1.2.3")}}
        << QStringList{}
        << QStringLiteral("\"CvOvqServerAddress\" is \"http://u:<redacted>@10.1.2.3\", not a host name");
    QTest::addRow("address with a query")
        << QMap<QString, QString>{{QStringLiteral("CvOvqServerAddress"), QStringLiteral("10.1.2.3?a=b")}}
        << QStringList{} << QStringLiteral("\"CvOvqServerAddress\" is \"10.1.2.3?a=b\", not a host name");
    QTest::addRow("address with a port")
        << QMap<QString, QString>{{QStringLiteral("CvOvqServerAddress"), QStringLiteral("10.1.2.3:443")}}
        << QStringList{} << QStringLiteral("it holds a port");
    QTest::addRow("no account") << QMap<QString, QString>{} << QStringList{QStringLiteral("Account1OvqUser")}
                                << QStringLiteral("no account has a user: set \"Account1OvqUser\"");
    QTest::addRow("SIP without name")
        << QMap<QString, QString>{{QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("0")},
                                  {QStringLiteral("SIPGroup1AuthenticationPassword"), QStringLiteral("s")}}
        << QStringList{}
        << QStringLiteral(
               "account 1: \"SIPGroup1AuthenticationName\" is empty (SIP credentials): the plug-in "
               "refuses its requests");
    QTest::addRow("verify peer, empty trust store")
        << QMap<QString, QString>{{QStringLiteral("CvOvqServerType"), QStringLiteral("1")},
                                  {QStringLiteral("HttpVerifyPeer"), QStringLiteral("1")}}
        << QStringList{}
        << QStringLiteral("\"HttpVerifyPeer\" is 1 but the trust store holds no certificate");
}

void CorvaneToolkitTest::checkBlockers()
{
    QFETCH(Settings, changes);
    QFETCH(QStringList, removed);
    QFETCH(QString, blocker);
    QMap<QString, QString> settings = baseSettings(m_sim.port());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        settings.insert(it.key(), it.value());
    for (const QString &key : removed)
        settings.remove(key);
    corvanetest::DeviceRoot root;
    QVERIFY(root.putShippedRequestConfig());

    const RunResult result = check(settings, {QStringLiteral("--root"), root.path()});
    QVERIFY2(result.finished, qPrintable(describe(result)));
    const QStringList blockers = linesStartingWith(result.out, QStringLiteral("blocker: "));
    if (blocker.isEmpty()) {
        QVERIFY2(result.exitCode == 0 && blockers.isEmpty(), qPrintable(describe(result)));
        QVERIFY(result.out.contains(QStringLiteral("result: the plug-in can send requests")));
        QVERIFY(result.out.contains(QStringLiteral("server URL: http://127.0.0.1:%1").arg(m_sim.port())));
        return;
    }
    QVERIFY2(result.exitCode == 2, qPrintable(describe(result)));
    QVERIFY2(blockers.size() == 1 && blockers.first().contains(blocker), qPrintable(describe(result)));
    // The JSON form names the same blockers.
    const RunResult json = check(settings, {QStringLiteral("--root"), root.path(), QStringLiteral("--json")});
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(json.exitCode, 2);
    QCOMPARE(report.value(QStringLiteral("ok")).toBool(true), false);
    QCOMPARE(report.value(QStringLiteral("blockers")).toArray().size(), 1);
    QVERIFY(report.value(QStringLiteral("blockers")).toArray().first().toString().contains(blocker));
}

void CorvaneToolkitTest::checkReportsEverySection()
{
    QMap<QString, QString> settings = baseSettings(m_sim.port());
    settings.insert(QStringLiteral("Account2OvqUser"), QStringLiteral("bob"));
    settings.insert(QStringLiteral("Account2OvqAuthMethod"), QStringLiteral("0"));
    settings.insert(QStringLiteral("SIPGroup2AuthenticationName"), QStringLiteral("bob-sip"));
    settings.insert(QStringLiteral("SIPGroup2AuthenticationPassword"), QStringLiteral("sip-secret-77"));
    settings.insert(QStringLiteral("DeviceNetworkHttpCustomUserAgent"),
                    QStringLiteral("Phone $model ($mac)"));
    settings.insert(QStringLiteral("CurrentPhoneModel"), QStringLiteral("X1"));
    settings.insert(QStringLiteral("CurrentEnetcfgMacaddr"), QStringLiteral("00:1A:2B:3C:4D:5E"));

    const RunResult result = check(settings, {QStringLiteral("--json")});
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    QVERIFY(!result.out.contains(kPassword));
    QVERIFY(!result.out.contains(QStringLiteral("sip-secret-77")));
    QCOMPARE(lines(result.out).size(), 1);
    const QJsonObject report = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(report.value(QStringLiteral("ok")).toBool(), true);
    QCOMPARE(report.value(QStringLiteral("server")).toObject().value(QStringLiteral("url")).toString(),
             QStringLiteral("http://127.0.0.1:%1").arg(m_sim.port()));
    const QJsonArray accounts = report.value(QStringLiteral("accounts")).toArray();
    QCOMPARE(accounts.size(), 2);
    QCOMPARE(accounts.at(0).toObject().value(QStringLiteral("method")).toString(), QStringLiteral("Basic"));
    QCOMPARE(accounts.at(1).toObject().value(QStringLiteral("method")).toString(),
             QStringLiteral("SIP credentials"));
    QCOMPARE(accounts.at(1).toObject().value(QStringLiteral("complete")).toBool(), true);
    QCOMPARE(report.value(QStringLiteral("userAgent")).toString(), QStringLiteral("Phone X1 (001a2b3c4d5e)"));

    const QJsonObject requestConfig = report.value(QStringLiteral("requestConfiguration")).toObject();
    QCOMPARE(requestConfig.value(QStringLiteral("parsed")).toBool(), true);
    const QJsonArray requests = requestConfig.value(QStringLiteral("requests")).toArray();
    QCOMPARE(requests.size(), 18);
    QJsonObject park;
    for (const QJsonValue &request : requests) {
        if (request.toObject().value(QStringLiteral("name")).toString() == QLatin1String("getParkCalls"))
            park = request.toObject();
    }
    QCOMPARE(park.value(QStringLiteral("method")).toString(), QStringLiteral("PUT"));
    QCOMPARE(park.value(QStringLiteral("path")).toString(),
             QStringLiteral("/ovq-actions/v2.0/user/{userid}/calls/{id}/park"));
    QCOMPARE(park.value(QStringLiteral("needs")).toArray(),
             (QJsonArray{QStringLiteral("userid"), QStringLiteral("id")}));

    // A request configuration that does not parse is a blocker naming the file.
    corvanetest::DeviceRoot root;
    QVERIFY(root.write(kRequestConfig, "{\"getCallLogs\": {\"method\": \"GET\","));
    const RunResult brokenResult = check(baseSettings(m_sim.port()), {QStringLiteral("--root"), root.path()});
    QCOMPARE(brokenResult.exitCode, 2);
    const QStringList blockers = linesStartingWith(brokenResult.out, QStringLiteral("blocker: "));
    QVERIFY2(blockers.size() == 1 && blockers.first().contains(root.path() + kRequestConfig) &&
                 blockers.first().contains(QStringLiteral("not loaded: parse error at offset")),
             qPrintable(describe(brokenResult)));
}

void CorvaneToolkitTest::checkDeviceFiles_data()
{
    QTest::addColumn<QString>("certificate"); // fixture names; empty: absent
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("blocked"); // over HTTPS

    QTest::addRow("matching") << QStringLiteral("device.pem") << QStringLiteral("device.key")
                              << QStringLiteral("matching, expires") << false;
    QTest::addRow("key of another certificate")
        << QStringLiteral("device.pem") << QStringLiteral("leaf.key")
        << QStringLiteral("does not belong to the certificate") << true;
    QTest::addRow("expired") << QStringLiteral("expired.pem") << QStringLiteral("expired.key")
                             << QStringLiteral("expired on") << true;
    QTest::addRow("key absent") << QStringLiteral("device.pem") << QString()
                                << QStringLiteral("pkey.pem\" is absent") << true;
    QTest::addRow("none") << QString() << QString() << QStringLiteral("no client certificate is presented")
                          << false;
}

void CorvaneToolkitTest::checkDeviceFiles()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QFETCH(bool, blocked);
    corvanetest::DeviceRoot root;
    QVERIFY(root.put(QStringLiteral(CORVANE_SOURCE_DIR "/device") + kRequestConfig, kRequestConfig));
    if (!certificate.isEmpty())
        QVERIFY(root.putCert(certificate, QLatin1String(DevicePaths::kDeviceCert)));
    if (!key.isEmpty())
        QVERIFY(root.putCert(key, QLatin1String(DevicePaths::kDeviceKey)));
    // The trust store: one authority loaded, one file skipped for its name, one for its content.
    QVERIFY(root.putCert(QStringLiteral("root-ca.pem"),
                         QLatin1String(DevicePaths::kExtraCaDir) + QStringLiteral("ca.pem")));
    QVERIFY(root.putCert(QStringLiteral("root-ca.pem"),
                         QLatin1String(DevicePaths::kExtraCaDir) + QStringLiteral("ca.crt")));
    QVERIFY(root.putCert(QStringLiteral("leaf.key"),
                         QLatin1String(DevicePaths::kMakerCaDir) + QStringLiteral("key.pem")));

    QMap<QString, QString> settings = baseSettings(m_sim.port());
    settings.insert(QStringLiteral("CvOvqServerType"), QStringLiteral("1"));
    settings.insert(QStringLiteral("HttpVerifyPeer"), QStringLiteral("1"));
    const RunResult result = check(settings, {QStringLiteral("--root"), root.path()});
    QVERIFY2(result.finished, qPrintable(describe(result)));
    const QString deviceLine = linesStartingWith(result.out, QStringLiteral("device certificate: ")).value(0);
    QVERIFY2(deviceLine.contains(expected), qPrintable(describe(result)));
    QCOMPARE(result.exitCode, blocked ? 2 : 0);
    QVERIFY(result.out.contains(QStringLiteral("ext/ca.pem: loaded, 1 certificate")));
    QVERIFY(result.out.contains(QStringLiteral("ext/ca.crt: skipped: not named *.pem")));
    QVERIFY(result.out.contains(QStringLiteral("ZRQ/key.pem: skipped: no PEM certificate in it")));

    // Over plain HTTP the device certificate blocks nothing.
    settings.insert(QStringLiteral("CvOvqServerType"), QStringLiteral("0"));
    QCOMPARE(check(settings, {QStringLiteral("--root"), root.path()}).exitCode, 0);
}

void CorvaneToolkitTest::checkSendsNothingWithoutProbe()
{
    TestServer server;
    server.onAny(".*", [](const httplib::Request &, httplib::Response &response) { response.status = 200; });
    QVERIFY(server.start());
    const RunResult result = check(baseSettings(server.port()));
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    QCOMPARE(server.receivedCount(), std::size_t(0));

    const RunResult probed = check(baseSettings(server.port()), {QStringLiteral("--probe")});
    QVERIFY2(probed.exitCode == 0, qPrintable(describe(probed)));
    QCOMPARE(server.receivedCount(), std::size_t(1));
    QVERIFY(server.last().path.find("/directories/CallLogs") != std::string::npos);
}

void CorvaneToolkitTest::checkProbe_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    QTest::addRow("answered") << kPassword << 0
                              << QStringLiteral("probe: get-call-logs for account 1: code 200 in ");
    QTest::addRow("wrong password") << QStringLiteral("wrong") << 2
                                    << QStringLiteral("blocker: probe: code 401: the server did not accept");
}

void CorvaneToolkitTest::checkProbe()
{
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QMap<QString, QString> settings = baseSettings(m_sim.port());
    settings.insert(QStringLiteral("Account1OvqPwd"), password);
    const RunResult result = check(settings, {QStringLiteral("--probe")});
    QVERIFY2(result.exitCode == exitCode && result.out.contains(expected), qPrintable(describe(result)));
    const RunResult json = check(settings, {QStringLiteral("--probe"), QStringLiteral("--json")});
    const QJsonObject probe =
        QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("probe")).toObject();
    QCOMPARE(probe.value(QStringLiteral("sent")).toBool(), true);
    QCOMPARE(probe.value(QStringLiteral("code")).toInt(), exitCode == 0 ? 200 : 401);
    QVERIFY(probe.value(QStringLiteral("ms")).toDouble() > 0);
}

void CorvaneToolkitTest::checkProbe404NamesTheEntry()
{
    TestServer server;
    server.onAny(".*", [](const httplib::Request &, httplib::Response &response) { response.status = 404; });
    QVERIFY(server.start());
    const RunResult result = check(baseSettings(server.port()), {QStringLiteral("--probe")});
    QCOMPARE(result.exitCode, 2);
    const QStringList blockers = linesStartingWith(result.out, QStringLiteral("blocker: probe: code 404"));
    QVERIFY2(blockers.size() == 1 &&
                 blockers.first().contains(
                     QStringLiteral("\"getCallLogs\" of \"%1\"")
                         .arg(QStringLiteral(CORVANE_SOURCE_DIR "/device") + kRequestConfig)) &&
                 blockers.first().contains(
                     QStringLiteral("(/ovq-actions/v2.0/user/{userid}/directories/CallLogs)")),
             qPrintable(describe(result)));
}

void CorvaneToolkitTest::settingsWarnings_data()
{
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("expected"); // one warning each, in order

    QTest::addRow("clean") << QStringLiteral("; comment\n# comment\n\nCvOvqServerType=0\n") << QStringList{}
                           << QStringList{};
    // Read at every request without being declared: known all the same.
    QTest::addRow("undeclared keys the plug-in reads")
        << QStringLiteral("CvOvqMaxReplyBytes=1000000\nCvOvqHttp2Enable=1\n") << QStringList{}
        << QStringList{};
    QTest::addRow("misspelt key")
        << QStringLiteral("CvOvqServerPrt=80\n") << QStringList{}
        << QStringList{
               QStringLiteral("line 1: unknown key \"CvOvqServerPrt\" (did you mean CvOvqServerPort?)")};
    QTest::addRow("wrong case") << QStringLiteral("httpverifypeer=1\n") << QStringList{}
                                << QStringList{QStringLiteral("(did you mean HttpVerifyPeer?)")};
    QTest::addRow("far from every key")
        << QStringLiteral("Completely=1\n") << QStringList{}
        << QStringList{QStringLiteral("line 1: unknown key \"Completely\" (the plug-in does not read it)")};
    QTest::addRow("no equals sign") << QStringLiteral("CvOvqEnable=1\nCvOvqServerType 1\n") << QStringList{}
                                    << QStringList{
                                           QStringLiteral("line 2: no \"=\" in \"CvOvqServerType 1\"")};
    QTest::addRow("other section") << QStringLiteral(
                                          "[General]\nCvOvqEnable=1\n[Phone]\nCvOvqServerPort=80\n")
                                   << QStringList{}
                                   << QStringList{QStringLiteral("line 3: section [Phone] is not read")};
    QTest::addRow("--setting") << QString() << QStringList{QStringLiteral("Account1OvqPasword=x")}
                               << QStringList{QStringLiteral(
                                      "--setting Account1OvqPasword: unknown key "
                                      "\"Account1OvqPasword\" (did you mean Account1OvqPwd?)")};
    QTest::addRow("several") << QStringLiteral("PlatformMod=2\nnonsense\n")
                             << QStringList{QStringLiteral("CvOvqEnabel=1")}
                             << QStringList{QStringLiteral("line 1: unknown key \"PlatformMod\""),
                                            QStringLiteral("line 2: no \"=\""),
                                            QStringLiteral("--setting CvOvqEnabel: unknown key")};
}

void CorvaneToolkitTest::settingsWarnings()
{
    QFETCH(QString, fileText);
    QFETCH(QStringList, settings);
    QFETCH(QStringList, expected);
    const QString path = m_dir.filePath(QStringLiteral("warnings.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(fileText.toUtf8());
    file.close();
    QStringList arguments{QStringLiteral("check"), QStringLiteral("--config"), path};
    arguments += settingArguments(baseSettings(m_sim.port()));
    for (const QString &setting : settings)
        arguments << QStringLiteral("--setting") << setting;

    const RunResult result = toolstest::runCorvane(arguments);
    // Warnings never stop the run.
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    const QStringList warnings = linesStartingWith(result.err, QStringLiteral("corvane: warning: "));
    QVERIFY2(warnings.size() == expected.size(), qPrintable(describe(result)));
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(warnings.at(i).contains(expected.at(i)), qPrintable(warnings.at(i)));
}

void CorvaneToolkitTest::hints_data()
{
    // "sim", "closed", "tls", the status a plain server answers, or a plain server that
    // answers "big" (4 KiB), "br" (an encoding not asked for), "slow" (after 2.5 s),
    // "redirect404" (to a path it has not), "redirectclosed" (to a closed port)
    QTest::addColumn<QString>("server");
    QTest::addColumn<Settings>("changes");
    QTest::addColumn<QStringList>("extra"); // further arguments of `corvane request`
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected"); // texts of the one hint line; empty: no hint

    const QStringList none;
    const QStringList fail{QStringLiteral("--fail")};
    QTest::addRow("answered") << QStringLiteral("sim") << Settings{} << none << 200 << 0 << QStringList{};
    QTest::addRow("answered, --fail")
        << QStringLiteral("sim") << Settings{} << fail << 200 << 0 << QStringList{};
    const QStringList refusedHint{QStringLiteral("no HTTP answer from http://127.0.0.1:"),
                                  QStringLiteral("connection refused"),
                                  QStringLiteral("\"CvOvqServerAddress\", \"CvOvqServerPort\"")};
    QTest::addRow("connection refused")
        << QStringLiteral("closed") << Settings{} << none << 0 << 5 << refusedHint;
    QTest::addRow("connection refused, --fail")
        << QStringLiteral("closed") << Settings{} << fail << 0 << 5 << refusedHint;
    QTest::addRow("TLS failure") << QStringLiteral("tls")
                                 << Settings{{QStringLiteral("CvOvqServerType"), QStringLiteral("1")},
                                             {QStringLiteral("HttpVerifyPeer"), QStringLiteral("1")}}
                                 << none << 0 << 7
                                 << QStringList{QStringLiteral("no HTTP answer from https://127.0.0.1:"),
                                                QStringLiteral("TLS failure"),
                                                QStringLiteral("\"HttpVerifyPeer\""),
                                                QStringLiteral("trust_store")};
    // The server answers after the plug-in's request time-out of one second.
    QTest::addRow("time-out") << QStringLiteral("slow")
                              << Settings{{QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("1")}}
                              << none << 4 << 6 << QStringList{QStringLiteral("timed out after 1 s")};
    // A cancel corvane asked for is no failure; the record's code 4 says it took effect.
    QTest::addRow("cancelled") << QStringLiteral("slow") << Settings{}
                               << QStringList{QStringLiteral("--cancel-after"), QStringLiteral("200")} << 4
                               << 0 << QStringList{};
    // Method 0 without the SIP name: the plug-in answers 500 itself and sends nothing.
    QTest::addRow("refused by the plug-in")
        << QStringLiteral("sim") << Settings{{QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("0")}}
        << none << 500 << 1 << QStringList{};
    QTest::addRow("401 Basic") << QStringLiteral("sim")
                               << Settings{{QStringLiteral("Account1OvqPwd"), QStringLiteral("wrong")}}
                               << none << 401 << 0
                               << QStringList{QStringLiteral("credentials of account 1"),
                                              QStringLiteral("\"Account1OvqPwd\" (Basic")};
    // Any method other than 0 is Basic to the plug-in, so the hint names the Basic keys alone.
    QTest::addRow("401 Basic by a method other than 1")
        << QStringLiteral("sim")
        << Settings{{QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("-1")},
                    {QStringLiteral("Account1OvqPwd"), QStringLiteral("wrong")}}
        << none << 401 << 0
        << QStringList{
               QStringLiteral("\"Account1OvqPwd\" (Basic: \"Account1OvqAuthMethod\" is not 0), or the "
                              "method")};
    QTest::addRow("401 SIP")
        << QStringLiteral("sim")
        << Settings{{QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("0")},
                    {QStringLiteral("SIPGroup1AuthenticationName"), QStringLiteral("n")},
                    {QStringLiteral("SIPGroup1AuthenticationPassword"), QStringLiteral("p")}}
        << fail << 401 << 4
        << QStringList{
               QStringLiteral("\"SIPGroup1AuthenticationName\" and \"SIPGroup1AuthenticationPassword\"")};
    QTest::addRow("403") << QStringLiteral("403") << Settings{} << none << 403 << 0
                         << QStringList{QStringLiteral("refused account 1"),
                                        QStringLiteral("\"Account1OvqUser\""),
                                        QStringLiteral("\"Account1OvqPwd\"")};
    // A server's own 500 is an HTTP answer, unlike the plug-in's refusal above.
    QTest::addRow("500 from the server")
        << QStringLiteral("500") << Settings{} << none << 500 << 0 << QStringList{};
    QTest::addRow("500 from the server, --fail")
        << QStringLiteral("500") << Settings{} << fail << 500 << 4 << QStringList{};
    QTest::addRow("404") << QStringLiteral("404") << Settings{} << none << 404 << 0
                         << QStringList{QStringLiteral("the entry \"getCalls\" of \""),
                                        QStringLiteral("corvane_request_cfg.json\" and its \"url\""),
                                        QStringLiteral("/ovq-actions/v2.0/user/{userid}/calls")};
    // Causes no reply carries, named from the plug-in's own lines; none blames the server address.
    QTest::addRow("over the reply bound")
        << QStringLiteral("big") << Settings{{QStringLiteral("CvOvqMaxReplyBytes"), QStringLiteral("1024")}}
        << none << 0 << 5
        << QStringList{QStringLiteral("raise \"CvOvqMaxReplyBytes\""), QStringLiteral("bound of 1024 bytes")};
    // A total bound below the reply's own bound is the one passed.
    QTest::addRow("over the total bound")
        << QStringLiteral("big")
        << Settings{{QStringLiteral("CvOvqMaxTotalReplyBytes"), QStringLiteral("1024")}} << none << 0 << 5
        << QStringList{QStringLiteral("raise \"CvOvqMaxTotalReplyBytes\""),
                       QStringLiteral("total bound of 1024 bytes")};
    QTest::addRow("encoding not asked for")
        << QStringLiteral("br") << Settings{} << none << 0 << 5
        << QStringList{QStringLiteral("an encoding the device did not ask for"),
                       QStringLiteral("body sent as \"br")};
    QTest::addRow("404 from a redirect target")
        << QStringLiteral("redirect404") << Settings{} << none << 404 << 0
        << QStringList{QStringLiteral("the redirect target http://127.0.0.1:"),
                       QStringLiteral("/gone has no such path")};
    QTest::addRow("redirect target unreachable")
        << QStringLiteral("redirectclosed") << Settings{} << none << 0 << 5
        << QStringList{QStringLiteral("no HTTP answer from http://127.0.0.1:"), QStringLiteral("/elsewhere"),
                       QStringLiteral("the redirect target fails")};
}

void CorvaneToolkitTest::hints()
{
    QFETCH(QString, server);
    QFETCH(Settings, changes);
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);

    TestServer closed;
    QVERIFY(closed.start());
    const int closedPort = closed.port();
    closed.stop();
    TestServer plain;
    const int status = server.toInt();
    plain.onAny(".*", [status, server, closedPort](const httplib::Request &request,
                                                   httplib::Response &response) {
        response.status = status > 0 ? status : 200;
        if (server == QLatin1String("big")) {
            response.set_content(std::string(4096, 'x'), "application/xml");
        } else if (server == QLatin1String("br")) {
            response.set_header("Content-Encoding", "br");
            response.set_content("abc", "application/xml");
        } else if (server == QLatin1String("slow")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        } else if (server == QLatin1String("redirect404")) {
            response.status = request.path == "/gone" ? 404 : 302;
            response.set_header("Location", "/gone");
        } else if (server == QLatin1String("redirectclosed")) {
            response.status = 302;
            response.set_header("Location", "http://127.0.0.1:" + std::to_string(closedPort) + "/elsewhere");
        }
    });
    corvanetest::TlsIdentity identity;
    identity.certChainFile = TestServer::certFile("leaf-chain.pem");
    identity.keyFile = TestServer::certFile("leaf.key");
    TestServer tls(identity);
    tls.onAny(".*", [](const httplib::Request &, httplib::Response &response) { response.status = 200; });
    int port = m_sim.port();
    if (status > 0 || QStringList{QStringLiteral("big"), QStringLiteral("br"), QStringLiteral("slow"),
                                  QStringLiteral("redirect404"), QStringLiteral("redirectclosed")}
                          .contains(server)) {
        QVERIFY(plain.start());
        port = plain.port();
    } else if (server == QLatin1String("tls")) {
        QVERIFY(tls.start());
        port = tls.port();
    } else if (server == QLatin1String("closed")) {
        QVERIFY(plain.start());
        port = plain.port();
        plain.stop();
    }
    QMap<QString, QString> settings = baseSettings(port);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        settings.insert(it.key(), it.value());
    corvanetest::DeviceRoot root; // an empty trust store
    QVERIFY(root.put(QStringLiteral(CORVANE_SOURCE_DIR "/device") + kRequestConfig, kRequestConfig));

    const RunResult result = toolstest::runCorvane(
        QStringList{QStringLiteral("request"), QStringLiteral("get-calls"), QStringLiteral("--account"),
                    QStringLiteral("1"), QStringLiteral("--root"), root.path()} +
        settingArguments(settings) + extra);
    QVERIFY2(result.exitCode == exitCode, qPrintable(describe(result)));
    if (exitCode == 6)
        QVERIFY2(result.err.contains(QStringLiteral("after \"PrivacyNetworkExpiredTime\" (1 s)")),
                 qPrintable(describe(result)));
    // The record on standard output is the same whatever the exit status.
    QCOMPARE(QJsonDocument::fromJson(result.out.toUtf8()).object().value(QStringLiteral("code")).toInt(),
             code);
    const QStringList hintLines = linesStartingWith(result.err, QStringLiteral("corvane: hint: "));
    if (expected.isEmpty()) {
        QVERIFY2(hintLines.isEmpty(), qPrintable(describe(result)));
        return;
    }
    QVERIFY2(hintLines.size() == 1, qPrintable(describe(result)));
    for (const QString &text : expected)
        QVERIFY2(hintLines.first().contains(text), qPrintable(hintLines.first()));
    if (server != QLatin1String("closed"))
        QVERIFY2(!hintLines.first().contains(QStringLiteral("CvOvqServerAddress")),
                 qPrintable(hintLines.first()));
    QVERIFY(!hintLines.first().contains(kPassword));
}

void CorvaneToolkitTest::failOption()
{
    // The simulator answers 403 when the path names another user than the credentials.
    QMap<QString, QString> settings = baseSettings(m_sim.port());
    QStringList arguments{QStringLiteral("request"), QStringLiteral("get-calls"), QStringLiteral("--account"),
                          QStringLiteral("1")};
    const RunResult answered =
        toolstest::runCorvane(arguments + settingArguments(settings) + QStringList{QStringLiteral("--fail")});
    QVERIFY2(answered.exitCode == 0, qPrintable(describe(answered)));

    settings.insert(QStringLiteral("Account1OvqPwd"), QStringLiteral("wrong"));
    const RunResult refused = toolstest::runCorvane(arguments + settingArguments(settings));
    QVERIFY2(refused.exitCode == 0, qPrintable(describe(refused)));
    const RunResult failed =
        toolstest::runCorvane(arguments + settingArguments(settings) + QStringList{QStringLiteral("--fail")});
    QVERIFY2(failed.exitCode == 4, qPrintable(describe(failed)));
    // The record is printed all the same, as curl --fail still reports the transfer.
    QCOMPARE(QJsonDocument::fromJson(failed.out.toUtf8()).object().value(QStringLiteral("code")).toInt(),
             401);

    // No exchange at all (code 0) has its own status, with or without --fail.
    TestServer closed;
    QVERIFY(closed.start());
    const int port = closed.port();
    closed.stop();
    const RunResult unreachable = toolstest::runCorvane(arguments + settingArguments(baseSettings(port)) +
                                                        QStringList{QStringLiteral("--fail")});
    QVERIFY2(unreachable.exitCode == 5, qPrintable(describe(unreachable)));
}

void CorvaneToolkitTest::accountIndexMustBeText_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected"); // in the error line

    QTest::addRow("number")
        << QStringLiteral(R"({"accountIndex": 1})")
        << QStringLiteral("\"accountIndex\" must be text (\"1\", or --account 1), not a JSON number");
    QTest::addRow("boolean") << QStringLiteral(R"({"accountIndex": true})")
                             << QStringLiteral("not a JSON boolean");
    QTest::addRow("absent") << QStringLiteral("{}") << QStringLiteral("check \"accountIndex\" (--account)");
    QTest::addRow("text of an unknown account")
        << QStringLiteral(R"({"accountIndex": "7"})") << QStringLiteral("\"Account<N>OvqUser\" is set");
}

void CorvaneToolkitTest::accountIndexMustBeText()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    // Account 1 has a user: a number that would convert to 1 is refused all the same.
    const RunResult result = toolstest::runCorvane(
        QStringList{QStringLiteral("request"), QStringLiteral("get-calls"), QStringLiteral("--json"), json} +
        settingArguments(baseSettings(m_sim.port())));
    QVERIFY2(result.exitCode == 1, qPrintable(describe(result)));
    QCOMPARE(
        QJsonDocument::fromJson(result.out.toUtf8()).object().value(QStringLiteral("valid")).toBool(true),
        false);
    QVERIFY2(result.err.contains(expected), qPrintable(describe(result)));
}

void CorvaneToolkitTest::debugStreamCategories()
{
    // At level 7 corvane shows Qt's debug stream; the plug-in's load lines go through its
    // own categories, which Qt's logging rules switch off.
    const QStringList arguments =
        QStringList{QStringLiteral("--log-level"), QStringLiteral("7"),         QStringLiteral("request"),
                    QStringLiteral("get-calls"),   QStringLiteral("--account"), QStringLiteral("1")} +
        settingArguments(baseSettings(m_sim.port()));
    const RunResult shown = toolstest::runCorvane(arguments);
    QVERIFY2(shown.exitCode == 0, qPrintable(describe(shown)));
    QVERIFY2(shown.err.contains(QStringLiteral("[qt] AutoRegPlugin: \"CorVane\"")),
             qPrintable(describe(shown)));
    QVERIFY2(shown.err.contains(QStringLiteral("[qt] HttpReqHandler regist for")),
             qPrintable(describe(shown)));

    const RunResult silenced = toolstest::runCorvane(
        arguments, {{QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvane.*.debug=false")}});
    QVERIFY2(silenced.exitCode == 0, qPrintable(describe(silenced)));
    QVERIFY2(!silenced.err.contains(QStringLiteral("AutoRegPlugin")), qPrintable(describe(silenced)));
    QVERIFY2(!silenced.err.contains(QStringLiteral("regist for")), qPrintable(describe(silenced)));
    // The logger's own debug lines are not Qt's and stay.
    QVERIFY2(silenced.err.contains(QStringLiteral("send :")), qPrintable(describe(silenced)));
}

void CorvaneToolkitTest::missingPathMember_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("member"); // empty: the request goes out

    QTest::addRow("park without id") << QStringLiteral("park-call") << QStringList{} << QStringLiteral("id");
    QTest::addRow("park with empty id")
        << QStringLiteral("park-call") << QStringList{QStringLiteral("id=")} << QStringLiteral("id");
    QTest::addRow("delete message without id")
        << QStringLiteral("delete-messages") << QStringList{} << QStringLiteral("id");
    QTest::addRow("mark-read with empty id")
        << QStringLiteral("mark-read") << QStringList{QStringLiteral("id=")} << QStringLiteral("id");
    QTest::addRow("mark-read of all") << QStringLiteral("mark-read") << QStringList{} << QString();
    QTest::addRow("park with id") << QStringLiteral("park-call") << QStringList{QStringLiteral("id=call1")}
                                  << QString();
}

void CorvaneToolkitTest::missingPathMember()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, fields);
    QFETCH(QString, member);
    TestServer server;
    server.onAny(".*", [](const httplib::Request &, httplib::Response &response) { response.status = 200; });
    QVERIFY(server.start());
    QStringList arguments{QStringLiteral("request"), operation, QStringLiteral("--account"),
                          QStringLiteral("1")};
    for (const QString &field : fields)
        arguments << QStringLiteral("--field") << field;
    const RunResult result = toolstest::runCorvane(arguments + settingArguments(baseSettings(server.port())));
    if (member.isEmpty()) {
        QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
        QCOMPARE(server.receivedCount(), std::size_t(1));
        return;
    }
    QVERIFY2(result.exitCode == 2, qPrintable(describe(result)));
    QVERIFY(result.out.isEmpty());
    QVERIFY2(result.err.contains(QStringLiteral("%1 needs the member \"%2\"").arg(operation, member)),
             qPrintable(result.err));
    QCOMPARE(server.receivedCount(), std::size_t(0));
}

void CorvaneToolkitTest::trace()
{
    // One redirect hop, then the answer.
    TestServer server;
    // User info in the redirect target must not reach the trace.
    int port = 0;
    server.on("GET", "/ovq-actions/.*/calls", [&port](const httplib::Request &, httplib::Response &response) {
        response.status = 302;
        response.set_header("Location",
                            "http://tracer:hidden-77@127.0.0.1:" + std::to_string(port) + "/moved/calls");
    });
    server.on("GET", "/moved/calls", [](const httplib::Request &, httplib::Response &response) {
        response.status = 200;
        response.set_content("<calls/>", "application/xml");
    });
    QVERIFY(server.start());
    port = server.port();
    QMap<QString, QString> settings = baseSettings(server.port());
    settings.insert(QStringLiteral("DeviceNetworkHttpCustomUserAgent"), QStringLiteral("Trace $model"));
    settings.insert(QStringLiteral("CurrentPhoneModel"), QStringLiteral("T1"));
    const QStringList arguments{QStringLiteral("request"), QStringLiteral("get-calls"),
                                QStringLiteral("--account"), QStringLiteral("1"), QStringLiteral("--trace")};
    const RunResult result = toolstest::runCorvane(arguments + settingArguments(settings));
    QVERIFY2(result.exitCode == 0, qPrintable(describe(result)));
    QCOMPARE(QJsonDocument::fromJson(result.out.toUtf8()).object().value(QStringLiteral("code")).toInt(),
             200);
    QCOMPARE(server.receivedCount(), std::size_t(2));

    const QStringList requestLines = linesStartingWith(result.err, QStringLiteral("> GET "));
    QVERIFY2(requestLines.size() == 2, qPrintable(result.err));
    QVERIFY(requestLines.at(0).contains(QStringLiteral("http://127.0.0.1:%1/").arg(server.port())));
    QVERIFY(requestLines.at(0).contains(QStringLiteral("/ovq-actions/v2.0/user/alice/calls")));
    QVERIFY(requestLines.at(1).endsWith(QStringLiteral("/moved/calls")));
    QVERIFY(!result.err.contains(QStringLiteral("hidden-77")));
    QVERIFY(!result.err.contains(QStringLiteral("tracer")));
    // The same origin: both hops carry the header, neither shows its value.
    QCOMPARE(linesStartingWith(result.err, QStringLiteral("> Authorization: ")),
             (QStringList{QStringLiteral("> Authorization: <redacted>"),
                          QStringLiteral("> Authorization: <redacted>")}));
    QVERIFY(!result.err.contains(
        QString::fromLatin1(QStringLiteral("alice:%1").arg(kPassword).toUtf8().toBase64())));
    QVERIFY(result.err.contains(QStringLiteral("> User-Agent: Trace T1")));
    QCOMPARE(linesStartingWith(result.err, QStringLiteral("< ")),
             (QStringList{QStringLiteral("< 302 Found"), QStringLiteral("< 200 OK")}));
    QCOMPARE(
        linesStartingWith(result.err, QStringLiteral("* redirect to ")),
        (QStringList{QStringLiteral("* redirect to http://127.0.0.1:%1/moved/calls").arg(server.port())}));
    const QRegularExpression timing(QStringLiteral("^\\* first byte \\d+\\.\\d ms, total \\d+\\.\\d ms$"));
    int timings = 0;
    for (const QString &line : lines(result.err))
        timings += timing.match(line).hasMatch() ? 1 : 0;
    QCOMPARE(timings, 2);

    // Without --trace nothing of it.
    const RunResult quiet = toolstest::runCorvane(arguments.mid(0, 4) + settingArguments(settings));
    QVERIFY(linesStartingWith(quiet.err, QStringLiteral("> ")).isEmpty());
}

void CorvaneToolkitTest::invalidUtf8_data()
{
    QTest::addColumn<QString>("arguments"); // shell words after the program
    QTest::addColumn<QString>("option");

    QTest::addRow("--field") << QStringLiteral(
                                    "request get-personal --account 1 --field \"name=$(printf 'K\\377m')\"")
                             << QStringLiteral("--field");
    QTest::addRow("--field=")
        << QStringLiteral("request get-personal --account 1 \"--field=name=$(printf '\\300\\200')\"")
        << QStringLiteral("--field");
    QTest::addRow("--json")
        << QStringLiteral("request get-personal --json \"$(printf '{\"name\":\"\\355\\240\\200\"}')\"")
        << QStringLiteral("--json");
}

void CorvaneToolkitTest::invalidUtf8()
{
    QFETCH(QString, arguments);
    QFETCH(QString, option);
    TestServer server;
    server.onAny(".*", [](const httplib::Request &, httplib::Response &response) { response.status = 200; });
    QVERIFY(server.start());
    const QString settings = settingArguments(baseSettings(server.port())).join(QLatin1Char(' '));
    const RunResult result = toolstest::runCorvaneRaw(arguments + QLatin1Char(' ') + settings);
    QVERIFY2(result.exitCode == 2, qPrintable(describe(result)));
    QVERIFY2(result.err.startsWith(QStringLiteral("corvane: %1: the value is not valid UTF-8").arg(option)),
             qPrintable(result.err));
    QCOMPARE(server.receivedCount(), std::size_t(0));

    // Valid UTF-8 beyond ASCII goes through unchanged.
    const RunResult valid = toolstest::runCorvaneRaw(
        QStringLiteral("request get-personal --account 1 --field \"name=$(printf 'K\\303\\244te')\" ") +
        settings);
    QVERIFY2(valid.exitCode == 0, qPrintable(describe(valid)));
    QVERIFY(server.last().target.find("name=K%C3%A4te") != std::string::npos);
}

void CorvaneToolkitTest::versionAndHelp()
{
    const RunResult version = toolstest::runCorvane({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    const QStringList versionLines = lines(version.out);
    QCOMPARE(versionLines.size(), 3);
    QVERIFY(versionLines.at(0).startsWith(QStringLiteral("corvane ")));
    QVERIFY2(versionLines.at(1).startsWith(QStringLiteral("plug-in version 1 (")), qPrintable(version.out));
    QCOMPARE(versionLines.at(2), QStringLiteral("Qt %1 (built with %2)")
                                     .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));

    const RunResult simVersion = toolstest::runSim({QStringLiteral("--version")});
    QCOMPARE(simVersion.exitCode, 0);
    QCOMPARE(lines(simVersion.out).value(0), QStringLiteral("corvane-sim ") + versionLines.at(0).mid(8));
    QVERIFY(simVersion.out.contains(QStringLiteral("cpp-httplib ")));

    const RunResult requestHelp =
        toolstest::runCorvane({QStringLiteral("request"), QStringLiteral("--help")});
    QCOMPARE(requestHelp.exitCode, 0);
    QVERIFY(requestHelp.out.startsWith(QStringLiteral("Usage: corvane [GLOBAL OPTIONS] request OPERATION")));
    for (const char *option : {"--fail", "--trace", "--field", "--json", "--cancel-after"})
        QVERIFY2(requestHelp.out.contains(QLatin1String(option)), option);
    const RunResult checkHelp = toolstest::runCorvane({QStringLiteral("--help"), QStringLiteral("check")});
    QVERIFY(checkHelp.out.startsWith(QStringLiteral("Usage: corvane [GLOBAL OPTIONS] check")));
    const RunResult generalHelp = toolstest::runCorvane({QStringLiteral("--help")});
    QVERIFY(generalHelp.out.contains(QStringLiteral("check [--json] [--probe]")));

    // Options of one command are refused with another.
    const RunResult misplaced =
        toolstest::runCorvane({QStringLiteral("operations"), QStringLiteral("--probe")});
    QCOMPARE(misplaced.exitCode, 2);
    QVERIFY(misplaced.err.contains(QStringLiteral("--probe is an option of check, not of operations")));
}

void CorvaneToolkitTest::simStartupErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // the one error line after "corvane-sim: "

    const QString certs = QStringLiteral(CORVANE_SOURCE_DIR "/tests/support/certs/");
    const QString missingUsers = QStringLiteral("/nonexistent/users");
    QTest::addRow("certificate missing")
        << QStringList{QStringLiteral("--tls-cert"), QStringLiteral("/nonexistent/cert.pem"),
                       QStringLiteral("--tls-key"),  certs + QStringLiteral("leaf.key"),
                       QStringLiteral("--users"),    missingUsers}
        << QStringLiteral("--tls-cert \"/nonexistent/cert.pem\": no such file");
    QTest::addRow("certificate not PEM")
        << QStringList{QStringLiteral("--tls-cert"), certs + QStringLiteral("leaf.key"),
                       QStringLiteral("--tls-key"),  certs + QStringLiteral("leaf.key"),
                       QStringLiteral("--users"),    missingUsers}
        << QStringLiteral("--tls-cert \"%1leaf.key\": no PEM certificate in it").arg(certs);
    QTest::addRow("key not PEM")
        << QStringList{QStringLiteral("--tls-cert"), certs + QStringLiteral("leaf.pem"),
                       QStringLiteral("--tls-key"),  certs + QStringLiteral("leaf.pem"),
                       QStringLiteral("--users"),    missingUsers}
        << QStringLiteral("--tls-key \"%1leaf.pem\": no PEM private key without pass phrase in it")
               .arg(certs);
    QTest::addRow("key of another certificate")
        << QStringList{QStringLiteral("--tls-cert"), certs + QStringLiteral("leaf.pem"),
                       QStringLiteral("--tls-key"),  certs + QStringLiteral("device.key"),
                       QStringLiteral("--users"),    missingUsers}
        << QStringLiteral("--tls-key \"%1device.key\": not the key of the certificate \"%1leaf.pem\"")
               .arg(certs);
    QTest::addRow("bind address not of this machine")
        << QStringList{QStringLiteral("--bind"), QStringLiteral("192.0.2.1"), QStringLiteral("--users"),
                       missingUsers}
        << QStringLiteral("--bind \"192.0.2.1\": cannot listen on it: Cannot assign requested address");
    QTest::addRow("bind address not an address")
        << QStringList{QStringLiteral("--bind"), QStringLiteral("300.1.1.1"), QStringLiteral("--user"),
                       QStringLiteral("a:b")}
        << QStringLiteral("--bind \"300.1.1.1\": not an address");
    QTest::addRow("unknown option") << QStringList{QStringLiteral("--colour")}
                                    << QStringLiteral("unknown option \"--colour\" (see --help)");
    QTest::addRow("missing value") << QStringList{QStringLiteral("--port")}
                                   << QStringLiteral("missing value after \"--port\" (see --help)");
    QTest::addRow("users file") << QStringList{QStringLiteral("--users"), missingUsers}
                                << QStringLiteral("users file \"/nonexistent/users\"");
}

void CorvaneToolkitTest::simStartupErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const RunResult result = toolstest::runSim(arguments);
    QVERIFY2(result.finished && result.exitCode == 2, qPrintable(describe(result)));
    QVERIFY(result.out.isEmpty());
    const QStringList errorLines = lines(result.err);
    QVERIFY2(errorLines.size() == 1, qPrintable(result.err));
    QVERIFY2(errorLines.first().startsWith(QStringLiteral("corvane-sim: ") + error),
             qPrintable(errorLines.first()));
    // One style: no capital after the program name, no closing full stop, names in double quotes.
    const QString message = errorLines.first().mid(13);
    QVERIFY2(!message.at(0).isUpper() && !message.endsWith(QLatin1Char('.')) &&
                 !message.contains(QLatin1Char('\'')),
             qPrintable(message));
}

QTEST_GUILESS_MAIN(CorvaneToolkitTest)
#include "tst_corvane_toolkit.moc"
