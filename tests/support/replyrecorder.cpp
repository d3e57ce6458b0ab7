/*
 * Records replies in two ways: by listening to HttpRspHandler's response signal, and by inserting
 * recording functions into its responseTable under watched keys. Only keys this object inserted go
 * into m_added and are erased on destruction, so handlers that were already there stay in place.
 */
#include "replyrecorder.h"

#include "factory.h"
#include "httphandler.h"

namespace corvanetest {

ReplyRecorder::ReplyRecorder(const QStringList &replyKeys)
{
    HttpRspHandler *handler = factory::getInstance<HttpRspHandler>();
    // Every emitted response is recorded, watched or not, in emission order.
    connect(handler, &HttpRspHandler::response, this,
            [this](const QString &key, const NetWorkResponse &response) {
                m_responses.append(Response{key, response});
            });
    for (const QString &key : replyKeys)
        watch(key);
}

ReplyRecorder::~ReplyRecorder()
{
    HttpRspHandler *handler = factory::getInstance<HttpRspHandler>();
    for (const std::string &key : m_added)
        handler->responseTable.erase(key);
}

void ReplyRecorder::watch(const QString &replyKey)
{
    const std::string key = replyKey.toStdString();
    HttpRspHandler *handler = factory::getInstance<HttpRspHandler>();
    // An existing entry is kept; answers under that key are seen only through the response signal.
    if (handler->responseTable.count(key))
        return;
    // Builds the response from the reply arguments in seq, status, body order; missing arguments
    // become zero or empty through QList::value.
    handler->responseTable.emplace(key, [this, replyKey](const QList<QVariant> &args) {
        m_replies.append(Reply{replyKey, args});
        NetWorkResponse response;
        response.seq = args.value(0).toUInt();
        response.code = args.value(1).toInt();
        response.body = args.value(2).toString();
        response.kind = 2;
        response.valid = true;
        return response;
    });
    m_added.push_back(key);
}

void ReplyRecorder::clear()
{
    m_replies.clear();
    // Only the recordings are cleared; watched keys stay registered until destruction.
    m_responses.clear();
}

} // namespace corvanetest
