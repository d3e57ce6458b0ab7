/*
 * Drives the plug-in through the host singletons that factory returns. PluginManager loads, starts
 * and stops the plug-in, ProxyManager owns the client it makes, HttpReqHandler dispatches request
 * messages, and the HttpRspHandler response signal feeds per-sequence counters. Values given to
 * set() go into the config scope and are also kept, so start() can write them again after the
 * plug-in has started. Every wait pumps the Qt event loop instead of blocking. LoopWatch measures
 * the longest stretch between its 10 ms ticks while that loop runs.
 */
#include "pluginhost.h"

#include "factory.h"
#include "httphandler.h"
#include "pluginmanager.h"
#include "proxymanager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSignalSpy>

namespace corvanereliability {

namespace {

// The name given to both startPlugin and stopPlugin; the two must match.
const std::string kPlugin = "CorVane";

} // namespace

std::string requestKey(ReqEvent event, Operation operation)
{
    // Combines the server type SERVER_TYPE_CRVN with the event and operation through genHash;
    // send() dispatches by this key.
    return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

// Keys repeat: mark read and mark unread each appear twice, once with an id member (one message)
// and once with no members (all messages). A map keyed by request key would therefore lose cases;
// tell cases apart by label.
QList<OperationCase> operations()
{
    const QJsonObject none;
    const QJsonObject named{{QStringLiteral("name"), QStringLiteral("Bo")}};
    const QJsonObject one{{QStringLiteral("id"), QStringLiteral("m1")}};
    const QJsonObject contact{{QStringLiteral("name"), QStringLiteral("Bo")},
                              {QStringLiteral("number"), QStringLiteral("100")}};
    const QJsonObject logs{{QStringLiteral("type"), QStringLiteral("missed")},
                           {QStringLiteral("id"), QStringLiteral("7")}};
    return {
        {requestKey(REQ_EVENT_CALL_LOG, OPERATION_GET), QStringLiteral("call logs: get"), logs},
        {requestKey(REQ_EVENT_CALL_LOG, OPERATION_DELETE), QStringLiteral("call logs: delete"), logs},
        {requestKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET), QStringLiteral("personal: get"), named},
        {requestKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD), QStringLiteral("personal: add"), contact},
        {requestKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE), QStringLiteral("personal: delete"),
         contact},
        {requestKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET), QStringLiteral("enterprise: get"), named},
        {requestKey(REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET), QStringLiteral("group common: get"),
         named},
        {requestKey(REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET), QStringLiteral("custom: get"), named},
        {requestKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY), QStringLiteral("voice messages: summary"),
         none},
        {requestKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ),
         QStringLiteral("voice messages: mark one read"), one},
        {requestKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ),
         QStringLiteral("voice messages: mark all read"), none},
        {requestKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD),
         QStringLiteral("voice messages: mark one unread"), one},
        {requestKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD),
         QStringLiteral("voice messages: mark all unread"), none},
        {requestKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_GET), QStringLiteral("voice messages: list"), none},
        {requestKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE), QStringLiteral("voice messages: delete"),
         one},
        {requestKey(REQ_EVENT_CALLS, OPERATION_GET), QStringLiteral("calls: list"), none},
        {requestKey(REQ_EVENT_CALLS, OPERATION_PARK), QStringLiteral("calls: park"), one},
        {requestKey(REQ_EVENT_CALLS, OPERATION_RETRIEVE), QStringLiteral("calls: retrieve"), one},
    };
}

PluginHost::PluginHost()
{
    // Lets ProxyDevice and ProxyType values travel in queued signals and QVariant.
    qRegisterMetaType<ProxyDevice>("ProxyDevice");
    qRegisterMetaType<ProxyType>("ProxyType");
    // With this as the context object, the connection ends when the host is destroyed. Every
    // response record counts: two records for seq 5 give m_counts[5] == 2 and m_total == 2, and
    // m_last keeps only the second.
    connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response, this,
            [this](const QString &, const NetWorkResponse &response) {
                m_counts[response.seq] += 1;
                m_last[response.seq] = response;
                ++m_total;
            });
}

PluginHost::~PluginHost()
{
    // Makes sure the plug-in is not left running once the host is gone.
    stop();
}

QMap<QString, QString> PluginHost::serverSettings(quint16 port, const QMap<QString, QString> &extra)
{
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
    // Inserted after the defaults, so a key in extra replaces the default; for example
    // {"CvOvqServerPort", "0"} replaces the given port.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        settings.insert(it.key(), it.value());
    return settings;
}

bool PluginHost::load(QString *error)
{
    return factory::getInstance<PluginManager>()->loadLibrary(QStringLiteral(CORVANE_PLUGIN_PATH), error);
}

void PluginHost::set(const QMap<QString, QString> &values)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Applies the value now and remembers it for every later start().
        m_config.set(it.key(), it.value());
        m_settings.insert(it.key(), it.value());
    }
}

Proxy *PluginHost::start()
{
    ProxyManager *proxies = factory::getInstance<ProxyManager>();
    // Both spies exist before startPlugin, so a signal emitted during or right after the start is
    // not missed.
    QSignalSpy created(proxies, &ProxyManager::proxyCreated);
    QSignalSpy refused(proxies, &ProxyManager::proxyRefused);
    if (!factory::getInstance<PluginManager>()->startPlugin(kPlugin))
        return nullptr;
    // start() has declared its keys; the client is made later, from the event loop.
    set(m_settings);
    // Waits up to 10 s for a created or refused proxy, pumping events in 20 ms slices. On time-out
    // it still returns client(), which may be null.
    QDeadlineTimer deadline(10000);
    while (created.isEmpty() && refused.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return client();
}

void PluginHost::stop()
{
    factory::getInstance<PluginManager>()->stopPlugin(kPlugin);
    // Dropping the proxies only schedules their deletion; sendPostedEvents runs the pending
    // deleteLater deletions now, and processEvents handles anything they posted.
    factory::getInstance<ProxyManager>()->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

Proxy *PluginHost::client() const
{
    // A raw pointer to an object ProxyManager owns; it should not be kept across stop(), which
    // clears the proxies.
    return factory::getInstance<ProxyManager>()->proxy(PROXY_DEVICE_CRVN).get();
}

bool PluginHost::send(const std::string &key, const QJsonObject &members, quint32 seq)
{
    // The sequence number is the only extra argument; the tests match answers to requests through
    // response.seq.
    return factory::getInstance<HttpReqHandler>()->dispatch(key, members, {QVariant(seq)});
}

bool PluginHost::cancel(quint32 seq)
{
    // Cancels by sequence number, using the fixed key "CrvnCancel" with empty members.
    return factory::getInstance<HttpReqHandler>()->dispatch("CrvnCancel", QJsonObject(), {QVariant(seq)});
}

void PluginHost::clearAnswers()
{
    // Resets the answer records only; settings stay as they are.
    m_counts.clear();
    m_last.clear();
    m_total = 0;
}

LoopWatch::LoopWatch()
{
    // A 10 ms precise timer, so any gap well above 10 ms shows the event loop was blocked.
    m_timer.setInterval(10);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LoopWatch::tick);
}

void LoopWatch::restart()
{
    // The clock starts with m_last at 0, so the first gap is measured from restart(). The timer
    // starts last.
    m_clock.start();
    m_last = 0;
    m_maxGap = 0;
    m_ticks = 0;
    m_timer.start();
}

void LoopWatch::tick()
{
    const qint64 now = m_clock.elapsed();
    // Ticks at 10, 20 and 95 ms give a largest gap of 75.
    m_maxGap = qMax(m_maxGap, now - m_last);
    m_last = now;
    ++m_ticks;
}

void runFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents,
                                        int(qMax<qint64>(1, deadline.remainingTime())));
}

} // namespace corvanereliability
