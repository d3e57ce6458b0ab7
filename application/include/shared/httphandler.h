#pragma once

#include "httpmessage.h"
#include "logcategories.h"
#include "networkresponse.h"

#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <string>

// Common base of the host's message handlers.
class MessageHandler : public QObject
{
    Q_OBJECT

public:
    MessageHandler() : QObject(nullptr) {}
};

// Dispatches request messages (key, JSON object, argument list) to the registered
// translators and hands completed records to the transport through sendHttpMsg.
class HttpReqHandler : public MessageHandler
{
    Q_OBJECT

public:
    using RequestFn = std::function<HttpMessage(const QJsonObject &, const QList<QVariant> &)>;

    HttpReqHandler();

    // Binds `handler` to `object` and enters it under `key`; the first registration wins.
    template <typename T>
    void regist(const std::string &key, T *object,
                std::function<HttpMessage(T *, const QJsonObject &, const QList<QVariant> &)> handler)
    {
        qCDebug(corvanePluginLog) << "HttpReqHandler regist for " << QString::fromStdString(key);
        if (requestTable.count(key))
            return;
        requestTable.emplace(key, [object, handler](const QJsonObject &request, const QList<QVariant> &args) {
            return handler(object, request, args);
        });
    }

    // A request message from a requester. Returns true when a handler was called.
    // The first argument must be the request's sequence number.
    bool dispatch(const std::string &key, const QJsonObject &request, const QList<QVariant> &args);

    std::map<std::string, RequestFn> requestTable;

signals:
    void sendHttpMsg(const HttpMessage &msg);
    void cancelHttpReq(const QString &target, unsigned int id);

public slots:
    void onCrvnCancel(unsigned int seq) { emit cancelHttpReq(QStringLiteral("crvn_client"), seq); }
};

// Turns reply messages into response records for the requesters.
class HttpRspHandler : public MessageHandler
{
    Q_OBJECT

public:
    using ResponseFn = std::function<NetWorkResponse(const QList<QVariant> &)>;

    HttpRspHandler();

    // A reply message routed here (by MsgFactory) under its target key.
    void onReplyMessage(const std::string &key, const QList<QVariant> &args);
    // Answers a request refused before any exchange (no valid record, or no client):
    // its reply key's response function makes the record from a reply with status 0 and
    // no body, and `valid` false tells the requester nothing was sent. Queued; nothing
    // happens when the key has no response function.
    void onRefused(const std::string &key, unsigned int seq);

    std::map<std::string, ResponseFn> responseTable;

signals:
    // The response record of one request; `key` is the reply key ("rsp" + request key).
    void response(const QString &key, const NetWorkResponse &response);
};
