// The plug-in's registration and lifecycle, with the real libCorVane.so.1 loaded the
// way the host loads it.

#include "configscope.h"
#include "pluginhost.h"

#include "configmgr.h"
#include "factory.h"
#include "pluginmanager.h"
#include "proxymanager.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace corvanetest;

namespace {

// The name under which the loaded library registers its plug-in factory.
const std::string kName = "CorVane";

// The configuration keys the plug-in installs on start. There are five fixed keys and five
// per-account patterns for n = 1..20, giving 5 + 5 × 20 = 105 keys.
QStringList expectedKeys()
{
    QStringList keys{QStringLiteral("CvOvqEnable"), QStringLiteral("CvOvqServerAddress"),
                     QStringLiteral("CvOvqServerType"), QStringLiteral("CvOvqServerPort"),
                     QStringLiteral("PrivacyCvOvqServerVersion")};
    // The index runs from 1 to 20 inclusive. firstStart checks from the other side that indexes 0
    // and 21 never appear.
    for (int n = 1; n <= 20; ++n) {
        for (const char *pattern : {"Account%1OvqAuthMethod", "Account%1OvqUser", "Account%1OvqPwd",
                                    "SIPGroup%1AuthenticationPassword", "SIPGroup%1AuthenticationName"})
            keys.append(QString::fromLatin1(pattern).arg(n));
    }
    // Byte-wise order of the key strings.
    std::sort(keys.begin(), keys.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return keys;
}

} // namespace

class TestCorvanePlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstStart();
    void startStopStartStop();
    void stopCutsEveryConnection();
    void stopBeforeStart();
    void secondRegistrationKeepsFirst();

private:
    PluginManager *plugins() { return factory::getInstance<PluginManager>(); }
    ConfigMgr *config() { return factory::getInstance<ConfigMgr>(); }
    ProxyManager *proxies() { return factory::getInstance<ProxyManager>(); }
};

// Loads the real library through PluginHost. The factory must be absent before the load and
// present after it. No proxy registration may exist yet, because registering happens on start.
void TestCorvanePlugin::initTestCase()
{
    // Signals with these argument types are delivered through queues, which needs the types
    // registered as meta-types.
    qRegisterMetaType<ProxyDevice>("ProxyDevice");
    qRegisterMetaType<ProxyType>("ProxyType");
    QVERIFY(!plugins()->hasFactory(kName));
    QString error;
    QVERIFY2(PluginHost::load(QStringLiteral(CORVANE_PLUGIN_PATH), &error), qPrintable(error));
    QVERIFY(plugins()->hasFactory(kName));
    QCOMPARE(proxies()->registrationCount(), 0);
}

void TestCorvanePlugin::cleanupTestCase()
{
    proxies()->clear();
}

// The slots run in declaration order and share one plug-in object. This slot creates the object
// and gives it its first start; the later slots fetch it with plugin().
void TestCorvanePlugin::firstStart()
{
    QSignalSpy installed(config(), &ConfigMgr::configInstalled);
    QSignalSpy refused(proxies(), &ProxyManager::proxyRefused);
    const std::shared_ptr<Plugin> plugin = plugins()->create(kName);
    QVERIFY(plugin);

    plugin->start();

    const QStringList keys = expectedKeys();
    QCOMPARE(keys.size(), 105);
    // A single configInstalled emission carries all 105 keys, in the byte-wise order expectedKeys
    // builds.
    QCOMPARE(installed.count(), 1);
    QCOMPARE(installed.at(0).at(0).toStringList(), keys);
    for (const QString &key : keys) {
        const auto entry = config()->table().find(key.toStdString());
        QVERIFY2(entry != config()->table().end(), qPrintable(key));
        // Every installed entry starts with an empty value and no change callback.
        QCOMPARE(entry->second.value, QString());
        QVERIFY(!entry->second.callback);
    }
    // No key for index 0 or 21 may exist anywhere in the table.
    for (const auto &entry : config()->table()) {
        const QString key = QString::fromStdString(entry.first);
        for (const char *outside : {"Account0", "Account21", "SIPGroup0", "SIPGroup21"})
            QVERIFY2(!key.startsWith(QLatin1String(outside)), qPrintable(key));
    }
    // There are four registrations, among them the URL function and the http and https validators
    // checked next.
    QCOMPARE(proxies()->registrationCount(), 4);
    QVERIFY(proxies()->urlFunc(PROXY_DEVICE_CRVN));
    QVERIFY(proxies()->validator(PROXY_DEVICE_CRVN, PROXY_HTTP));
    QVERIFY(proxies()->validator(PROXY_DEVICE_CRVN, PROXY_HTTPS));

    // The start notice is queued: the proxy manager acts on it later (no server configured).
    QCOMPARE(refused.count(), 0);
    QTRY_COMPARE(refused.count(), 1);
}

void TestCorvanePlugin::startStopStartStop()
{
    // plugin() returns the object made in firstStart without creating a new one.
    const std::shared_ptr<Plugin> plugin = plugins()->plugin(kName);
    QVERIFY(plugin);
    QSignalSpy uninstalled(config(), &ConfigMgr::configUninstalled);

    plugin->stop();
    plugin->start();
    plugin->stop();

    // Each stop emits configUninstalled once. The first carries the 105 keys. The second carries
    // the same 105 keys twice over, in that order, 210 in all.
    QCOMPARE(uninstalled.count(), 2);
    QCOMPARE(uninstalled.at(0).at(0).toStringList(), expectedKeys());
    const QStringList second = uninstalled.at(1).at(0).toStringList();
    QCOMPARE(second.size(), 210);
    QCOMPARE(second, expectedKeys() + expectedKeys());
    // After the stop the keys are gone from the configuration.
    QVERIFY(!config()->contains("CvOvqEnable"));
    // Registrations happen once per process.
    QCOMPARE(proxies()->registrationCount(), 4);
}

// After its first stop, the plug-in's signals no longer reach the observer. A later stop or start
// is not heard.
void TestCorvanePlugin::stopCutsEveryConnection()
{
    const std::shared_ptr<Plugin> plugin = plugins()->plugin(kName);
    QVERIFY(plugin);
    int starts = 0;
    int stops = 0;
    QObject observer;
    connect(plugin.get(), &Plugin::pluginStart, &observer, [&starts] { ++starts; });
    connect(plugin.get(), &Plugin::pluginStop, &observer, [&stops] { ++stops; });

    plugin->stop();
    // Stop emits pluginStop before it cuts the connections. Once they are gone, a further stop
    // adds nothing.
    QCOMPARE(stops, 1); // emitted before the connections go
    plugin->stop();
    QCOMPARE(stops, 1);
    plugin->start();
    // start still runs, but the observer connected before the stop hears no pluginStart.
    QCOMPARE(starts, 0);
    plugin->stop();
    QCOMPARE(stops, 1);
}

// Stopping an object that was never started still emits pluginStop and a configUninstalled with an
// empty key list. It must not reach the proxy manager: the proxy built for the earlier running
// object stays in place.
void TestCorvanePlugin::stopBeforeStart()
{
    // A running client, so that a stop notice reaching the proxy manager would show.
    ConfigScope scope;
    scope.set(QStringLiteral("PlatformMode"), QStringLiteral("2"));
    scope.set(QStringLiteral("CvOvqEnable"), QStringLiteral("1"));
    scope.set(QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1"));
    scope.set(QStringLiteral("CvOvqServerPort"), QStringLiteral("9"));
    QSignalSpy created(proxies(), &ProxyManager::proxyCreated);
    const std::shared_ptr<Plugin> running = plugins()->plugin(kName);
    QVERIFY(running);
    running->start();
    // The proxy is built later, from the queued start notice, so the test has to wait for
    // proxyCreated.
    QTRY_COMPARE(created.count(), 1);
    QVERIFY(proxies()->proxy(PROXY_DEVICE_CRVN));

    // Dropping the manager's object makes create build a different one, which the next check
    // confirms.
    plugins()->destroyPlugin(kName);
    const std::shared_ptr<Plugin> fresh = plugins()->create(kName);
    QVERIFY(fresh && fresh != running);
    QSignalSpy uninstalled(config(), &ConfigMgr::configUninstalled);
    int stops = 0;
    connect(fresh.get(), &Plugin::pluginStop, this, [&stops] { ++stops; });

    fresh->stop();

    QCOMPARE(stops, 1);
    QVERIFY(proxies()->proxy(PROXY_DEVICE_CRVN)); // the proxy manager did not hear it
    QCOMPARE(uninstalled.count(), 1);
    QCOMPARE(uninstalled.at(0).at(0).toStringList(), QStringList());
    // Clears the proxy left by the running object so that it does not carry into the next slot.
    proxies()->clear();
}

// Registers a second factory under the same name while the library's factory is already in place.
// create must still use the library's factory.
void TestCorvanePlugin::secondRegistrationKeepsFirst()
{
    int impostorCalls = 0;
    // Counts calls to the second factory; the count has to stay at zero.
    AutoRegPlugin second(kName, [&impostorCalls]() -> std::shared_ptr<Plugin> {
        ++impostorCalls;
        return std::make_shared<Plugin>();
    });

    plugins()->destroyPlugin(kName);
    const std::shared_ptr<Plugin> plugin = plugins()->create(kName);
    QVERIFY(plugin);
    QCOMPARE(impostorCalls, 0);
    QSignalSpy installed(config(), &ConfigMgr::configInstalled);
    plugin->start();
    QCOMPARE(installed.count(), 1); // the real plug-in's start()
    // Stops the plug-in again so that it is left stopped at the end of the run.
    plugin->stop();
}

QTEST_GUILESS_MAIN(TestCorvanePlugin)
#include "tst_corvaneplugin.moc"
