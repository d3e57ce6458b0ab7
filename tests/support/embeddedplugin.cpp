/*
 * Drives a PluginHost for tests. Values passed to set are first recorded in the ConfigScope and
 * then applied to the host. The destructor stops the plug-in. The ConfigScope member is destroyed
 * last, after the host, so the saved settings are restored only once the plug-in is gone.
 */
#include "embeddedplugin.h"

#include <QCoreApplication>

namespace corvanetest {

EmbeddedPlugin::~EmbeddedPlugin()
{
    // The plug-in goes before the settings it ran with are put back.
    stop();
}

bool EmbeddedPlugin::load(QString *error)
{
    return PluginHost::load(QStringLiteral(CORVANE_PLUGIN_PATH), error);
}

QMap<QString, QString> EmbeddedPlugin::serverSettings(quint16 port, const QMap<QString, QString> &extra)
{
    // These are defaults for a plain-HTTP server on loopback with account 1 signing in.
    QMap<QString, QString> settings{
        {QStringLiteral("PlatformMode"), QStringLiteral("2")},
        {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
        {QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("CvOvqServerPort"), QString::number(port)},
        {QStringLiteral("CvOvqServerType"), QStringLiteral("0")},
        {QStringLiteral("Account1OvqUser"), QStringLiteral("alice")},
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqPwd"), QStringLiteral("pw")},
    };
    // QMap::insert replaces an existing key, so `extra` overrides defaults as well as adding to
    // them.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        settings.insert(it.key(), it.value());
    return settings;
}

void EmbeddedPlugin::set(const QMap<QString, QString> &values)
{
    // Each key is saved in the scope before it changes, so the fixture restores the prior value
    // later.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_config.set(it.key(), it.value());
    m_host.applySettings(values);
}

Proxy *EmbeddedPlugin::start()
{
    m_host.start();
    return client();
}

void EmbeddedPlugin::stop()
{
    m_host.stop();
    m_host.dropClients();
    // Lets pending events be handled before stop returns, after the host has dropped its clients.
    QCoreApplication::processEvents();
}

} // namespace corvanetest
