#include "corvaneclient.h"

#include "corvaneclient_p.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "logcategories.h"
#include "serverurlrule.h"
#include "settingskeys.h"
#include "timermanager.h"
#include "useragent.h"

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
    const qint64 ms = qint64(500) * config->get<int>(SettingsKeys::kConnectTimeout, 5);
    return int(qBound<qint64>(std::numeric_limits<int>::min(), ms, std::numeric_limits<int>::max()));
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
    qCDebug(corvaneClientLog) << "onSettingsChanged:" << loggable(changed);
    if (changed.contains(QStringLiteral("HttpVerifyPeer"))) {
        // Connections verified under the old rule are not used again.
        dropConnections();
        // A configuration not built yet reads the switch when it is built.
        if (sslConfig)
            sslConfig->setPeerVerifyMode(config->get<bool>(SettingsKeys::kVerifyPeer, false)
                                             ? QSslSocket::VerifyPeer
                                             : QSslSocket::QueryPeer);
    }
    if (changed.contains(QStringLiteral("DeviceNetworkConnectExpiredTime")))
        connectWatch.setTimeout(connectTimeoutMs(config));
}

QString CorvaneClient::serverUrl()
{
    const ServerUrlDecision decision = decideServerUrl(factory::getInstance<ConfigMgr>());
    if (warningsOn() && !decision.addressUnset) {
        for (const QString &reason : decision.reasons)
            logger("")->warning(QStringLiteral("CorvaneClient::serverUrl: ") + reason);
    }
    return decision.url;
}

bool CorvaneClient::acceptsUrl(ProxyType type, const QString &url)
{
    return urlRefusals(factory::getInstance<ConfigMgr>(), type, url).isEmpty();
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
    userAgent = composeUserAgent(config);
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
    return config->get<bool>(SettingsKeys::kHttp2Enable, false);
}

QList<QNetworkReply *> CorvaneClient::runningReplies() const
{
    QList<QNetworkReply *> running;
    for (const auto &entry : requests) {
        if (entry.second->reply)
            running.append(entry.second->reply);
    }
    return running;
}

void CorvaneClient::endHungConnect(QNetworkReply *reply)
{
    const unsigned int seq = reply->request().attribute(SeqAttribute).toUInt();
    const auto entry = entryOf(reply, seq);
    if (entry == requests.end())
        return;
    if (warningsOn())
        logger("")->warning(QStringLiteral("CorvaneClient: no connection to %1 within %2 ms, seq:%3 ends")
                                .arg(reply->url().host())
                                .arg(connectWatch.timeout())
                                .arg(seq));
    // Only this request ends: others under the same sequence number may have connected.
    end(entry, Ending::Abandon);
}

void CorvaneClient::onTimeOut(const QString &module, const TimerId &id)
{
    // Only the length of the prefix counts: other 12-character prefixes name our requests too.
    const unsigned int seq = module.mid(kTimerPrefix.size()).toUInt();
    qCDebug(corvaneClientLog) << "onTimeOut:" << module << ",id:" << static_cast<int>(id) << ",key:" << seq;
    if (id != RequestTimeoutTimer)
        return;
    abandon(seq, true);
}
