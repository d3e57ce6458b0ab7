/*
 * Tests DevicePaths. It checks how device-absolute paths are mapped under a root folder, the order
 * in which the root is chosen, and readFile's bounded reading, which must refuse missing paths,
 * folders, non-regular files and files over the size bound. The root setters change process-wide
 * state, so precedence clears both of them at its end for the tests that follow.
 */
#include "devicepaths.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class DevicePathsTest : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void precedence();
    void readFile_data();
    void readFile();
};

void DevicePathsTest::resolve_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // A root of "/" leaves the path unchanged.
    QTest::addRow("device root") << "/"
                                 << "/etc/a.json"
                                 << "/etc/a.json";
    QTest::addRow("folder root") << "/tmp/dev"
                                 << "/etc/a.json"
                                 << "/tmp/dev/etc/a.json";
    // A trailing slash on the root does not double the separator: "/tmp/dev/" with "/etc/a.json"
    // gives "/tmp/dev/etc/a.json".
    QTest::addRow("root with slash") << "/tmp/dev/"
                                     << "/etc/a.json"
                                     << "/tmp/dev/etc/a.json";
    // A trailing slash on the path, which marks a folder, is kept after mapping.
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
    // The explicit root is cleared first, since it would otherwise mask both the environment and
    // the fallback.
    DevicePaths::setRoot(QString());
    DevicePaths::setFallbackRoot(QStringLiteral("/fallback"));
    // Order checked below: explicit root, then CORVANE_ROOT, then the fallback root, then "/".
    qputenv("CORVANE_ROOT", "/from-env");
    QCOMPARE(DevicePaths::root(), QStringLiteral("/from-env"));
    qunsetenv("CORVANE_ROOT");
    // The environment is consulted on each root() call: unsetting it alone switches the result to
    // the fallback.
    QCOMPARE(DevicePaths::root(), QStringLiteral("/fallback"));
    DevicePaths::setRoot(QStringLiteral("/explicit"));
    QCOMPARE(DevicePaths::root(), QStringLiteral("/explicit"));
    DevicePaths::setRoot(QString());
    DevicePaths::setFallbackRoot(QString());
    // With all three sources empty the root is "/", and the cleared state is what later tests
    // inherit.
    QCOMPARE(DevicePaths::root(), QStringLiteral("/"));
}

void DevicePathsTest::readFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("error"); // empty: read

    // Every "file" row writes the 5 bytes "hello", so a bound of 5 reads it and a bound of 4 is
    // one byte short.
    QTest::addRow("regular file") << QStringLiteral("file") << qint64(16) << QString();
    QTest::addRow("exactly the bound") << QStringLiteral("file") << qint64(5) << QString();
    // The cause names both the size and the bound.
    QTest::addRow("one byte over the bound")
        << QStringLiteral("file") << qint64(4) << QStringLiteral("5 bytes, more than the 4");
    QTest::addRow("missing") << QStringLiteral("missing") << qint64(16) << QStringLiteral("no such file");
    QTest::addRow("folder") << QStringLiteral("folder") << qint64(16) << QStringLiteral("a folder");
    // Neither may block the reader or feed it without end.
    QTest::addRow("FIFO without a writer")
        << QStringLiteral("fifo") << qint64(16) << QStringLiteral("not a regular file");
    QTest::addRow("link to /dev/zero")
        << QStringLiteral("zero") << qint64(16) << QStringLiteral("not a regular file");
    // A 1 << 30 byte file measured against the real kMaxFileBytes. The size must be refused before
    // any content is read.
    QTest::addRow("sparse file of 1 GiB") << QStringLiteral("huge") << DevicePaths::kMaxFileBytes
                                          << QStringLiteral("1073741824 bytes, more than the 1048576");
}

void DevicePathsTest::readFile()
{
    QFETCH(QString, kind);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("entry.pem"));
    if (kind == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        // A FIFO with no writer would block an open for reading, so readFile is expected to refuse
        // it by type within the time check below.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("zero")) {
        // The link resolves to a character device that never ends, which a read without a type
        // check would consume without end.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("huge")) {
        QFile file(path);
        // resize extends the file sparsely, so the test gets a 1 GiB size without writing 1 GiB.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30));
    }

    QElapsedTimer clock;
    clock.start();
    // Starts as "stale" so the test can check that a failed read clears the output.
    QByteArray data("stale");
    QString cause;
    const bool read = DevicePaths::readFile(path, &data, &cause, maxBytes);
    // The 5-second limit fails any row where the read blocks or runs without end.
    QVERIFY(clock.elapsed() < 5000);
    if (error.isEmpty()) {
        QVERIFY2(read, qPrintable(cause));
        QCOMPARE(data, QByteArray("hello"));
        return;
    }
    QVERIFY(!read);
    QVERIFY2(cause.contains(error), qPrintable(cause));
    // On failure the output buffer is emptied, not left with its prior contents.
    QVERIFY(data.isEmpty());
}

QTEST_GUILESS_MAIN(DevicePathsTest)
#include "tst_devicepaths.moc"
