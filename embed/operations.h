#pragma once

#include "networkrequest.h"
#include "request/crvnoperations.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>

// The plug-in's table of operations (request/crvnoperations.h) as the programs around it
// use it: the command line, the demo, the benchmarks, the tests and the simulator's routes,
// with each entry's form in the shipped request configuration.

// One entry of the request configuration that an operation uses.
struct RequestForm
{
    QString requestName; // entry name, e.g. "getCallLogs"
    QString method;      // "GET", "PUT", "POST" or "DELETE"
    QString path;        // URL path with its placeholders, e.g. "/ovq-actions/v2.0/user/{userid}/calls"
    QStringList members; // request members the entry reads (path, query or body)

    // Members without which the path cannot be built: the placeholders of the path,
    // less the ones the plug-in fills itself ("userid", "version").
    QStringList neededMembers() const;
};

struct OperationInfo
{
    QString name; // command-line name, e.g. "get-call-logs"
    ReqEvent event;
    Operation operation;
    QString description;
    // The entries it uses; marking read or unread names one message with "id" (first
    // form) or all of them without it (second form).
    QList<RequestForm> forms;

    // The entry a request of this operation is sent under: marking read or unread names
    // one message when the request has "id" (whatever its value), all of them without it.
    const RequestForm &formFor(const QJsonObject &request) const;

    // Needs libtavhost, which holds NetWorkRequest::genHash.
    std::string requestKey() const { return NetWorkRequest::genHash(SERVER_TYPE_CRVN, event, operation); }
};

// The key of a cancel request; its argument list names the sequence number to cancel.
extern const std::string kCancelKey;

const QList<OperationInfo> &operationTable();
// Null when `name` is not an operation.
const OperationInfo *findOperation(const QString &name);
// Null when no operation uses an entry of that name.
const RequestForm *findRequestForm(const QString &requestName);
