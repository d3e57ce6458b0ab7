// `corvane demo`: the whole main job, as the README runs it.

#include "toolstest.h"

#include <QtTest>

class CorvaneDemoTest : public QObject
{
    Q_OBJECT

private slots:
    void runsEveryOperationSuccessfully();
    void refusesAMissingPlugin();
};

void CorvaneDemoTest::runsEveryOperationSuccessfully()
{
    QElapsedTimer clock;
    clock.start();
    const toolstest::RunResult result = toolstest::runCorvane({QStringLiteral("demo")});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    // Seconds, not the request time-out: nothing waited for a missing answer.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(result.err.isEmpty(), qPrintable(result.err));

    const QStringList operations{QStringLiteral("get-call-logs"),    QStringLiteral("delete-call-logs"),
                                 QStringLiteral("get-personal"),     QStringLiteral("add-personal"),
                                 QStringLiteral("delete-personal"),  QStringLiteral("get-enterprise"),
                                 QStringLiteral("get-group-common"), QStringLiteral("get-custom"),
                                 QStringLiteral("message-summary"),  QStringLiteral("mark-read"),
                                 QStringLiteral("mark-unread"),      QStringLiteral("get-messages"),
                                 QStringLiteral("delete-messages"),  QStringLiteral("get-calls"),
                                 QStringLiteral("park-call"),        QStringLiteral("retrieve-call")};
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    int rows = 0;
    for (const QString &operation : operations) {
        const QRegularExpression row(QStringLiteral("^\\s*\\d+\\s+%1\\s+200 ok\\s").arg(operation));
        bool found = false;
        for (const QString &line : lines) {
            if (row.match(line).hasMatch()) {
                found = true;
                ++rows;
            }
        }
        QVERIFY2(found, qPrintable(operation));
    }
    QVERIFY(!result.out.contains(QLatin1String("FAIL")));
    QVERIFY(rows >= operations.size());
    QVERIFY(result.out.contains(QLatin1String("all 16 operations answered as expected")));
}

void CorvaneDemoTest::refusesAMissingPlugin()
{
    const toolstest::RunResult result = toolstest::runCorvane(
        {QStringLiteral("demo"), QStringLiteral("--plugin"), QStringLiteral("/nonexistent/libCorVane.so.1")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(QLatin1String("not found")), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(CorvaneDemoTest)
#include "tst_corvane_demo.moc"
