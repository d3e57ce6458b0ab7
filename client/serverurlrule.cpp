#include "serverurlrule.h"

#include "configmgr.h"
#include "settingskeys.h"

#include <QUrl>

namespace {

// "CvOvqServerPort": empty (as declared) or absent is 80, otherwise a whole number from 1
// to 65535. Port 0 or a stray text would send every request to a port nobody meant.
bool readServerPort(const QString &text, int *port)
{
    if (text.isEmpty()) {
        *port = 80;
        return true;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool converted = false;
    const unsigned int value = text.toUInt(&converted, 10);
    if (!converted || value < 1 || value > 65535)
        return false;
    *port = int(value);
    return true;
}

// The address, one trailing "/" already gone, is a host (and optionally a scheme) only:
// with a path, query, fragment or user info, the appended port would land inside them
// and the request (credentials included) would go to another port or host.
bool isPlainServerAddress(const QString &address)
{
    QStringRef host(&address);
    if (address.startsWith(QLatin1String("http://")))
        host = address.midRef(7);
    else if (address.startsWith(QLatin1String("https://")))
        host = address.midRef(8);
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('@'))
            return false;
    }
    return true;
}

// The address as a log line may show it: the password of a user info replaced.
QString withoutPassword(const QString &address)
{
    const int at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return address;
    const int schemeEnd = address.indexOf(QLatin1String("://"));
    const int userStart = schemeEnd >= 0 && schemeEnd < at ? schemeEnd + 3 : 0;
    const int colon = address.indexOf(QLatin1Char(':'), userStart);
    if (colon < 0 || colon > at)
        return address;
    return address.left(colon + 1) + QStringLiteral("<redacted>") + address.mid(at);
}

QString currentText(ConfigMgr *config, const char *key)
{
    return config->get<QString>(key, QStringLiteral("not set"));
}

} // namespace

ServerUrlDecision decideServerUrl(ConfigMgr *config)
{
    ServerUrlDecision decision;
    const QString address = config->get<QString>(SettingsKeys::kServerAddress, QString());
    if (address.isEmpty()) {
        decision.addressUnset = true;
        decision.reasons.append(
            QStringLiteral("\"CvOvqServerAddress\" is not set: give the server's host name "
                           "or address"));
        return decision;
    }
    const QString portText = config->get<QString>(SettingsKeys::kServerPort, QString());
    int port = 0;
    if (!readServerPort(portText, &port)) {
        decision.reasons.append(QStringLiteral("\"CvOvqServerPort\" is \"%1\", not a whole number from 1 to "
                                               "65535 (empty means 80): no server URL")
                                    .arg(portText));
        return decision;
    }
    const unsigned int serverType = config->get<unsigned int>(SettingsKeys::kServerType, 0);

    QString host = address.endsWith(QLatin1Char('/')) ? address.left(address.size() - 1) : address;
    if (!isPlainServerAddress(host)) {
        decision.reasons.append(QStringLiteral("\"CvOvqServerAddress\" is \"%1\", not a host name or address "
                                               "(it may start with http:// or https://, and holds no path, "
                                               "query, fragment or user info): no server URL")
                                    .arg(withoutPassword(address)));
        return decision;
    }
    host += QLatin1Char(':') + QString::number(port);
    if (host.startsWith(QLatin1String("http://")) || host.startsWith(QLatin1String("https://")))
        decision.url = host;
    else
        decision.url = (serverType != 0 ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
    // The port is always appended: an address that holds one of its own makes a URL that
    // does not parse.
    if (!QUrl(decision.url).isValid())
        decision.unusable = QStringLiteral("\"CvOvqServerAddress\" is \"%1\": the server URL \"%2\" does not "
                                           "parse; it holds a port (set \"CvOvqServerPort\") or an IPv6 "
                                           "address without brackets: give the host name or address only")
                                .arg(withoutPassword(address), decision.url);
    return decision;
}

QStringList urlRefusals(ConfigMgr *config, ProxyType type, const QString &url)
{
    if (type != PROXY_HTTP && type != PROXY_HTTPS)
        return {QStringLiteral("the plug-in serves http and https only")};
    const QLatin1String scheme = type == PROXY_HTTP ? QLatin1String("http://") : QLatin1String("https://");
    QStringList refusals;
    if (!url.startsWith(scheme))
        refusals.append(QStringLiteral("the URL \"%1\" does not start with %2").arg(url, scheme));
    return refusals + serviceSwitchRefusals(config);
}

QStringList serviceSwitchRefusals(ConfigMgr *config)
{
    QStringList refusals;
    if (config->get<int>(SettingsKeys::kPlatformMode, 0) != 2)
        refusals.append(QStringLiteral("\"PlatformMode\" must be 2 (it is \"%1\")")
                            .arg(currentText(config, SettingsKeys::kPlatformMode)));
    if (!config->get<bool>(SettingsKeys::kEnable, false))
        refusals.append(QStringLiteral("\"CvOvqEnable\" must be on, 1 (it is \"%1\")")
                            .arg(currentText(config, SettingsKeys::kEnable)));
    return refusals;
}
