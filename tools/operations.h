#pragma once

#include "networkrequest.h"

#include <QList>
#include <QString>

#include <string>

// The operations the command line offers, each with the request key it is sent under.
struct OperationInfo
{
    QString name; // command-line name, e.g. "get-call-logs"
    ReqEvent event;
    Operation operation;
    QString description;

    std::string requestKey() const { return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation); }
    // "rsp" followed by the request key: the key the response record arrives under.
    QString replyKey() const { return QStringLiteral("rsp") + QString::fromStdString(requestKey()); }
};

// The key of a cancel request; its argument list names the sequence number to cancel.
extern const std::string kCancelKey;

const QList<OperationInfo> &operationTable();
// Null when `name` is not an operation.
const OperationInfo *findOperation(const QString &name);
