// Reply routing: reply messages (target, argument list) through MsgFactory::sendMsg
// and HttpRspHandler::onReplyMessage into DoCorvaneRsp.
//
// Input: a JSON array [target, args, type].
//   target  a number picks one of the 16 reply keys; a string is used as it is
//   args    the argument list (see corvanefuzz::argFromJson)
//   type    optional message type
//
// Checked: a reply with three or more arguments under a registered key gives exactly
// one response record carrying the converted values; anything else gives none.

#include "fuzzsupport.h"

#include "factory.h"
#include "httphandler.h"
#include "msgfactory.h"

#include "response/docorvanersp.h"

#include <string>
#include <vector>

namespace {

struct State
{
    std::vector<std::string> keys;
    QList<NetWorkResponse> responses;
};

State &state()
{
    static State s;
    return s;
}

void checkResponses(const std::string &target, const QList<QVariant> &args, bool routed, const char *road)
{
    const bool registered = factory::getInstance<HttpRspHandler>()->responseTable.count(target) != 0;
    const bool expected = routed && registered && args.size() >= 3;
    const QList<NetWorkResponse> responses = state().responses;
    const QString detail = QStringLiteral("%1 to %2 with %3 arguments: %4 responses")
                               .arg(QLatin1String(road), QString::fromStdString(target))
                               .arg(args.size())
                               .arg(responses.size());
    FUZZ_CHECK(responses.size() == (expected ? 1 : 0), detail);
    if (!expected)
        return;
    const NetWorkResponse &rsp = responses.first();
    FUZZ_CHECK(rsp.seq == args[0].toUInt(), detail);
    FUZZ_CHECK(rsp.code == args[1].toInt(), detail);
    FUZZ_CHECK(rsp.body == args[2].toString(), detail);
    FUZZ_CHECK(rsp.kind == 2 && rsp.valid, detail);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    corvanefuzz::init();
    factory::getInstance<DoCorvaneRsp>();
    for (const auto &entry : DoCorvaneRsp::_crvn_httprsp_invoke_map)
        state().keys.push_back(entry.first);
    QObject::connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response,
                     [](const QString &, const NetWorkResponse &rsp) { state().responses.append(rsp); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonValue input = corvanefuzz::parseJson(data, size);
    if (!input.isArray())
        return -1;
    const QJsonArray array = input.toArray();
    State &s = state();
    const QJsonValue targetValue = array.at(0);
    const std::string target = targetValue.isString()
                                   ? targetValue.toString().toStdString()
                                   : s.keys[corvanefuzz::toUInt32(targetValue, 0) % s.keys.size()];
    const QList<QVariant> args = corvanefuzz::argsFromJson(array.at(1).toArray());
    const auto type = static_cast<MsgType>(array.at(2).toInt(MSG_TYPE_REPLY));

    s.responses.clear();
    factory::getInstance<HttpRspHandler>()->onReplyMessage(target, args);
    checkResponses(target, args, true, "onReplyMessage");

    s.responses.clear();
    MsgFactory::sendMsg(MsgObj(type, target, args, -1), std::string());
    FUZZ_CHECK(s.responses.isEmpty(), QStringLiteral("sendMsg answered before the event loop ran"));
    corvanefuzz::drainEvents();
    checkResponses(target, args, target.rfind("rsp", 0) == 0, "sendMsg");
    return 0;
}
