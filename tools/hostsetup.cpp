/*
 * Brings the plug-in up for the corvane command. startHost chains four steps with &&: settings,
 * device tree, plug-in library, then start and client. The first step that fails stops the chain
 * and leaves its message in *error. hostOptions fills the options from the command line, the
 * install layout and CORVANE_CONFIG. When the plug-in refuses its server URL, refusalReason asks
 * the plug-in's own server-URL decision and URL validator for the reasons, so the message names
 * the settings to change.
 */
#include "hostsetup.h"

#include "installlayout.h"
#include "pluginhost.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "proxymanager.h"
#include "serverurlrule.h"
#include "settingskeys.h"

#include <QFileInfo>
#include <QMap>
#include <QStringList>

namespace {

// Why the proxy manager refused the server URL, in the plug-in's own terms: the reasons of
// its server-URL decision and of its URL validator.
QString refusalReason(const QString &url)
{
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    // An empty URL means the plug-in produced none; its decision then tells an unset address apart
    // from other reasons, which are joined with "; ".
    if (url.isEmpty()) {
        const ServerUrlDecision decision = decideServerUrl(config);
        if (decision.addressUnset)
            return QStringLiteral("no server address: set \"CvOvqServerAddress\" (and \"CvOvqServerPort\", "
                                  "\"CvOvqServerType\")");
        return QStringLiteral("the plug-in gives no server URL: %1")
            .arg(decision.reasons.join(QStringLiteral("; ")));
    }
    const ProxyType type = url.startsWith(QLatin1String("https://")) ? PROXY_HTTPS : PROXY_HTTP;
    const QStringList causes = urlRefusals(config, type, url);
    if (causes.isEmpty())
        return QStringLiteral("the plug-in refused the server URL \"%1\"").arg(url);
    return QStringLiteral("the plug-in refused the server URL \"%1\": %2")
        .arg(url, causes.join(QStringLiteral(" and ")));
}

bool applySettings(PluginHost &host, const HostOptions &options, QString *error)
{
    // The settings file is applied before the --set values. When a key is repeated among those
    // values, QMap::insert keeps the last one.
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
    // The fallback root is set on every call; --root replaces it only when given and when it is a
    // folder.
    DevicePaths::setFallbackRoot(options.fallbackRoot);
    if (!options.root.isEmpty()) {
        if (!QFileInfo(options.root).isDir()) {
            *error = QStringLiteral("--root \"%1\" is not a folder").arg(options.root);
            return false;
        }
        DevicePaths::setRoot(options.root);
    }
    // Resolved after setRoot, so the chosen root applies to the path.
    const QString requestConfig = DevicePaths::resolve(QLatin1String(DevicePaths::kRequestConfig));
    // Only its presence is looked at here; what it holds, and whether it can be read, is
    // the plug-in's to judge (and to report).
    if (!QFileInfo::exists(requestConfig)) {
        *error = QStringLiteral("no request configuration at \"%1\" (check --root or CORVANE_ROOT)")
                     .arg(requestConfig);
        return false;
    }
    return true;
}

bool loadPlugin(const QString &path, QString *error)
{
    // Checked here so that a missing file gets a message naming --plugin before PluginHost::load
    // runs.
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
    // NotStarted leaves the switch and falls through to the generic message after it.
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
    // 30 seconds when the setting is absent.
    return factory::getInstance<ConfigMgr>()->get<int>(SettingsKeys::kRequestTimeout, 30);
}

HostOptions hostOptions(const CliArguments &arguments)
{
    HostOptions options;
    options.pluginPath =
        arguments.pluginPath.isEmpty() ? InstallLayout::defaultPluginPath() : arguments.pluginPath;
    options.root = arguments.root;
    options.fallbackRoot = InstallLayout::defaultDeviceRoot();
    // configFileSet lets an explicit --config override the environment, even when its value is
    // empty; an empty path means no settings file is loaded.
    options.configFile =
        arguments.configFileSet ? arguments.configFile : qEnvironmentVariable("CORVANE_CONFIG");
    options.settings = arguments.settings;
    return options;
}
