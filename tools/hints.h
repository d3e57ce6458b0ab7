#pragma once

#include "exchangeobserver.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What to do after a failed exchange, as one line for a person.
struct FailureContext
{
    int code = 0;    // the response record's code
    QString account; // "accountIndex" of the request
    int authMethod =
        -1; // the account's scheme as the plug-in decides it: 1 Basic, 0 SIP credentials; -1 unknown
    QString serverUrl;   // the server URL the plug-in uses
    QString requestName; // the request-configuration entry used
    QString requestPath; // its "url"
    QString configFile;  // the request-configuration file
    // Every exchange of the request, in order: a redirect leads to the next one.
    QList<ExchangeObserver::Exchange> exchanges;
    QStringList pluginLines; // the plug-in's error and warning lines meanwhile
    int timeoutSeconds = 0;  // the request time-out ("PrivacyNetworkExpiredTime")
    bool cancelled = false;  // the requester cancelled it (--cancel-after)
    QDateTime now;           // the device clock; invalid: read it when needed
};

// Empty when the code needs no hint (200, or a code with nothing to suggest).
QString failureHint(const FailureContext &context);
