#include "docorvanereq.h"

#include "personalcontactxml.h"

#include "configmgr.h"
#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "httpreqcommon.h"
#include "networkrequest.h"
#include "tavlogger.h"

#include <QJsonValue>

#include <string>

namespace {

std::string crvnKey(ReqEvent event, Operation operation)
{
    return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

// A member's text: a JSON string gives its characters, every other type empty text.
QString textOf(const QJsonObject &request, const QString &member)
{
    return request.value(member).toString();
}

unsigned int seqOf(const QList<QVariant> &args)
{
    return args.value(0).toUInt();
}

void debugLine(const QString &line)
{
    if (logger("")->level() > 6)
        logger("")->debug(line);
}

void errorLine(const QString &line)
{
    if (logger("")->level() > 2)
        logger("")->error(line);
}

} // namespace

const QString DoCorvaneReq::requestCfgPath = QLatin1String(DevicePaths::kRequestConfig);
const QString DoCorvaneReq::requestCfgName = QStringLiteral("DeviceCrvnRequestCfg");
const QString DoCorvaneReq::personalNamespace = QStringLiteral("urn:corvane:ovq:personal");

std::map<std::string, DoCorvaneReq::Handler> DoCorvaneReq::_crvn_httpreq_invoke_map = {
    {crvnKey(REQ_EVENT_CALL_LOG, OPERATION_GET), &DoCorvaneReq::OnMsgCrvnGetCallLogsReq},
    {crvnKey(REQ_EVENT_CALL_LOG, OPERATION_DELETE), &DoCorvaneReq::OnMsgCrvnDelCallLogsReq},
    {crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET), &DoCorvaneReq::OnMsgCrvnGetPersonalReq},
    {crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD), &DoCorvaneReq::OnMsgCrvnAddPersonalReq},
    {crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE), &DoCorvaneReq::OnMsgCrvnDelPersonalReq},
    {crvnKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET), &DoCorvaneReq::OnMsgCrvnGetBussinessReq},
    {crvnKey(REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET), &DoCorvaneReq::OnMsgCrvnGetCommonReq},
    {crvnKey(REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET), &DoCorvaneReq::OnMsgCrvnGetCustomReq},
    {crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY), &DoCorvaneReq::OnMsgCrvnMsgGetInfoReq},
    {crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ), &DoCorvaneReq::OnMsgCrvnMsgReadReq},
    {crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD), &DoCorvaneReq::OnMsgCrvnMsgUnreadReq},
    {crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_GET), &DoCorvaneReq::OnMsgCrvnGetMsgReq},
    {crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE), &DoCorvaneReq::OnMsgCrvnDelMsgReq},
    {"CrvnCancel", &DoCorvaneReq::OnMsgCrvnCancelReq},
    {crvnKey(REQ_EVENT_CALLS, OPERATION_GET), &DoCorvaneReq::OnMsgCrvnGetCallsReq},
    {crvnKey(REQ_EVENT_CALLS, OPERATION_PARK), &DoCorvaneReq::OnMsgCrvnParkCallsReq},
    {crvnKey(REQ_EVENT_CALLS, OPERATION_RETRIEVE), &DoCorvaneReq::OnMsgCrvnRetrieveCallsReq},
};

DoCorvaneReq::DoCorvaneReq() : QObject(nullptr)
{
    HttpReqHandler *handler = factory::getInstance<HttpReqHandler>();
    for (const auto &entry : _crvn_httpreq_invoke_map)
        handler->regist<DoCorvaneReq>(entry.first, this, entry.second);
    connect(this, &DoCorvaneReq::cancelHttpReq, handler, &HttpReqHandler::onCrvnCancel);
    requestHelper = std::make_shared<HttpHelperCommon>(requestCfgPath);
    connect(factory::getInstance<ConfigMgr>(), &ConfigMgr::loadFileRequest, this,
            &DoCorvaneReq::onLoadfileReq);
}

DoCorvaneReq::~DoCorvaneReq()
{
    HttpReqHandler *handler = factory::getInstance<HttpReqHandler>();
    for (const auto &entry : _crvn_httpreq_invoke_map)
        handler->requestTable.erase(entry.first);
    disconnect(this, &DoCorvaneReq::cancelHttpReq, handler, &HttpReqHandler::onCrvnCancel);
    requestHelper.reset();
}

void DoCorvaneReq::onLoadfileReq(const QStringList &fileTypeList)
{
    if (fileTypeList.contains(requestCfgName) && requestHelper)
        requestHelper->load(QString());
}

HttpMessage DoCorvaneReq::OnMsgCrvnCancelReq(const QJsonObject &, const QList<QVariant> &args)
{
    const unsigned int seq = seqOf(args);
    debugLine(QStringLiteral("OnMsgCrvnCancelReq for seq:%1").arg(seq));
    emit cancelHttpReq(seq);
    return HttpMessage();
}

HttpMessage DoCorvaneReq::OnMsgCrvnGeneralReq(unsigned int seq, const std::string &name,
                                              const std::string &key, const QJsonObject &request,
                                              const QList<QVariant> &)
{
    const QString accountMember = QStringLiteral("accountIndex");
    if (!request.contains(accountMember)) {
        errorLine(QStringLiteral("OnMsgCrvnGeneralReq: no accountIndex is set"));
        return HttpMessage();
    }
    const QString accountText = textOf(request, accountMember);
    bool converted = false;
    unsigned int accountIndex = accountText.toUInt(&converted, 10);
    if (!converted)
        accountIndex = 0;

    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    const QString user =
        config->get<QString>("Account" + std::to_string(accountIndex) + "OvqUser", QString());
    if (user.isEmpty()) {
        errorLine(QStringLiteral("OnMsgCrvnGeneralReq: accountIndex is incorrect:%1").arg(accountText));
        return HttpMessage();
    }

    QJsonObject completed = request;
    completed.insert(QStringLiteral("version"), config->get<QString>("PrivacyCvOvqServerVersion", QString()));
    completed.insert(QStringLiteral("userid"), user);

    QString username;
    QString password;
    if (request.contains(QStringLiteral("username")) && request.contains(QStringLiteral("password"))) {
        username = textOf(request, QStringLiteral("username"));
        password = textOf(request, QStringLiteral("password"));
    }

    const DoHttpReqCommon common(QString::fromStdString(name), QString::fromStdString(key), requestHelper);
    HttpMessage msg;
    msg.seq = seq;
    msg.hash = common.key();
    msg.op = common.getOp(completed);
    msg.url = common.getUrl(completed);
    msg.query = common.getQuery(completed);
    msg.body = QString();
    msg.parts.clear();
    msg.partType = 2;
    msg.header = common.getHeader(completed);
    msg.valid = true;
    msg.accountIndex = accountIndex;
    msg.username = username;
    msg.password = password;
    return msg;
}

HttpMessage DoCorvaneReq::simpleRequest(const char *handler, const std::string &name, const std::string &key,
                                        const QJsonObject &request, const QList<QVariant> &args)
{
    // The handler's name becomes text only when the line is written.
    if (logger("")->level() > 6)
        logger("")->debug(QString::fromLatin1(handler));
    return OnMsgCrvnGeneralReq(seqOf(args), name, key, request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnGetCallLogsReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnGetCallLogsReq", "getCallLogs", crvnKey(REQ_EVENT_CALL_LOG, OPERATION_GET),
                         request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnDelCallLogsReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnDelCallLogsReq", "deleteCallLogs",
                         crvnKey(REQ_EVENT_CALL_LOG, OPERATION_DELETE), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnGetPersonalReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnGetPersonalReq", "getPersonalContacts",
                         crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnAddPersonalReq(const QJsonObject &request, const QList<QVariant> &args)
{
    HttpMessage msg = simpleRequest("OnMsgCrvnAddPersonalReq", "addPersonalContact",
                                    crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD), request, args);
    // A deployment may name its server's schema; an empty setting keeps ours.
    QString xmlNamespace =
        factory::getInstance<ConfigMgr>()->get<QString>("CvOvqPersonalNamespace", personalNamespace);
    if (xmlNamespace.isEmpty())
        xmlNamespace = personalNamespace;
    msg.body = personalContactXml(request, xmlNamespace);
    msg.parts.clear();
    return msg;
}

HttpMessage DoCorvaneReq::OnMsgCrvnDelPersonalReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnDelPersonalReq", "delPersonalContacts",
                         crvnKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnGetBussinessReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnGetBussinessReq", "getBussinessContacts",
                         crvnKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnGetCommonReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnGetCommonReq", "getCommonContacts",
                         crvnKey(REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnGetCustomReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnGetCustomReq", "getCustomContact",
                         crvnKey(REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnMsgGetInfoReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnMsgGetInfoReq", "getMesssageSum",
                         crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY), request, args);
}

// Marking: "id" present (whatever its value) marks one message, absent all of them;
// both go under the same key, so their replies share one response entry.
HttpMessage DoCorvaneReq::OnMsgCrvnMsgReadReq(const QJsonObject &request, const QList<QVariant> &args)
{
    const std::string name = request.contains(QStringLiteral("id")) ? "markAsRead" : "markAllAsRead";
    return simpleRequest("OnMsgCrvnMsgReadReq", name, crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ),
                         request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnMsgUnreadReq(const QJsonObject &request, const QList<QVariant> &args)
{
    const std::string name = request.contains(QStringLiteral("id")) ? "markAsUnread" : "markAllAsUnread";
    return simpleRequest("OnMsgCrvnMsgUnreadReq", name,
                         crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnGetMsgReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnGetMsgReq", "getMesssageList",
                         crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_GET), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnDelMsgReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnDelMsgReq", "messageDelete",
                         crvnKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE), request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnGetCallsReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnGetCallsReq", "getCalls", crvnKey(REQ_EVENT_CALLS, OPERATION_GET), request,
                         args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnParkCallsReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnParkCallsReq", "getParkCalls", crvnKey(REQ_EVENT_CALLS, OPERATION_PARK),
                         request, args);
}

HttpMessage DoCorvaneReq::OnMsgCrvnRetrieveCallsReq(const QJsonObject &request, const QList<QVariant> &args)
{
    return simpleRequest("OnMsgCrvnRetrieveCallsReq", "getRetrieveCalls",
                         crvnKey(REQ_EVENT_CALLS, OPERATION_RETRIEVE), request, args);
}
