#include "docorvanersp.h"

#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "tavlogger.h"

namespace {

std::string replyKey(ReqEvent event, Operation operation)
{
    return "rsp" + NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

} // namespace

// Every request kind except the cancel, which sends nothing and so gets no reply.
std::map<std::string, DoCorvaneRsp::Handler> DoCorvaneRsp::_crvn_httprsp_invoke_map = {
    {replyKey(REQ_EVENT_CALL_LOG, OPERATION_GET), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_CALL_LOG, OPERATION_DELETE), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_GET), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_ADD), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_PERSONAL_DIRECTORY, OPERATION_DELETE), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_ENTERPRISE_DIRECTORY, OPERATION_GET), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_GROUP_COMMON_DIRECTORY, OPERATION_GET), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_CUSTOM_DIRECTORY, OPERATION_GET), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_SUMMARY), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_READ), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_MARK_UNREAD), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_GET), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_VOICE_MESSAGE, OPERATION_DELETE), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_CALLS, OPERATION_GET), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_CALLS, OPERATION_PARK), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
    {replyKey(REQ_EVENT_CALLS, OPERATION_RETRIEVE), &DoCorvaneRsp::OnMsgCrvnGeneralRsp},
};

DoCorvaneRsp::DoCorvaneRsp() : QObject(nullptr)
{
    auto &table = factory::getInstance<HttpRspHandler>()->responseTable;
    for (const auto &entry : _crvn_httprsp_invoke_map) {
        const Handler handler = entry.second;
        table.emplace(entry.first,
                      [this, handler](const QList<QVariant> &args) { return handler(this, args); });
    }
}

DoCorvaneRsp::~DoCorvaneRsp()
{
    auto &table = factory::getInstance<HttpRspHandler>()->responseTable;
    for (const auto &entry : _crvn_httprsp_invoke_map)
        table.erase(entry.first);
}

NetWorkResponse DoCorvaneRsp::OnMsgCrvnGeneralRsp(const QList<QVariant> &args)
{
    if (logger("")->level() > 6)
        logger("")->debug(QStringLiteral("OnMsgCrvnGeneralRsp"));
    // A missing element reads as 0 or empty text, like one that does not convert.
    NetWorkResponse response;
    response.seq = args.value(0).toUInt();
    response.code = args.value(1).toInt();
    response.body = args.value(2).toString();
    response.kind = 2;
    response.valid = true;
    return response;
}
