/*
 * Tests the plug-in manager singleton from factory::getInstance: it loads shared libraries given
 * by build-time paths, keeps one plug-in object per registered name, starts and stops it, and
 * reports load failures. Every slot shares the one manager, so loaded libraries and an existing
 * "Probe" object carry from one slot into the next.
 */
#include "pluginmanager.h"

#include <QtTest>

class PluginManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void loadCreateStartStop();
    void firstRegistrationWins();
    void missingLibraryIsAnError();
};

void PluginManagerTest::loadCreateStartStop()
{
    PluginManager *manager = factory::getInstance<PluginManager>();
    QString error;
    QVERIFY2(manager->loadLibrary(QStringLiteral(TEST_PLUGIN_FIRST), &error), qPrintable(error));
    QVERIFY(manager->hasFactory("Probe"));

    QVERIFY(manager->startPlugin("Probe"));
    QVERIFY(manager->stopPlugin("Probe"));
    const std::shared_ptr<Plugin> plugin = manager->plugin("Probe");
    QVERIFY(plugin);
    QCOMPARE(plugin->property("starts").toInt(), 1);
    QCOMPARE(plugin->property("stops").toInt(), 1);
    // A second create for a name that already has an object returns that same pointer instead of
    // building another.
    QCOMPARE(manager->create("Probe"), plugin); // one object per name
    QVERIFY(!manager->create("Unknown"));
}

void PluginManagerTest::firstRegistrationWins()
{
    PluginManager *manager = factory::getInstance<PluginManager>();
    QVERIFY(manager->loadLibrary(QStringLiteral(TEST_PLUGIN_FIRST)));
    QVERIFY(manager->loadLibrary(QStringLiteral(TEST_PLUGIN_SECOND)));
    // Without this, create would return the object made in the previous slot, and the name check
    // could not show which factory was used.
    manager->destroyPlugin("Probe");
    const std::shared_ptr<Plugin> plugin = manager->create("Probe");
    QVERIFY(plugin);
    QCOMPARE(plugin->objectName(), QStringLiteral("first"));
}

void PluginManagerTest::missingLibraryIsAnError()
{
    QString error;
    QVERIFY(
        !factory::getInstance<PluginManager>()->loadLibrary(QStringLiteral("/nonexistent/libX.so"), &error));
    // The error text has to name the path that failed, and it is printed if it does not.
    QVERIFY2(error.contains(QStringLiteral("/nonexistent/libX.so")), qPrintable(error));
}

QTEST_GUILESS_MAIN(PluginManagerTest)
#include "tst_pluginmanager.moc"
