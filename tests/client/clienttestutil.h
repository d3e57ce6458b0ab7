#pragma once

// Helpers shared by the client tests.

#include "client/corvaneclient.h"
#include "httpmessage.h"

#include <QString>

#include <map>
#include <memory>

namespace corvanetest {

// Request key of the hand-made messages; replies come back under "rsp" + this.
inline QString testHash()
{
    return QStringLiteral("test.client");
}

inline QString testReplyKey()
{
    return QStringLiteral("rsp") + testHash();
}

inline HttpMessage makeMessage(quint32 seq, int op, const QString &url,
                               const std::map<QString, QString> &query = {},
                               const std::map<QString, QString> &header = {}, const QString &body = QString())
{
    HttpMessage msg;
    msg.seq = seq;
    msg.hash = testHash();
    msg.op = op;
    msg.url = url;
    msg.query = query;
    msg.header = header;
    msg.body = body;
    msg.partType = 2;
    msg.valid = true;
    msg.accountIndex = 1;
    return msg;
}

// The reply of the first request running under `seq`; null when none runs.
inline QNetworkReply *replyOf(const CorvaneClient &client, quint32 seq)
{
    const auto entry = client.inFlight().find(seq);
    return entry == client.inFlight().end() ? nullptr : entry->second->reply;
}

inline std::unique_ptr<CorvaneClient> makeClient(const QString &baseUrl, ProxyType type = PROXY_HTTP)
{
    return std::make_unique<CorvaneClient>(baseUrl, type);
}

} // namespace corvanetest
