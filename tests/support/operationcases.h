#pragma once

// Every request the plug-in serves, from the table of operations: one case per entry of
// the request configuration (marking read or unread counts twice: one message, all),
// with sample values for the members the entry reads.

#include "networkrequest.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <string>

namespace corvanetest {

struct OperationCase
{
    std::string key;
    QString label; // the operation and the request-configuration entry
    QJsonObject members;
};

QList<OperationCase> operations();

// The request key of an operation.
std::string requestKey(ReqEvent event, Operation operation);

} // namespace corvanetest
