// An example host: loads the CorVane plug-in, starts it, sends one request (the calls of
// account 1), prints the response record and unloads the plug-in. doc/embedding.md walks
// through it step by step.
//
// Usage: corvane-embed-host PLUGIN ADDRESS PORT USER PASSWORD

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "networkresponse.h"
#include "pluginmanager.h"
#include "proxymanager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

namespace {

const std::string kPluginName = "CorVane";
const quint32 kSeq = 1;

void fail(const QString &message)
{
    std::fprintf(stderr, "corvane-embed-host: %s\n", message.toLocal8Bit().constData());
}

// Runs the event loop until `quit` is called on it or `timeoutMs` pass.
void runLoop(QEventLoop *loop, int timeoutMs)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop->exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        fail(QStringLiteral("usage: corvane-embed-host PLUGIN ADDRESS PORT USER PASSWORD"));
        return 2;
    }
    qRegisterMetaType<ProxyDevice>("ProxyDevice");
    qRegisterMetaType<ProxyType>("ProxyType");
    DevicePaths::setFallbackRoot(QStringLiteral(CORVANE_DEVICE_TREE));

    // 1. Load: the library registers its plug-in factory under "CorVane" while it loads.
    PluginManager *plugins = factory::getInstance<PluginManager>();
    QString error;
    if (!plugins->loadLibrary(args.at(1), &error) || !plugins->hasFactory(kPluginName)) {
        fail(error.isEmpty() ? QStringLiteral("no plug-in \"CorVane\" in %1").arg(args.at(1)) : error);
        return 1;
    }

    // 2. Settings: the host's configuration store; the plug-in reads it at the moment of use.
    factory::getInstance<ConfigMgr>()->setValues({
        {QStringLiteral("PlatformMode"), QStringLiteral("2")},
        {QStringLiteral("CvOvqEnable"), QStringLiteral("1")},
        {QStringLiteral("CvOvqServerAddress"), args.at(2)},
        {QStringLiteral("CvOvqServerPort"), args.at(3)},
        {QStringLiteral("CvOvqServerType"), QStringLiteral("0")},       // 0: HTTP, 1: HTTPS
        {QStringLiteral("Account1OvqAuthMethod"), QStringLiteral("1")}, // 1: Basic
        {QStringLiteral("Account1OvqUser"), args.at(4)},
        {QStringLiteral("Account1OvqPwd"), args.at(5)},
    });

    // 3. Start: the plug-in declares its keys and queues its start notice; the proxy
    //    manager makes the client when the event loop delivers it.
    ProxyManager *proxies = factory::getInstance<ProxyManager>();
    QEventLoop started;
    QObject::connect(proxies, &ProxyManager::proxyCreated, &started, &QEventLoop::quit);
    QObject::connect(proxies, &ProxyManager::proxyRefused, &started, &QEventLoop::quit);
    if (!plugins->startPlugin(kPluginName)) {
        fail(QStringLiteral("the plug-in did not start"));
        return 1;
    }
    runLoop(&started, 10000);
    if (!proxies->proxy(PROXY_DEVICE_CRVN)) {
        fail(QStringLiteral("no client for the server (check the address and port)"));
        return 1;
    }

    // 4. Send: a request message under the operation's key, with the request object and
    //    the sequence number as the first argument. Exactly one response record comes back
    //    under "rsp" + key; "CrvnCancel" with the same sequence number would cancel it.
    const std::string key = NetWorkRequest::genHash(SERVER_TYPE_CRVN, REQ_EVENT_CALLS, OPERATION_GET);
    bool answered = false;
    NetWorkResponse answer;
    QEventLoop answering;
    QObject::connect(
        factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response, &answering,
        [&](const QString &replyKey, const NetWorkResponse &record) {
            if (replyKey == QStringLiteral("rsp") + QString::fromStdString(key) && record.seq == kSeq) {
                answered = true;
                answer = record;
                answering.quit();
            }
        },
        Qt::DirectConnection);
    const QJsonObject request{{QStringLiteral("accountIndex"), QStringLiteral("1")}};
    if (!factory::getInstance<HttpReqHandler>()->dispatch(key, request, {QVariant::fromValue(kSeq)})) {
        fail(QStringLiteral("nobody serves the request key"));
        return 1;
    }
    if (!answered)
        runLoop(&answering, 30000);
    if (!answered) {
        fail(QStringLiteral("no answer within 30 s"));
        return 1;
    }
    std::printf("code %d\n%s\n", answer.code, answer.body.toUtf8().constData());

    // 5. Stop and unload: stop withdraws the plug-in's keys; the clients (and their network
    //    access managers) go before the application object does.
    plugins->stopPlugin(kPluginName);
    proxies->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    plugins->destroyPlugin(kPluginName);
    return answer.code == 200 ? 0 : 1;
}
