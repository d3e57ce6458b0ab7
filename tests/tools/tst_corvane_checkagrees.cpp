// `corvane check` against the plug-in on the same device files and settings: for every
// case, the plug-in answers a request through `corvane request`, and `check` must say the
// same thing (a blocker exactly when the plug-in cannot serve, in the plug-in's words).

#include "devicepaths.h"
#include "deviceroot.h"
#include "testserver.h"
#include "toolstest.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

namespace {

using corvanetest::DeviceRoot;
using corvanetest::TestServer;
using corvanetest::TlsIdentity;
using toolstest::RunResult;

// The request configuration's path under a device root, used both to read the shipped copy and to
// write the variants.
const QString kRequestConfig = QLatin1String(DevicePaths::kRequestConfig);

QString describe(const RunResult &result)
{
    // Exit code and both streams, attached to every failed check so that the cause shows.
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(result.exitCode).arg(result.out, result.err);
}

QByteArray shippedRequestConfig()
{
    QFile file(QStringLiteral(CORVANE_SOURCE_DIR "/device") + kRequestConfig);
    // Empty bytes when the shipped file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The shipped file with its first entry's header replaced by `header` (a JSON object text).
QByteArray withCallLogsHeader(const QByteArray &header)
{
    QByteArray text = shippedRequestConfig();
    // Finds the first "header" key and the first closing brace after it, and replaces that span,
    // which assumes the shipped header object holds no nested braces. For example, "header": {"A":
    // "b"}, becomes "header": {"Bad Header": "x"}, with the rest of the text unchanged.
    const int at = text.indexOf("\"header\"");
    const int end = text.indexOf('}', at);
    return text.left(at) + "\"header\": " + header + text.mid(end + 1);
}

// Each value names one arrangement of device files that prepare() builds before both tools run.
enum class Files
{
    Shipped,
    HeaderNameWithSpace,
    NotJson,
    RequestConfigFifo,
    RequestConfigTooLarge,
    EntryGivenTwice,
    CaInSubFolder,
    CaHidden,
    CaFifoBesideGoodCa,
};

bool makeFifo(const DeviceRoot &root, const QString &devicePath)
{
    const QString path = root.path() + devicePath;
    // Creates the parent folders first; mkfifo fails when the path already exists.
    return QDir().mkpath(QFileInfo(path).path()) && ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool prepare(DeviceRoot &root, Files files)
{
    const QString ca = QStringLiteral("root-ca.pem");
    const QString extra = QLatin1String(DevicePaths::kExtraCaDir);
    switch (files) {
    case Files::Shipped:
        return root.putShippedRequestConfig();
    case Files::HeaderNameWithSpace:
        return root.write(kRequestConfig, withCallLogsHeader(R"({"Bad Header": "x"})"));
    case Files::NotJson:
        // Cut off in the middle of an object, so that the JSON parser reports an error offset.
        return root.write(kRequestConfig, "{\"getCallLogs\": {\"method\": \"GET\",");
    case Files::RequestConfigFifo:
        return makeFifo(root, kRequestConfig);
    case Files::RequestConfigTooLarge:
        // Padding with kMaxFileBytes spaces puts the file over the bound, whatever the shipped
        // size, while the content stays valid JSON.
        return root.write(kRequestConfig,
                          shippedRequestConfig() + QByteArray(int(DevicePaths::kMaxFileBytes), ' '));
    case Files::EntryGivenTwice: {
        // The second "getCallLogs" points nowhere; the first is the one in force.
        QByteArray text = shippedRequestConfig();
        // Inserted before the last closing brace, the top-level object's, so the duplicate key
        // comes after every shipped entry.
        text.insert(text.lastIndexOf('}'), R"(, "getCallLogs": {"method": "GET", "url": "/nowhere"})");
        return root.write(kRequestConfig, text);
    }
    case Files::CaInSubFolder:
        // CA files go under the extra CA folder. In the rows below, a CA in a sub-folder still
        // serves, a name starting with a dot leaves the store empty, and a FIFO beside a good CA
        // does not block.
        return root.putShippedRequestConfig() && root.putCert(ca, extra + QStringLiteral("sub/ca.pem"));
    case Files::CaHidden:
        return root.putShippedRequestConfig() && root.putCert(ca, extra + QStringLiteral(".ca.pem"));
    case Files::CaFifoBesideGoodCa:
        return root.putShippedRequestConfig() && root.putCert(ca, extra + QStringLiteral("ca.pem")) &&
               makeFifo(root, extra + QStringLiteral("pipe.pem"));
    }
    // Reached only for a value outside the enum.
    return false;
}

} // namespace

// Lets Files serve as a QTest data column.
Q_DECLARE_METATYPE(Files)

class CheckAgreesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameFilesSameVerdict_data();
    void sameFilesSameVerdict();
    void shippedExampleGivesNoWarning();

private:
    QStringList settings(bool https, const QStringList &changes) const;

    TestServer m_http;
    // The HTTPS server uses the test leaf certificate and key; the https rows also turn peer
    // verification on.
    TestServer m_https{TlsIdentity{CORVANE_TEST_CERTS_DIR "/leaf.pem", CORVANE_TEST_CERTS_DIR "/leaf.key"}};
};

void CheckAgreesTest::initTestCase()
{
    // The path of a second "getCallLogs" entry, which must never be used, has no resource.
    const auto answer = [](const httplib::Request &request, httplib::Response &response) {
        // Any path holding /nowhere gets 404, so a request sent through the duplicate entry would
        // fail; both statuses carry the same XML body.
        response.status = request.path.find("/nowhere") == std::string::npos ? 200 : 404;
        response.set_content("<CallLogs/>", "application/xml");
    };
    m_http.onAny(".*", answer);
    m_https.onAny(".*", answer);
    // Both servers run for the whole test case, and each row picks one through its https column.
    QVERIFY(m_http.start());
    QVERIFY(m_https.start());
}

QStringList CheckAgreesTest::settings(bool https, const QStringList &changes) const
{
    QStringList arguments;
    // Baseline settings point account 1 at the row's loopback server with method 1 and a user and
    // password. The port is read from the started server, so initTestCase must run first.
    QMap<QString, QString> values{
        {QStringLiteral("PlatformMode"), QStringLiteral("2")},
        {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
        {QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("CvOvqServerPort"), QString::number(https ? m_https.port() : m_http.port())},
        {QStringLiteral("CvOvqServerType"), https ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("HttpVerifyPeer"), https ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("10")},
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqUser"), QStringLiteral("alice")},
        {QStringLiteral("Account1OvqPwd"), QStringLiteral("pw")},
    };
    for (const QString &change : changes)
        values.insert(change.section(QLatin1Char('='), 0, 0), change.section(QLatin1Char('='), 1));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        arguments << QStringLiteral("--setting") << it.key() + QLatin1Char('=') + it.value();
    return arguments;
}

void CheckAgreesTest::sameFilesSameVerdict_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QStringList>("changes"); // settings, KEY=VALUE
    QTest::addColumn<bool>("served");         // the plug-in answers 200
    QTest::addColumn<QString>("expected");    // in check's blocker, or in its warning when served

    // An empty expected text checks only the verdict, the exit code and the presence of blockers.
    QTest::addRow("shipped request configuration")
        << Files::Shipped << false << QStringList{} << true << QString();
    QTest::addRow("header name with a space") << Files::HeaderNameWithSpace << false << QStringList{} << false
                                              << QStringLiteral("name \"Bad Header\" is not a token");
    QTest::addRow("not JSON") << Files::NotJson << false << QStringList{} << false
                              << QStringLiteral("parse error at offset");
    QTest::addRow("request configuration is a FIFO") << Files::RequestConfigFifo << false << QStringList{}
                                                     << false << QStringLiteral("not a regular file");
    QTest::addRow("request configuration over the bound")
        << Files::RequestConfigTooLarge << false << QStringList{} << false
        << QStringLiteral("more than the 1048576");
    // Served, yet check must still warn, because the first entry stays in force.
    QTest::addRow("entry given twice") << Files::EntryGivenTwice << false << QStringList{} << true
                                       << QStringLiteral("\"getCallLogs\" is given more than once");
    QTest::addRow("only CA in a sub-folder")
        << Files::CaInSubFolder << true << QStringList{} << true << QString();
    QTest::addRow("only CA hidden") << Files::CaHidden << true << QStringList{} << false
                                    << QStringLiteral("the trust store holds no certificate");
    // The plug-in sends an empty password (the server here takes any); a key whose
    // emptiness makes the plug-in refuse the account is a blocker.
    QTest::addRow("Basic, password empty")
        << Files::Shipped << false << QStringList{QStringLiteral("Account1OvqPwd=")} << true
        << QStringLiteral("account 1: \"Account1OvqPwd\" is empty (Basic): sent as empty text");
    QTest::addRow("SIP, SIP password empty")
        << Files::Shipped << false
        << QStringList{QStringLiteral("Account1OvqAuthMethod=0"),
                       QStringLiteral("SIPGroup1AuthenticationName=a")}
        << true << QStringLiteral("\"SIPGroup1AuthenticationPassword\" is empty (SIP credentials)");
    // With the SIP method, an empty name makes the plug-in refuse, while an empty password (row
    // above) is still served.
    QTest::addRow("SIP, SIP name empty")
        << Files::Shipped << false
        << QStringList{QStringLiteral("Account1OvqAuthMethod=0"),
                       QStringLiteral("SIPGroup1AuthenticationPassword=p")}
        << false
        << QStringLiteral("\"SIPGroup1AuthenticationName\" is empty (SIP credentials): the plug-in refuses");
    QTest::addRow("FIFO beside the CA")
        << Files::CaFifoBesideGoodCa << true << QStringList{} << true << QString();
}

// Runs the plug-in through a request and then check, on the same device root and settings, and
// requires the two to agree.
void CheckAgreesTest::sameFilesSameVerdict()
{
    QFETCH(Files, files);
    QFETCH(bool, https);
    QFETCH(QStringList, changes);
    QFETCH(bool, served);
    QFETCH(QString, expected);
    // A fresh device root per row keeps one case's files out of the next.
    DeviceRoot root;
    QVERIFY(prepare(root, files));
    // The same root and settings arguments go to both runs, so any difference in verdict comes
    // from the tools alone.
    const QStringList common = QStringList{QStringLiteral("--root"), root.path()} + settings(https, changes);

    // The plug-in, through a request.
    const RunResult request =
        toolstest::runCorvane(QStringList{QStringLiteral("request"), QStringLiteral("get-call-logs"),
                                          QStringLiteral("--account"), QStringLiteral("1")} +
                                  common,
                              {}, 30000);
    QVERIFY2(request.finished, qPrintable(describe(request)));
    const int code =
        QJsonDocument::fromJson(request.out.toUtf8()).object().value(QStringLiteral("code")).toInt(-1);
    QVERIFY2((code == 200) == served, qPrintable(describe(request)));

    // check, on the same files and settings.
    const RunResult check = toolstest::runCorvane(QStringList{QStringLiteral("check")} + common, {}, 30000);
    QVERIFY2(check.finished, qPrintable(describe(check)));
    QStringList blockers;
    QStringList warnings;
    // Only lines starting with "blocker: " or "warning: " are collected; other output is ignored.
    for (const QString &line : check.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("blocker: ")))
            blockers.append(line);
        if (line.startsWith(QLatin1String("warning: ")))
            warnings.append(line);
    }
    // check must exit 0 when the plug-in served and 2 when it did not.
    QVERIFY2(check.exitCode == (served ? 0 : 2), qPrintable(describe(check)));
    QVERIFY2(blockers.isEmpty() == served, qPrintable(describe(check)));
    if (expected.isEmpty())
        return;
    const QStringList &said = served ? warnings : blockers;
    // When served, the expected text must appear in the only warning; otherwise in the only
    // blocker.
    QVERIFY2(said.size() == 1 && said.first().contains(expected), qPrintable(describe(check)));
    // A refused file is named with the plug-in's own reason, as its error line gives it.
    if (!served && files != Files::CaHidden && files != Files::Shipped)
        QVERIFY2(request.err.contains(expected), qPrintable(describe(request)));
}

void CheckAgreesTest::shippedExampleGivesNoWarning()
{
    DeviceRoot root;
    QVERIFY(root.putShippedRequestConfig());
    // Uses the example settings file instead of --setting arguments.
    const RunResult check = toolstest::runCorvane(
        {QStringLiteral("check"), QStringLiteral("--config"),
         QStringLiteral(CORVANE_SOURCE_DIR "/examples/corvane.conf"), QStringLiteral("--root"), root.path()},
        {}, 30000);
    QVERIFY2(check.finished, qPrintable(describe(check)));
    // Any occurrence of "warning" in either stream fails the test, not only lines that start with
    // it.
    QVERIFY2(!check.err.contains(QLatin1String("warning")), qPrintable(describe(check)));
    QVERIFY2(!check.out.contains(QLatin1String("warning")), qPrintable(describe(check)));
}

// Runs without a GUI application, since the test uses only child processes and sockets.
QTEST_GUILESS_MAIN(CheckAgreesTest)
#include "tst_corvane_checkagrees.moc"
