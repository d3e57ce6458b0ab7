/*
 * Starts the CorVane plug-in through PluginHost with settings that point it at the loopback
 * server, and wraps the host as a RequestSide. PluginSide sends one fixed request key and request
 * body for every sequence number. It listens directly on the host's response signal and picks out
 * the replies whose key is "rsp" followed by the request key. The one-argument constructor uses
 * the get-call-logs operation with account index 1.
 */
#include "pluginside.h"

#include "operations.h"
#include "pluginhost.h"

QMap<QString, QString> BenchPluginSettings::values() const
{
    return {
        {QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("CvOvqServerPort"), QString::number(port)},
        {QStringLiteral("CvOvqServerType"), QStringLiteral("0")},
        {QStringLiteral("PlatformMode"), QStringLiteral("2")},
        {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqUser"), user},
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqPwd"), password},
        {QStringLiteral("PrivacyNetworkExpiredTime"), QString::number(expirySeconds)},
    };
}

bool startBenchPlugin(PluginHost &host, const QString &libraryPath, const BenchPluginSettings &settings,
                      QString *error)
{
    if (!PluginHost::load(libraryPath, error))
        return false;
    // Every measure's answers are counted by its side; the host keeps none of them.
    host.setKeepAnswers(false);
    // The settings are applied before start so the plug-in starts with them.
    host.applySettings(settings.values());
    switch (host.start()) {
    case PluginHost::StartOutcome::ClientMade:
        return true;
    case PluginHost::StartOutcome::NotStarted:
        *error = QStringLiteral("the plug-in manager could not start \"CorVane\"");
        return false;
    case PluginHost::StartOutcome::Refused:
    // Refused and NoClient fall through to the shared error message below.
    case PluginHost::StartOutcome::NoClient:
        break;
    }
    *error = QStringLiteral("the proxy manager made no client for the plug-in (server URL \"%1\")")
                 .arg(QStringLiteral("127.0.0.1"));
    return false;
}

std::string PluginSide::callLogsKey()
{
    return findOperation(QStringLiteral("get-call-logs"))->requestKey();
}

QJsonObject PluginSide::callLogsRequest()
{
    return QJsonObject{{QStringLiteral("accountIndex"), QStringLiteral("1")}};
}

PluginSide::PluginSide(PluginHost &host) : PluginSide(host, callLogsKey(), callLogsRequest()) {}

PluginSide::PluginSide(PluginHost &host, const std::string &key, const QJsonObject &request)
    : m_host(host), m_key(key), m_replyKey(QString::fromStdString("rsp" + m_key)), m_request(request)
{
    m_responses = QObject::connect(
        &m_host, &PluginHost::response, &m_host,
        [this](const QString &replyKey, const NetWorkResponse &response) {
            if (replyKey != m_replyKey)
                return;
            // The sequence number leaves m_unanswered before finish reports it.
            m_unanswered.erase(response.seq);
            finish(response.seq, response.code, response.body.size());
        },
        Qt::DirectConnection);
}

PluginSide::~PluginSide()
{
    // Disconnecting stops the lambda, which captures this, from running after destruction.
    QObject::disconnect(m_responses);
}

void PluginSide::issue(quint32 seq)
{
    m_unanswered.insert(seq);
    m_host.send(m_key, m_request, seq);
}

void PluginSide::cancel(quint32 seq)
{
    // The sequence number stays in m_unanswered until the host delivers a response for it.
    m_host.cancel(seq);
}
