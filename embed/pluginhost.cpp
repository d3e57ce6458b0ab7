/*
 * Drives the plug-in through host singletons taken from factory::getInstance. PluginManager loads,
 * starts, stops and destroys the plug-in, and ConfigMgr holds settings. ProxyManager makes the
 * client, HttpReqHandler takes request messages and HttpRspHandler hands back response records.
 * Each wait runs a local QEventLoop that direct-connected slots quit, paired with a single-shot
 * deadline so it ends at the timeout at the latest. Every response record passes through
 * onResponse, which tallies it by sequence number and re-emits it for exchange().
 */
#include "pluginhost.h"

#include "configmgr.h"
#include "factory.h"
#include "httphandler.h"
#include "pluginmanager.h"
#include "proxymanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QTimer>
#include <QVariant>

const std::string PluginHost::kPluginName = "CorVane";

namespace {

const std::string kCancelRequestKey = "CrvnCancel";

// The sequence number is the first and only argument, for requests and cancels alike.
QList<QVariant> seqArgs(quint32 seq)
{
    return QList<QVariant>{QVariant::fromValue(seq)};
}

} // namespace

PluginHost::PluginHost() : QObject(nullptr)
{
    // Queued signals can carry only registered types, and ProxyManager's signals carry these.
    qRegisterMetaType<ProxyDevice>("ProxyDevice");
    qRegisterMetaType<ProxyType>("ProxyType");
    // A direct connection counts and re-emits a record inside the emitter's call. A record
    // delivered while send() is still running therefore reaches exchange() before its loop starts.
    connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response, this, &PluginHost::onResponse,
            Qt::DirectConnection);
}

PluginHost::~PluginHost()
{
    stop();
    dropClients();
}

bool PluginHost::load(const QString &libraryPath, QString *error)
{
    PluginManager *plugins = factory::getInstance<PluginManager>();
    if (!plugins->loadLibrary(libraryPath, error))
        return false;
    // error must not be null on this path.
    if (!plugins->hasFactory(kPluginName)) {
        *error = QStringLiteral("plug-in library \"%1\" registered no plug-in \"%2\"")
                     .arg(libraryPath, QString::fromStdString(kPluginName));
        return false;
    }
    return true;
}

void PluginHost::applySettings(const QMap<QString, QString> &values)
{
    // Later values replace earlier ones with the same key, so start() re-applies the latest of
    // each.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_settings.insert(it.key(), it.value());
    factory::getInstance<ConfigMgr>()->setValues(values);
}

bool PluginHost::applySettingsFile(const QString &path, QString *error)
{
    return factory::getInstance<ConfigMgr>()->loadSettingsFile(path, error);
}

PluginHost::StartOutcome PluginHost::start(int timeoutMs)
{
    ProxyManager *proxies = factory::getInstance<ProxyManager>();
    QEventLoop loop;
    bool decided = false;
    bool refused = false;
    // Keeps a refusal from an earlier start() from showing in this one.
    m_refusedUrl.clear();
    const auto created = connect(
        proxies, &ProxyManager::proxyCreated, &loop,
        [&](ProxyDevice, const QString &, ProxyType) {
            // A decision made inside startPlugin() sets this before the loop runs. A quit() issued
            // before exec() does not end that later exec(), so without this flag start() would
            // wait out the whole timeout.
            decided = true;
            loop.quit();
        },
        Qt::DirectConnection);
    const auto refusal = connect(
        proxies, &ProxyManager::proxyRefused, &loop,
        [&](ProxyDevice, const QString &url) {
            decided = true;
            refused = true;
            m_refusedUrl = url;
            loop.quit();
        },
        Qt::DirectConnection);

    // Values set before start() survive the plug-in's key declarations.
    factory::getInstance<ConfigMgr>()->setValues(m_settings);
    m_started = factory::getInstance<PluginManager>()->startPlugin(kPluginName);
    if (m_started && !decided) {
        // The start notice is queued: the event loop delivers it.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Later proxy signals must not reach the lambdas, which refer to locals of this call.
    disconnect(created);
    disconnect(refusal);
    if (!m_started)
        return StartOutcome::NotStarted;
    if (refused)
        return StartOutcome::Refused;
    // Any proxyCreated ends the wait, whatever its device, so client() decides between ClientMade
    // and NoClient.
    return client() ? StartOutcome::ClientMade : StartOutcome::NoClient;
}

Proxy *PluginHost::client() const
{
    return factory::getInstance<ProxyManager>()->proxy(PROXY_DEVICE_CRVN).get();
}

bool PluginHost::remakeClient(int timeoutMs)
{
    if (client())
        return true;
    ProxyManager *proxies = factory::getInstance<ProxyManager>();
    QEventLoop loop;
    const auto created = connect(
        proxies, &ProxyManager::proxyCreated, &loop, [&loop] { loop.quit(); }, Qt::DirectConnection);
    proxies->onPluginStart(QString::fromStdString(kPluginName));
    // onPluginStart() may make the client at once, and then no wait is needed.
    if (!client()) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    disconnect(created);
    return client() != nullptr;
}

bool PluginHost::send(const std::string &key, const QJsonObject &members, quint32 seq)
{
    return factory::getInstance<HttpReqHandler>()->dispatch(key, members, seqArgs(seq));
}

bool PluginHost::cancel(quint32 seq)
{
    return factory::getInstance<HttpReqHandler>()->dispatch(kCancelRequestKey, QJsonObject(), seqArgs(seq));
}

PluginHost::Exchange PluginHost::exchange(const std::string &key, const QJsonObject &members, quint32 seq,
                                          int cancelAfterMs, int waitMs)
{
    Exchange outcome;
    // For a request key "K" the records come back under "rspK".
    const QString replyKey = QStringLiteral("rsp") + QString::fromStdString(key);
    QElapsedTimer clock;
    clock.start();

    QEventLoop loop;
    bool answered = false;
    const auto connection = connect(
        this, &PluginHost::response, &loop,
        [&](const QString &responseKey, const NetWorkResponse &record) {
            // Records for other requests also pass through response, so key and sequence number
            // both filter. After the first match, duplicates are ignored.
            if (answered || responseKey != replyKey || record.seq != seq)
                return;
            answered = true;
            outcome.response = record;
            loop.quit();
        },
        Qt::DirectConnection);

    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer cancelTimer;
    cancelTimer.setSingleShot(true);
    // The cancel does not end the loop: the wait goes on for a record until the deadline.
    // cancelSent is the result of dispatching the cancel.
    connect(&cancelTimer, &QTimer::timeout, &loop,
            [this, seq, &outcome] { outcome.cancelSent = cancel(seq); });

    if (!send(key, members, seq)) {
        disconnect(connection);
        outcome.kind = Exchange::Kind::NoHandler;
        outcome.elapsedUs = clock.nsecsElapsed() / 1000;
        return outcome;
    }
    // The record may already have arrived during send(), through the direct connections.
    if (!answered) {
        deadline.start(waitMs);
        if (cancelAfterMs >= 0)
            cancelTimer.start(cancelAfterMs);
        loop.exec();
    }
    disconnect(connection);
    outcome.kind = answered ? Exchange::Kind::Answered : Exchange::Kind::TimedOut;
    outcome.elapsedUs = clock.nsecsElapsed() / 1000;
    return outcome;
}

void PluginHost::onResponse(const QString &replyKey, const NetWorkResponse &record)
{
    // Every record counts, so two records for sequence number 5 give answers(5) == 2, and last(5)
    // is the second one.
    if (m_keepAnswers) {
        m_counts[record.seq] += 1;
        m_last[record.seq] = record;
        ++m_total;
    }
    // Emitted whether or not records are kept.
    emit response(replyKey, record);
}

void PluginHost::clearAnswers()
{
    m_counts.clear();
    m_last.clear();
    m_total = 0;
}

void PluginHost::stop()
{
    if (m_started)
        factory::getInstance<PluginManager>()->stopPlugin(kPluginName);
    m_started = false;
}

void PluginHost::dropClients()
{
    factory::getInstance<ProxyManager>()->clear();
    // Runs the deletions already posted with deleteLater now, rather than on a later event-loop
    // turn that may never come before the application object is destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PluginHost::unload()
{
    stop();
    dropClients();
    // The plug-in object goes last, after its clients.
    factory::getInstance<PluginManager>()->destroyPlugin(kPluginName);
}
