// corvane's response line for a large body, end to end: the built binary against a
// loopback server, through the real plug-in. The line carries the body exactly (every
// character that JSON escapes, surrogate pairs on the escaper's piece boundaries), and
// corvane's peak memory stays in the order of the body instead of ten copies of it.

#include "testserver.h"
#include "toolstest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/resource.h>

using corvanetest::TestServer;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build's corvane keeps freed memory in quarantine: its resident size no
// longer says what the code holds.
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif

// About 12 MiB of UTF-8: 13 UTF-16 units in 18 bytes per unit of text, so that the pair of
// the last character falls on every place of the 64 Ki-character pieces, the edge included.
QString largeBody()
{
    const QString unit = QStringLiteral("ab\"\\\n\t\x01\u00e9\u20ac") + QString::fromUcs4(U"\U0001F600") +
                         QStringLiteral("%1");
    QString body;
    body.reserve(unit.size() * 700000);
    for (int i = 0; i < 700000; ++i)
        body += unit;
    return body;
}

// The largest resident size of any child this process has waited for, in bytes.
qint64 childrenPeakResident()
{
    struct rusage usage
    {
    };
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return 0;
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace

class CorvaneOutputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void largeBody();
    void bodyOverTheBound();

private:
    toolstest::RunResult request(const QStringList &extraSettings = {});

    TestServer m_server;
    std::string m_body;
};

void CorvaneOutputTest::initTestCase()
{
    m_body = ::largeBody().toStdString();
    m_server.onAny(".*", [this](const httplib::Request &, httplib::Response &response) {
        response.set_content(m_body, "application/octet-stream");
    });
    QVERIFY(m_server.start());
}

toolstest::RunResult CorvaneOutputTest::request(const QStringList &extraSettings)
{
    QStringList arguments;
    const QStringList settings =
        QStringList{
            QStringLiteral("PlatformMode=2"),
            QStringLiteral("CvOvqEnable=1"),
            QStringLiteral("CvOvqServerAddress=127.0.0.1"),
            QStringLiteral("CvOvqServerPort=%1").arg(m_server.port()),
            QStringLiteral("CvOvqServerType=0"),
            QStringLiteral("Account1OvqUser=alice"),
            QStringLiteral("Account1OvqAuthMethod=1"),
            QStringLiteral("Account1OvqPwd=pw"),
        } +
        extraSettings;
    for (const QString &setting : settings)
        arguments << QStringLiteral("--setting") << setting;
    arguments << QStringLiteral("request") << QStringLiteral("get-call-logs") << QStringLiteral("--account")
              << QStringLiteral("1");
    return toolstest::runCorvane(arguments);
}

void CorvaneOutputTest::largeBody()
{
    const qint64 bodyBytes = qint64(m_body.size());
    QVERIFY(bodyBytes > 12 * 1000 * 1000);
    const toolstest::RunResult result = request();
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out.count(QLatin1Char('\n')), 1);
    const QJsonObject record = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QCOMPARE(record.value(QStringLiteral("code")).toInt(), 200);
    QVERIFY(record.value(QStringLiteral("body")).toString() == ::largeBody());

    // The bytes, their text and the plug-in's own: about 60 MB here; ten whole copies of the
    // body on the way to the line took 170 MB.
    if (!kResidentMeaningful)
        return;
    const qint64 peak = childrenPeakResident();
    QVERIFY2(peak > 0, "children's resident size unreadable");
    QVERIFY2(peak < 8 * bodyBytes, qPrintable(QStringLiteral("corvane's peak resident size %1 bytes for a "
                                                             "body of %2 bytes")
                                                  .arg(peak)
                                                  .arg(bodyBytes)));
}

void CorvaneOutputTest::bodyOverTheBound()
{
    const toolstest::RunResult result = request({QStringLiteral("CvOvqMaxReplyBytes=1000000")});
    QVERIFY(result.finished);
    // A reply over the bound is no usable HTTP answer: code 0 and its exit status.
    QCOMPARE(result.exitCode, 5);
    QCOMPARE(result.out, QStringLiteral("{\"seq\":1,\"code\":0,\"body\":\"\",\"kind\":2,\"valid\":true}\n"));
    QVERIFY2(result.err.contains(QStringLiteral("over the bound of 1000000 bytes")), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(CorvaneOutputTest)
#include "tst_corvane_output.moc"
