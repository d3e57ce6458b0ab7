#include "devicepaths.h"

#include <QtTest>

class DevicePathsTest : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void precedence();
};

void DevicePathsTest::resolve_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::addRow("device root") << "/"
                                 << "/etc/a.json"
                                 << "/etc/a.json";
    QTest::addRow("folder root") << "/tmp/dev"
                                 << "/etc/a.json"
                                 << "/tmp/dev/etc/a.json";
    QTest::addRow("root with slash") << "/tmp/dev/"
                                     << "/etc/a.json"
                                     << "/tmp/dev/etc/a.json";
    QTest::addRow("folder keeps its slash") << "/tmp/dev"
                                            << "/etc/trust_store/ZRQ/"
                                            << "/tmp/dev/etc/trust_store/ZRQ/";
}

void DevicePathsTest::resolve()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    DevicePaths::setRoot(root);
    QTEST(DevicePaths::resolve(path), "expected");
}

void DevicePathsTest::precedence()
{
    DevicePaths::setRoot(QString());
    DevicePaths::setFallbackRoot(QStringLiteral("/fallback"));
    qputenv("CORVANE_ROOT", "/from-env");
    QCOMPARE(DevicePaths::root(), QStringLiteral("/from-env"));
    qunsetenv("CORVANE_ROOT");
    QCOMPARE(DevicePaths::root(), QStringLiteral("/fallback"));
    DevicePaths::setRoot(QStringLiteral("/explicit"));
    QCOMPARE(DevicePaths::root(), QStringLiteral("/explicit"));
    DevicePaths::setRoot(QString());
    DevicePaths::setFallbackRoot(QString());
    QCOMPARE(DevicePaths::root(), QStringLiteral("/"));
}

QTEST_GUILESS_MAIN(DevicePathsTest)
#include "tst_devicepaths.moc"
