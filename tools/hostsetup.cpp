#include "hostsetup.h"

#include "pluginhost.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "proxymanager.h"
#include "tavlogger.h"

#include <QFileInfo>
#include <QMap>
#include <QStringList>

namespace {

QString currentText(ConfigMgr *config, const char *key)
{
    return config->get<QString>(key, QStringLiteral("(not set)"));
}

// Why the proxy manager refused the server URL, in terms of the settings to change.
QString refusalReason(const QString &url)
{
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    if (url.isEmpty() && config->get<QString>("CvOvqServerAddress", QString()).isEmpty())
        return QStringLiteral("no server address: set \"CvOvqServerAddress\" (and \"CvOvqServerPort\", "
                              "\"CvOvqServerType\")");
    if (url.isEmpty()) {
        const QStringList warnings = serverUrlWarnings();
        if (warnings.isEmpty())
            return QStringLiteral("the plug-in gives no server URL: check \"CvOvqServerAddress\" and "
                                  "\"CvOvqServerPort\"");
        return QStringLiteral("the plug-in gives no server URL: %1").arg(warnings.join(QStringLiteral("; ")));
    }
    QStringList causes;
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

bool applySettings(PluginHost &host, const HostOptions &options, QString *error)
{
    if (!options.configFile.isEmpty() && !host.applySettingsFile(options.configFile, error))
        return false;
    QMap<QString, QString> values;
    for (const auto &setting : options.settings)
        values.insert(setting.first, setting.second);
    host.applySettings(values);
    return true;
}

bool checkDeviceTree(const HostOptions &options, QString *error)
{
    DevicePaths::setFallbackRoot(options.fallbackRoot);
    if (!options.root.isEmpty()) {
        if (!QFileInfo(options.root).isDir()) {
            *error = QStringLiteral("--root \"%1\" is not a folder").arg(options.root);
            return false;
        }
        DevicePaths::setRoot(options.root);
    }
    const QString requestConfig = DevicePaths::resolve(QLatin1String(DevicePaths::kRequestConfig));
    if (!QFileInfo(requestConfig).isFile()) {
        *error = QStringLiteral("no request configuration at \"%1\" (check --root or CORVANE_ROOT)")
                     .arg(requestConfig);
        return false;
    }
    return true;
}

bool loadPlugin(const QString &path, QString *error)
{
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("plug-in library \"%1\" not found (use --plugin PATH)").arg(path);
        return false;
    }
    return PluginHost::load(path, error);
}

bool startPlugin(PluginHost &host, QString *error)
{
    switch (host.start()) {
    case PluginHost::StartOutcome::ClientMade:
        return true;
    case PluginHost::StartOutcome::Refused:
        *error = refusalReason(host.refusedUrl());
        return false;
    case PluginHost::StartOutcome::NoClient:
        *error = QStringLiteral("the plug-in made no client for the server");
        return false;
    case PluginHost::StartOutcome::NotStarted:
        break;
    }
    *error = QStringLiteral("the plug-in \"CorVane\" could not be started");
    return false;
}

} // namespace

bool startHost(PluginHost &host, const HostOptions &options, QString *error)
{
    return applySettings(host, options, error) && checkDeviceTree(options, error) &&
           loadPlugin(options.pluginPath, error) && startPlugin(host, error);
}

int requestTimeoutSeconds()
{
    return factory::getInstance<ConfigMgr>()->get<int>("PrivacyNetworkExpiredTime", 30);
}

QStringList serverUrlWarnings()
{
    const ProxyManager::UrlFunc urlFunc = factory::getInstance<ProxyManager>()->urlFunc(PROXY_DEVICE_CRVN);
    if (!urlFunc)
        return {};
    TavLogger *log = logger(QString());
    const int level = log->level();
    QStringList warnings;
    log->setLevel(4);
    log->setSink([&warnings](TavLogger::Severity severity, const QString &line) {
        if (severity == TavLogger::Severity::Warning)
            warnings.append(line);
    });
    urlFunc();
    log->setSink({});
    log->setLevel(level);
    return warnings;
}
