/*
 * Turns request messages into HttpMessage records for the CorVane server. A static map, built from
 * the operations table plus a cancel key, links each request key to its handler. The constructor
 * registers every entry with the HttpReqHandler singleton, and the destructor erases them. Each
 * generated handler goes through operationRequest, which picks the configuration entry by whether
 * "id" is present, fills the record in OnMsgCrvnGeneralReq and adds a body where the row asks for
 * one. Cancel requests reach the request handler as a signal.
 */
#include "docorvanereq.h"

#include "personalcontactxml.h"

#include "plugin/settingskeys.h"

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
    // Keys have genHash's "srv…ev…op…" form, which the cancel key "CrvnCancel" does not share, so
    // the two cannot collide.
    return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation);
}

// A member's text: a JSON string gives its characters, every other type empty text.
QString textOf(const QJsonObject &request, const QString &member)
{
    return request.value(member).toString();
}

unsigned int seqOf(const QList<QVariant> &args)
{
    // The sequence number is the first argument; a missing or non-numeric one gives 0.
    return args.value(0).toUInt();
}

void debugLine(const QString &line)
{
    if (logger("")->debugOn())
        logger("")->debug(line);
}

void errorLine(const QString &line)
{
    if (logger("")->errorsOn())
        logger("")->error(line);
}

} // namespace

const QString DoCorvaneReq::requestCfgPath = QLatin1String(DevicePaths::kRequestConfig);
const QString DoCorvaneReq::requestCfgName = QStringLiteral("DeviceCrvnRequestCfg");
const QString DoCorvaneReq::personalNamespace = QStringLiteral("urn:corvane:ovq:personal");

std::map<std::string, DoCorvaneReq::Handler> DoCorvaneReq::_crvn_httpreq_invoke_map = {
#define CRVN_REQUEST_ENTRY(handler, event, operation, ...)                                                   \
    {crvnKey(event, operation), &DoCorvaneReq::handler},
    CRVN_OPERATIONS(CRVN_REQUEST_ENTRY)
#undef CRVN_REQUEST_ENTRY
        {kCrvnCancelKey, &DoCorvaneReq::OnMsgCrvnCancelReq},
};

DoCorvaneReq::DoCorvaneReq() : QObject(nullptr)
{
    HttpReqHandler *handler = factory::getInstance<HttpReqHandler>();
    // Every map key, cancel included, is registered with this object as its receiver.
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
    // Only a reload that names the request configuration reloads it, and only while the helper
    // exists.
    if (fileTypeList.contains(requestCfgName) && requestHelper)
        requestHelper->load(QString());
}

HttpMessage DoCorvaneReq::OnMsgCrvnCancelReq(const QJsonObject &, const QList<QVariant> &args)
{
    const unsigned int seq = seqOf(args);
    debugLine(QStringLiteral("OnMsgCrvnCancelReq for seq:%1").arg(seq));
    // The returned record is default-constructed; the cancel itself travels by the signal.
    emit cancelHttpReq(seq);
    return HttpMessage();
}

HttpMessage DoCorvaneReq::OnMsgCrvnGeneralReq(unsigned int seq, const std::string &name,
                                              const std::string &key, const QJsonObject &request,
                                              const QList<QVariant> &)
{
    const QString accountMember = QStringLiteral("accountIndex");
    // A request without accountIndex gives an empty record.
    if (!request.contains(accountMember)) {
        errorLine(QStringLiteral("OnMsgCrvnGeneralReq: no accountIndex is set"));
        return HttpMessage();
    }
    const QString accountText = textOf(request, accountMember);
    bool converted = false;
    unsigned int accountIndex = accountText.toUInt(&converted, 10);
    // Text such as "two" gives account 0, and the user lookup below decides. A JSON number is not
    // a string, so textOf gives empty text, which also ends at 0.
    if (!converted)
        accountIndex = 0;

    ConfigMgr *config = factory::getInstance<ConfigMgr>();
    const QString user = config->get<QString>(
        SettingsKeys::accountStoreKey(SettingsKeys::kAccountUser, accountIndex), QString());
    // An account whose user key is empty or unset is refused; accountIndex 3 reads
    // "Account3OvqUser".
    if (user.isEmpty()) {
        errorLine(QStringLiteral("OnMsgCrvnGeneralReq: accountIndex is incorrect:%1").arg(accountText));
        return HttpMessage();
    }

    // The templates also read the server's version and the account's user id; they are set
    // over the request, which is read where it is.
    RequestMembers completed(request);
    completed.set(QStringLiteral("version"), config->get<QString>(SettingsKeys::kServerVersion, QString()));
    completed.set(QStringLiteral("userid"), user);

    QString username;
    QString password;
    // Credentials are taken only as a pair; if either is missing, both stay empty.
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

HttpMessage DoCorvaneReq::operationRequest(const CrvnOperation &operation, const QJsonObject &request,
                                           const QList<QVariant> &args)
{
    // The handler's name becomes text only when the line is written.
    if (logger("")->debugOn())
        logger("")->debug(QString::fromLatin1(operation.handler));
    // For mark-read, a request with "id" uses markAsRead and one without uses markAllAsRead. Rows
    // whose second entry is empty always use the first.
    const std::string name = operation.requestNameFor(request.contains(QStringLiteral("id")));
    HttpMessage msg =
        OnMsgCrvnGeneralReq(seqOf(args), name, crvnKey(operation.event, operation.operation), request, args);
    switch (operation.body) {
    case CrvnBody::None:
        break;
    case CrvnBody::PersonalContactXml: {
        // A deployment may name its server's schema; an empty setting keeps ours. The body
        // is set on a refused record too: it is not sent.
        QString xmlNamespace = factory::getInstance<ConfigMgr>()->get<QString>(
            SettingsKeys::kPersonalNamespace, personalNamespace);
        // An empty stored value falls back to the built-in namespace, as an absent one does
        // through the default argument.
        if (xmlNamespace.isEmpty())
            xmlNamespace = personalNamespace;
        msg.body = personalContactXml(request, xmlNamespace);
        msg.parts.clear();
        break;
    }
    }
    return msg;
}

#define CRVN_DEFINE_HANDLER(handler, ...)                                                                    \
    HttpMessage DoCorvaneReq::handler(const QJsonObject &request, const QList<QVariant> &args)               \
    {                                                                                                        \
        return operationRequest(crvnOperation(CrvnOperationId::handler), request, args);                     \
    }
// Expands to one handler per table row, each passing its own row to operationRequest.
CRVN_OPERATIONS(CRVN_DEFINE_HANDLER)
#undef CRVN_DEFINE_HANDLER
