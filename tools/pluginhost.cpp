/*
 * Brings up the "CorVane" plug-in through the shared ConfigMgr, PluginManager and ProxyManager
 * instances. start chains four steps with &&: settings, device-tree check, library load, then
 * waitForClient. waitForClient starts the plug-in and runs a local event loop until the proxy
 * manager reports a created or refused client, or two seconds pass. A refusal is turned into
 * advice about the settings to change. The destructor stops the plug-in only when it started, then
 * clears the proxies.
 */
#include "pluginhost.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "pluginmanager.h"
#include "proxymanager.h"
#include "tavlogger.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTimer>

namespace {

const std::string kPluginName = "CorVane";
// A device path; DevicePaths::resolve maps it under the chosen root.
const QString kRequestConfig =
    QStringLiteral("/etc/TavApplication/module/ExternalProxy/corvane_request_cfg.json");

QString currentText(ConfigMgr *config, const char *key)
{
    // "(not set)" stands for a missing key in the messages.
    return config->get<QString>(key, QStringLiteral("(not set)"));
}

// Why the proxy manager refused the server URL, in terms of the settings to change.
QString refusalReason(const QString &url)
{
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    // An unset address is checked first, since it needs no look at the plug-in's warnings.
    if (url.isEmpty() && config->get<QString>("CvOvqServerAddress", QString()).isEmpty())
        return QStringLiteral("no server address: set \"CvOvqServerAddress\" (and \"CvOvqServerPort\", "
                              "\"CvOvqServerType\")");
    if (url.isEmpty()) {
        const QStringList warnings = PluginHost::serverUrlWarnings();
        if (warnings.isEmpty())
            return QStringLiteral("the plug-in gives no server URL: check \"CvOvqServerAddress\" and "
                                  "\"CvOvqServerPort\"");
        return QStringLiteral("the plug-in gives no server URL: %1").arg(warnings.join(QStringLiteral("; ")));
    }
    QStringList causes;
    // Each unmet condition adds a cause: "PlatformMode" must be 2 and "CvOvqEnable" must be on;
    // the causes are joined with " and ".
    if (config->get<int>("PlatformMode", 0) != 2)
        causes.append(
            QStringLiteral("\"PlatformMode\" must be 2 (it is %1)").arg(currentText(config, "PlatformMode")));
    if (!config->get<bool>("CvOvqEnable", false))
        causes.append(QStringLiteral("\"CvOvqEnable\" must be on, 1 (it is %1)")
                          .arg(currentText(config, "CvOvqEnable")));
    if (causes.isEmpty())
        return QStringLiteral("the plug-in refused the server URL \"%1\"").arg(url);
    return QStringLiteral("the plug-in refused the server URL \"%1\": %2")
        .arg(url, causes.join(QStringLiteral(" and ")));
}

} // namespace

PluginHost::~PluginHost()
{
    // m_started is true only when startPlugin succeeded.
    if (m_started)
        factory::getInstance<PluginManager>()->stopPlugin(kPluginName);
    // The client's network access manager must go before the application object.
    factory::getInstance<ProxyManager>()->clear();
}

int PluginHost::requestTimeoutSeconds()
{
    return factory::getInstance<ConfigMgr>()->get<int>("PrivacyNetworkExpiredTime", 30);
}

QStringList PluginHost::serverUrlWarnings()
{
    // With no URL function registered, no warnings can be collected, so the list is empty.
    const ProxyManager::UrlFunc urlFunc = factory::getInstance<ProxyManager>()->urlFunc(PROXY_DEVICE_CRVN);
    if (!urlFunc)
        return {};
    TavLogger *log = logger(QString());
    const int level = log->level();
    QStringList warnings;
    // Level 4 is the level at which warnings are emitted; the sink collects only warning lines.
    log->setLevel(4);
    log->setSink([&warnings](TavLogger::Severity severity, const QString &line) {
        if (severity == TavLogger::Severity::Warning)
            warnings.append(line);
    });
    urlFunc();
    // The sink captures the local list by reference, so it is removed before the function returns;
    // the previous level is then restored.
    log->setSink({});
    log->setLevel(level);
    return warnings;
}

bool PluginHost::start(const Options &options, QString *error)
{
    return applySettings(options, error) && checkDeviceTree(options, error) &&
           loadPlugin(options.pluginPath, error) && waitForClient(error);
}

bool PluginHost::applySettings(const Options &options, QString *error)
{
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    // The settings file is loaded before the values given one by one, which are applied after it.
    if (!options.configFile.isEmpty() && !config->loadSettingsFile(options.configFile, error))
        return false;
    QMap<QString, QString> values;
    for (const auto &setting : options.settings)
        values.insert(setting.first, setting.second);
    config->setValues(values);
    return true;
}

bool PluginHost::checkDeviceTree(const Options &options, QString *error)
{
    DevicePaths::setFallbackRoot(options.fallbackRoot);
    if (!options.root.isEmpty()) {
        if (!QFileInfo(options.root).isDir()) {
            *error = QStringLiteral("--root \"%1\" is not a folder").arg(options.root);
            return false;
        }
        DevicePaths::setRoot(options.root);
    }
    const QString requestConfig = DevicePaths::resolve(kRequestConfig);
    // Unlike an existence test, isFile also rejects a folder at that path.
    if (!QFileInfo(requestConfig).isFile()) {
        *error = QStringLiteral("no request configuration at \"%1\" (check --root or CORVANE_ROOT)")
                     .arg(requestConfig);
        return false;
    }
    return true;
}

bool PluginHost::loadPlugin(const QString &path, QString *error)
{
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("plug-in library \"%1\" not found (use --plugin PATH)").arg(path);
        return false;
    }
    PluginManager *plugins = factory::getInstance<PluginManager>();
    if (!plugins->loadLibrary(path, error))
        return false;
    // A library that loads but registers no factory named "CorVane" counts as a failure.
    if (!plugins->hasFactory(kPluginName)) {
        *error = QStringLiteral("plug-in library \"%1\" registered no plug-in \"CorVane\"").arg(path);
        return false;
    }
    return true;
}

bool PluginHost::waitForClient(QString *error)
{
    ProxyManager *proxies = factory::getInstance<ProxyManager>();
    QEventLoop loop;
    bool decided = false;
    QString refusedUrl;
    bool refused = false;
    // Both connections are made before startPlugin, so a notice sent during the start is not
    // missed.
    const auto created = QObject::connect(proxies, &ProxyManager::proxyCreated, &loop,
                                          [&](ProxyDevice, const QString &, ProxyType) {
                                              decided = true;
                                              loop.quit();
                                          });
    const auto refusal =
        QObject::connect(proxies, &ProxyManager::proxyRefused, &loop, [&](ProxyDevice, const QString &url) {
            decided = true;
            refused = true;
            refusedUrl = url;
            loop.quit();
        });
    m_started = factory::getInstance<PluginManager>()->startPlugin(kPluginName);
    if (!m_started) {
        *error = QStringLiteral("the plug-in \"CorVane\" could not be started");
        return false;
    }
    // The start notice is queued: one turn of the event loop delivers it.
    if (!decided) {
        // Waits at most 2000 ms; on time-out, decided stays false and the client check below
        // reports the failure.
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Disconnected before returning, since the lambdas capture locals by reference.
    QObject::disconnect(created);
    QObject::disconnect(refusal);
    if (refused) {
        *error = refusalReason(refusedUrl);
        return false;
    }
    // Also covers the time-out case, where neither notice arrived.
    if (!proxies->proxy(PROXY_DEVICE_CRVN)) {
        *error = QStringLiteral("the plug-in made no client for the server");
        return false;
    }
    return true;
}
