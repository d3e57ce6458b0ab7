/*
 * Exercises the factory's ConfigMgr singleton. The tests cover typed reads with caller defaults,
 * installing and uninstalling sets of default keys, the change signal from setValues, and loading
 * a settings file, including the failure cases. All test functions share one instance, so init
 * removes every key they write before each function and each data row runs. Signals are observed
 * with QSignalSpy, and the numeric reads are tied to QVariant's conversion of the same text.
 */
#include "configmgr.h"
#include "factory.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class ConfigMgrTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void typedReads_data();
    void typedReads();
    void installKeepsExistingValues();
    void uninstallWithdrawsKeys();
    void setValuesReportsOnlyChangedKeys();
    void loadSettingsFile();
    void loadSettingsFileErrors_data();
    void loadSettingsFileErrors();

private:
    // Taken once per test object, so every function works on the same process-wide store, and
    // values persist between functions unless init removes them.
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
};

void ConfigMgrTest::init()
{
    // Qt Test runs init before each function and before each data row, so every row of typedReads
    // starts with "Text" absent.
    for (const char *key : {"Text", "Number", "Flag", "Absent", "A", "B"})
        config->removeValue(QString::fromLatin1(key));
}

// Each row: a stored text (or absent), then the reads as QString, unsigned, int and bool with
// the defaults "dflt", 80, -7 and true.
void ConfigMgrTest::typedReads_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("asText");
    QTest::addColumn<uint>("asUnsigned");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<bool>("asBool");

    // Only an absent key yields the defaults. Each read type returns the default passed to get.
    QTest::addRow("absent: defaults") << false << QString() << "dflt" << 80u << -7 << true;
    // A stored empty string counts as present. The numbers read 0 and the bool reads false, and no
    // default is used.
    QTest::addRow("empty text: zero, not default") << true << ""
                                                   << "" << 0u << 0 << false;
    QTest::addRow("number") << true << "443"
                            << "443" << 443u << 443 << true;
    // A negative number cannot be read as unsigned, so it reads 0, not the default 80.
    QTest::addRow("negative") << true << "-5"
                              << "-5" << 0u << -5 << true;
    QTest::addRow("non-numeric") << true << "abc"
                                 << "abc" << 0u << 0 << true;
    // As with QVariant's string-to-bool conversion, only empty text, "0" and "false" in any case
    // read false. "no" and "abc" read true.
    QTest::addRow("FALSE in capitals") << true << "FALSE"
                                       << "FALSE" << 0u << 0 << false;
    QTest::addRow("no is true") << true << "no"
                                << "no" << 0u << 0 << true;
    QTest::addRow("zero") << true << "0"
                          << "0" << 0u << 0 << false;
    // Surrounding spaces and a leading plus sign are accepted by the integer parse.
    QTest::addRow("spaces around number") << true << " 12 "
                                          << " 12 " << 12u << 12 << true;
    QTest::addRow("plus sign") << true << "+7"
                               << "+7" << 7u << 7 << true;
    // The integer parse is decimal only: "0x10" and "1.5" both read 0.
    QTest::addRow("hexadecimal") << true << "0x10"
                                 << "0x10" << 0u << 0 << true;
    QTest::addRow("fraction") << true << "1.5"
                              << "1.5" << 0u << 0 << true;
    // 4294967297 is 2^32 + 1, and both 32-bit reads keep only the low 32 bits, giving 1.
    QTest::addRow("beyond 32 bits") << true << "4294967297"
                                    << "4294967297" << 1u << 1 << true;
}

void ConfigMgrTest::typedReads()
{
    QFETCH(bool, present);
    QFETCH(QString, text);
    if (present)
        config->setValue(QStringLiteral("Text"), text);

    // QTEST compares the read with the named column of the current row.
    QTEST(config->get<QString>("Text", QStringLiteral("dflt")), "asText");
    QTEST(config->get<unsigned int>("Text", 80u), "asUnsigned");
    QTEST(config->get<int>("Text", -7), "asInt");
    QTEST(config->get<bool>("Text", true), "asBool");
    // Numbers read as QVariant converts the text.
    if (present) {
        // Ties the numeric reads to QVariant's conversion of the same text, so both must agree on
        // every row, edge cases included.
        QCOMPARE(config->get<int>("Text", -7), QVariant(text).value<int>());
        QCOMPARE(config->get<unsigned int>("Text", 80u), QVariant(text).value<unsigned int>());
    }
}

void ConfigMgrTest::installKeepsExistingValues()
{
    // A is set before the install so the test can check that a default does not overwrite it.
    config->setValue(QStringLiteral("A"), QStringLiteral("kept"));
    QSignalSpy installed(config, &ConfigMgr::configInstalled);
    AutoInitConfig keys{{"A", ConfigMgr::Config{QStringLiteral("default"), {}}},
                        {"B", ConfigMgr::Config{QStringLiteral("default"), {}}}};
    config->installCfg(keys);

    // The existing value of A survives the install, and only the missing B takes its default.
    QCOMPARE(config->get<QString>("A", QString()), QStringLiteral("kept"));
    QCOMPARE(config->get<QString>("B", QString()), QStringLiteral("default"));
    QCOMPARE(installed.count(), 1);
    // One configInstalled emission carries the whole installed key list, the kept key A included.
    QCOMPARE(installed.first().first().toStringList(), QStringList({"A", "B"}));
}

void ConfigMgrTest::uninstallWithdrawsKeys()
{
    config->installCfg(AutoInitConfig{{"A", ConfigMgr::Config{}}, {"B", ConfigMgr::Config{}}});
    // A repeated key and an unknown key in the list must not stop the removal of A, and B, not
    // listed, stays.
    config->uninstallCfg({QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("unknown")});
    QVERIFY(!config->contains("A"));
    QVERIFY(config->contains("B"));
    // Once A is withdrawn, get falls back to the caller's default.
    QCOMPARE(config->get<QString>("A", QStringLiteral("gone")), QStringLiteral("gone"));
}

void ConfigMgrTest::setValuesReportsOnlyChangedKeys()
{
    config->setValue(QStringLiteral("A"), QStringLiteral("1"));
    QSignalSpy changed(config, &ConfigMgr::settingValueChanged);
    config->setValues(
        {{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")}});
    // The batch gives one signal. Its map holds only B because A already had the value "1".
    QCOMPARE(changed.count(), 1);
    // The signal's first argument is a QMap of each changed key to its new value.
    const auto map = changed.first().first().value<QMap<QString, QString>>();
    QCOMPARE(map.keys(), QStringList{QStringLiteral("B")});

    config->setValue(QStringLiteral("B"), QStringLiteral("2"));
    QCOMPARE(changed.count(), 1); // unchanged value: no signal
}

void ConfigMgrTest::loadSettingsFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A key=value file whose quoted text contains $ words, to check both quote handling and
    // expansion.
    file.write("Number=8080\nText=\"Phone $model, build $build\"\nFlag=false\n");
    file.close();

    QString error;
    QVERIFY2(config->loadSettingsFile(path, &error), qPrintable(error));
    QCOMPARE(config->get<unsigned int>("Number", 0u), 8080u);
    // The quotes are stripped and the $ words are kept literally, with no expansion.
    QCOMPARE(config->get<QString>("Text", QString()), QStringLiteral("Phone $model, build $build"));
    // The text "false" reads as bool false even though the default is true.
    QCOMPARE(config->get<bool>("Flag", true), false);
}

void ConfigMgrTest::loadSettingsFileErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDirectory");
    QTest::addRow("missing file") << "missing.conf" << false;
    QTest::addRow("a folder") << "folder" << true;
}

void ConfigMgrTest::loadSettingsFileErrors()
{
    QFETCH(QString, name);
    QFETCH(bool, isDirectory);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // A folder at the path makes the load fail on a path that exists, unlike the missing-file row.
    if (isDirectory)
        QVERIFY(QDir().mkpath(path));

    QSignalSpy changed(config, &ConfigMgr::settingValueChanged);
    QString error;
    QVERIFY(!config->loadSettingsFile(path, &error));
    // The error names the failing path, and a failed load emits no change signal.
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(changed.count(), 0);
}

QTEST_GUILESS_MAIN(ConfigMgrTest)
#include "tst_configmgr.moc"
