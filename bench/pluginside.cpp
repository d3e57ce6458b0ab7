#include "pluginside.h"

#include "eventspin.h"

#include "client/corvaneclient.h"
#include "configmgr.h"
#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "pluginmanager.h"
#include "proxymanager.h"

#include <QCoreApplication>

namespace {

const std::string kPluginName = "CorVane";

} // namespace

bool PluginHost::start(const QString &libraryPath, const Settings &settings, QString *error)
{
    PluginManager *plugins = factory::getInstance<PluginManager>();
    if (!plugins->loadLibrary(libraryPath, error))
        return false;
    if (!plugins->hasFactory(kPluginName)) {
        *error = QStringLiteral("%1 registered no plug-in \"CorVane\"").arg(libraryPath);
        return false;
    }
    // Values set before start() survive the plug-in's key declarations.
    factory::getInstance<ConfigMgr>()->setValues({
        {QStringLiteral("CvOvqServerAddress"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("CvOvqServerPort"), QString::number(settings.port)},
        {QStringLiteral("CvOvqServerType"), QStringLiteral("0")},
        {QStringLiteral("PlatformMode"), QStringLiteral("2")},
        {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqUser"), settings.user},
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")},
        {QStringLiteral("Account1OvqPwd"), settings.password},
        {QStringLiteral("PrivacyNetworkExpiredTime"), QString::number(settings.expirySeconds)},
    });
    if (!plugins->startPlugin(kPluginName)) {
        *error = QStringLiteral("the plug-in manager could not start \"CorVane\"");
        return false;
    }
    m_started = true;
    return makeClient(error);
}

void PluginHost::stop()
{
    if (m_started)
        factory::getInstance<PluginManager>()->stopPlugin(kPluginName);
    m_started = false;
    factory::getInstance<ProxyManager>()->clear();
}

CorvaneClient *PluginHost::client() const
{
    const std::shared_ptr<Proxy> proxy = factory::getInstance<ProxyManager>()->proxy(PROXY_DEVICE_CRVN);
    // The client's type information lives in the plug-in library, which this program
    // does not link; its meta-object names it all the same.
    if (!proxy || qstrcmp(proxy->metaObject()->className(), "CorvaneClient") != 0)
        return nullptr;
    return static_cast<CorvaneClient *>(proxy.get());
}

void PluginHost::dropClient()
{
    factory::getInstance<ProxyManager>()->clear();
}

bool PluginHost::makeClient(QString *error)
{
    ProxyManager *proxies = factory::getInstance<ProxyManager>();
    if (!client()) {
        // The start notice is queued: let the loop deliver it, or (after dropClient)
        // ask the proxy manager again, as the host does on a new start notice.
        EventSpin::settle(0);
        if (!client())
            proxies->onPluginStart(QString::fromStdString(kPluginName));
    }
    if (!EventSpin::until([this] { return client() != nullptr; }, 5000)) {
        *error = QStringLiteral("the proxy manager made no client for the plug-in (server URL \"%1\")")
                     .arg(QStringLiteral("127.0.0.1"));
        return false;
    }
    return true;
}

std::string PluginSide::callLogsKey()
{
    return NetWorkRequest::genHash(SERVER_TYPE_CRVN, REQ_EVENT_CALL_LOG, OPERATION_GET);
}

QJsonObject PluginSide::callLogsRequest()
{
    return QJsonObject{{QStringLiteral("accountIndex"), QStringLiteral("1")}};
}

PluginSide::PluginSide(const PluginHost &host) : PluginSide(host, callLogsKey(), callLogsRequest()) {}

PluginSide::PluginSide(const PluginHost &host, const std::string &key, const QJsonObject &request)
    : m_host(host), m_key(key), m_replyKey(QString::fromStdString("rsp" + m_key)), m_request(request)
{
    m_responses = QObject::connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response,
                                   [this](const QString &key, const NetWorkResponse &response) {
                                       if (key == m_replyKey)
                                           finish(response.seq, response.code, response.body.size());
                                   });
}

PluginSide::~PluginSide()
{
    QObject::disconnect(m_responses);
}

void PluginSide::issue(quint32 seq)
{
    factory::getInstance<HttpReqHandler>()->dispatch(m_key, m_request, {seq});
}

void PluginSide::cancel(quint32 seq)
{
    factory::getInstance<HttpReqHandler>()->dispatch("CrvnCancel", QJsonObject(), {seq});
}

std::size_t PluginSide::pending() const
{
    const CorvaneClient *client = m_host.client();
    return client ? client->inFlight().size() : 0;
}
