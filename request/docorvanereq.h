#pragma once

#include "crvnoperations.h"
#include "httpmessage.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <string>

class HttpHelperCommon;

// Translates the plug-in's request messages into HttpMessage records. One instance per
// process (factory::getInstance); it registers its keys with HttpReqHandler while it lives.
class DoCorvaneReq : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<HttpMessage(DoCorvaneReq *, const QJsonObject &, const QList<QVariant> &)>;

    DoCorvaneReq();
    ~DoCorvaneReq() override;

    // Request key -> handler; filled when the library is loaded.
    static std::map<std::string, Handler> _crvn_httpreq_invoke_map;

    // The request-configuration file, as a device path.
    static const QString requestCfgPath;
    // The reload name of that file in ConfigMgr::loadFileRequest.
    static const QString requestCfgName;
    // "xmlns" of the add-personal-contact body, unless the host sets
    // "CvOvqPersonalNamespace" (read at every request, not declared by the plug-in).
    static const QString personalNamespace;

    HttpMessage OnMsgCrvnGeneralReq(unsigned int seq, const std::string &name, const std::string &key,
                                    const QJsonObject &request, const QList<QVariant> &args);

    HttpMessage OnMsgCrvnCancelReq(const QJsonObject &request, const QList<QVariant> &args);

    // One handler per operation, named in request/crvnoperations.h.
#define CRVN_DECLARE_HANDLER(handler, ...)                                                                   \
    HttpMessage handler(const QJsonObject &request, const QList<QVariant> &args);
    CRVN_OPERATIONS(CRVN_DECLARE_HANDLER)
#undef CRVN_DECLARE_HANDLER

signals:
    void cancelHttpReq(unsigned int);

public slots:
    void onLoadfileReq(const QStringList &fileTypeList);

private:
    // Every operation's handler: debug line, seq from the arguments, the entry the request
    // uses, the general builder, then the body the operation carries.
    HttpMessage operationRequest(const CrvnOperation &operation, const QJsonObject &request,
                                 const QList<QVariant> &args);

    std::shared_ptr<HttpHelperCommon> requestHelper;
};
