#include "corvaneclient.h"

#include "corvaneclient_p.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "timermanager.h"

#include "request/docorvanereq.h"
#include "response/docorvanersp.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <limits>

using namespace corvaneclient;

namespace {

const QString kTimerPrefix = QString::fromLatin1(TimerPrefix);

// The changed settings as they may be logged: passwords only as "<set>" or "<empty>".
QMap<QString, QString> loggable(const QMap<QString, QString> &changed)
{
    QMap<QString, QString> shown = changed;
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        if (it.key().contains(QLatin1String("Pwd"), Qt::CaseInsensitive) ||
            it.key().contains(QLatin1String("Password"), Qt::CaseInsensitive))
            it.value() = it.value().isEmpty() ? QStringLiteral("<empty>") : QStringLiteral("<set>");
    }
    return shown;
}

// Connect time-out of the network configuration: 500 ms per configured unit, worked out
// wide so that a huge setting cannot overflow.
int connectTimeoutMs(ConfigMgr *config)
{
    const qint64 ms = qint64(500) * config->get<int>("DeviceNetworkConnectExpiredTime", 5);
    return int(qBound<qint64>(std::numeric_limits<int>::min(), ms, std::numeric_limits<int>::max()));
}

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

} // namespace

CorvaneClient::CorvaneClient(QString url, ProxyType clientType)
    : Proxy(std::move(url)), type(clientType),
      connectWatch([this] { return runningReplies(); },
                   [this](QNetworkReply *reply) { endHungConnect(reply); },
                   [this](const QString &host) { return uploadNoDelay.addressesOf(host); })
{
    config = factory::getInstance<ConfigMgr>();
    manager = new QNetworkAccessManager;

    HttpReqHandler *requestHandler = factory::getInstance<HttpReqHandler>();
    connect(manager, &QNetworkAccessManager::finished, this, &CorvaneClient::onReply, Qt::UniqueConnection);
    connect(requestHandler, &HttpReqHandler::sendHttpMsg, this, &CorvaneClient::sendReqest,
            Qt::QueuedConnection);
    connect(manager, &QNetworkAccessManager::sslErrors, this, &CorvaneClient::onSslErrors,
            Qt::AutoConnection);
    connect(config, &ConfigMgr::settingValueChanged, this, &CorvaneClient::onSettingsChanged,
            Qt::AutoConnection);
    connect(factory::getInstance<TimerManager>(), &TimerManager::timeout, this, &CorvaneClient::onTimeOut,
            Qt::QueuedConnection);
    connect(requestHandler, &HttpReqHandler::cancelHttpReq, this, &CorvaneClient::onReqCanceled,
            Qt::QueuedConnection);

    initUserAgent();
    initConfig();
    // The TLS configuration waits for the first request that needs it (sslConfiguration()).

    // The translators exist once a client exists.
    factory::getInstance<DoCorvaneReq>();
    factory::getInstance<DoCorvaneRsp>();
}

void CorvaneClient::connectTo(QString url)
{
    if (!url.isEmpty())
        baseUrl = std::move(url);
}

QString CorvaneClient::generateRealUrl()
{
    if (baseUrl.endsWith(QLatin1Char('/')))
        return baseUrl;
    return baseUrl + QLatin1Char('/');
}

void CorvaneClient::initConfig()
{
    // Not through a network configuration on the manager: that makes Qt open a network
    // session, whose bookkeeping costs every request (see ConnectWatch).
    connectWatch.setTimeout(connectTimeoutMs(config));
}

void CorvaneClient::onSettingsChanged(const QMap<QString, QString> &changed)
{
    qDebug() << "onSettingsChanged:" << loggable(changed);
    if (changed.contains(QStringLiteral("HttpVerifyPeer"))) {
        // Connections verified under the old rule are not used again.
        dropConnections();
        // A configuration not built yet reads the switch when it is built.
        if (sslConfig)
            sslConfig->setPeerVerifyMode(config->get<bool>("HttpVerifyPeer", false) ? QSslSocket::VerifyPeer
                                                                                    : QSslSocket::QueryPeer);
    }
    if (changed.contains(QStringLiteral("DeviceNetworkConnectExpiredTime")))
        connectWatch.setTimeout(connectTimeoutMs(config));
}

QString CorvaneClient::serverUrl()
{
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    const QString address = config->get<QString>("CvOvqServerAddress", QString());
    if (address.isEmpty())
        return QString();
    const QString portText = config->get<QString>("CvOvqServerPort", QString());
    int port = 0;
    if (!readServerPort(portText, &port)) {
        if (warningsOn())
            logger("")->warning(
                QStringLiteral("CorvaneClient::serverUrl: \"CvOvqServerPort\" is \"%1\", not a "
                               "whole number from 1 to 65535 (empty means 80): no server URL")
                    .arg(portText));
        return QString();
    }
    const unsigned int serverType = config->get<unsigned int>("CvOvqServerType", 0);

    QString host = address.endsWith(QLatin1Char('/')) ? address.left(address.size() - 1) : address;
    if (!isPlainServerAddress(host)) {
        if (warningsOn())
            logger("")->warning(QStringLiteral("CorvaneClient::serverUrl: \"CvOvqServerAddress\" is \"%1\", "
                                               "not a host name or address (it may start with http:// or "
                                               "https://, and holds no path, query, fragment or user info): "
                                               "no server URL")
                                    .arg(withoutPassword(address)));
        return QString();
    }
    host += QLatin1Char(':') + QString::number(port);
    if (host.startsWith(QLatin1String("http://")) || host.startsWith(QLatin1String("https://")))
        return host;
    return (serverType != 0 ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
}

bool CorvaneClient::acceptsUrl(ProxyType type, const QString &url)
{
    if (type == PROXY_HTTP) {
        if (!url.startsWith(QLatin1String("http://")))
            return false;
    } else if (type == PROXY_HTTPS) {
        if (!url.startsWith(QLatin1String("https://")))
            return false;
    } else {
        return false;
    }
    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    if (config->get<int>("PlatformMode", 0) != 2)
        return false;
    return config->get<bool>("CvOvqEnable", false);
}

void CorvaneClient::registCreator()
{
    factory::getInstance<ProxyManager>()->registCreator(
        PROXY_DEVICE_CRVN, [](QString url, ProxyType proxyType) -> std::shared_ptr<Proxy> {
            return std::make_shared<CorvaneClient>(std::move(url), proxyType);
        });
}

void CorvaneClient::registUrlFunc()
{
    factory::getInstance<ProxyManager>()->registUrlFunc(PROXY_DEVICE_CRVN, &CorvaneClient::serverUrl);
}

void CorvaneClient::registValidator(ProxyType type)
{
    factory::getInstance<ProxyManager>()->registValidator(
        PROXY_DEVICE_CRVN, type, [type](const QString &url) { return acceptsUrl(type, url); });
}

void CorvaneClient::initUserAgent()
{
    QString text = config->get<QString>("DeviceNetworkHttpCustomUserAgent", QString());
    if (text.isEmpty())
        return;
    // Each value is read just before its own replacement, in this order.
    text.replace(QStringLiteral("$model"), config->get<QString>("CurrentPhoneModel", QString()));
    text.replace(QStringLiteral("$build"), config->get<QString>("CurrentSoftwareBuild", QString()));
    text.replace(QStringLiteral("$version"), config->get<QString>("CurrentSoftwareVersion", QString()));
    text.replace(QStringLiteral("$mac"),
                 config->get<QString>("CurrentEnetcfgMacaddr", QString()).remove(QLatin1Char(':')).toLower());
    text.replace(QStringLiteral("$sn"), config->get<QString>("CurrentFabSerialNumber", QString()));
    userAgent = text;
}

void CorvaneClient::startTimer(const QString &key, TimerId id, qint64 tick, qint64 interval)
{
    factory::getInstance<TimerManager>()->startTimer((kTimerPrefix + key).toStdString(), id, tick, interval);
}

void CorvaneClient::stopTimer(const QString &key)
{
    factory::getInstance<TimerManager>()->stopTimer((kTimerPrefix + key).toStdString(),
                                                    TimerId(RequestTimeoutTimer));
}

bool CorvaneClient::http2Allowed() const
{
    // Read at every request, like the other transport settings; off unless set.
    return config->get<bool>("CvOvqHttp2Enable", false);
}

QList<QNetworkReply *> CorvaneClient::runningReplies() const
{
    QList<QNetworkReply *> running;
    for (const auto &entry : requests) {
        if (entry.second.reply)
            running.append(entry.second.reply);
    }
    return running;
}

void CorvaneClient::endHungConnect(QNetworkReply *reply)
{
    const unsigned int seq = reply->request().attribute(SeqAttribute).toUInt();
    if (entryOf(reply, seq) == requests.end())
        return;
    if (warningsOn())
        logger("")->warning(QStringLiteral("CorvaneClient: no connection to %1 within %2 ms, seq:%3 ends")
                                .arg(reply->url().host())
                                .arg(connectWatch.timeout())
                                .arg(seq));
    abandon(seq);
}

void CorvaneClient::onTimeOut(const QString &module, const TimerId &id)
{
    // Only the length of the prefix counts: other 12-character prefixes name our requests too.
    const unsigned int seq = module.mid(kTimerPrefix.size()).toUInt();
    qDebug() << "onTimeOut:" << module << ",id:" << static_cast<int>(id) << ",key:" << seq;
    if (id != RequestTimeoutTimer)
        return;
    abandon(seq, true);
}
