#include "docorvanersp.h"

#include "request/crvnoperations.h"

#include "factory.h"
#include "httphandler.h"
#include "networkrequest.h"
#include "tavlogger.h"

namespace {

// "rsp" + the request key, for every operation of the table; the cancel sends nothing and
// so gets no reply.
std::map<std::string, DoCorvaneRsp::Handler> replyTable()
{
    std::map<std::string, DoCorvaneRsp::Handler> table;
    for (const CrvnOperation &operation : kCrvnOperations)
        table.emplace("rsp" + NetWorkRequest::genHash(SERVER_TYPE_CRVN, operation.event, operation.operation),
                      &DoCorvaneRsp::OnMsgCrvnGeneralRsp);
    return table;
}

} // namespace

std::map<std::string, DoCorvaneRsp::Handler> DoCorvaneRsp::_crvn_httprsp_invoke_map = replyTable();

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
    if (logger("")->debugOn())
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
