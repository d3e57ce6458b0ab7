#pragma once

#include "networkresponse.h"

#include <QList>
#include <QObject>
#include <QVariant>

#include <functional>
#include <map>
#include <string>

// Turns the transport's reply messages into response records. One instance per process
// (factory::getInstance); it enters its reply keys into HttpRspHandler while it lives.
class DoCorvaneRsp : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<NetWorkResponse(DoCorvaneRsp *, const QList<QVariant> &)>;

    DoCorvaneRsp();
    ~DoCorvaneRsp() override;

    // Reply key ("rsp" + request key) -> handler; filled when the library is loaded.
    static std::map<std::string, Handler> _crvn_httprsp_invoke_map;

    // (seq, status, body) -> response record; the body is passed on as it came.
    NetWorkResponse OnMsgCrvnGeneralRsp(const QList<QVariant> &args);
};
