#pragma once

#include "exchangeobserver.h"

#include <QString>

// What to do after a failed exchange, as one line for a person.
struct FailureContext
{
    int code = 0;        // the response record's code
    QString account;     // "accountIndex" of the request
    int authMethod = -1; // the account's "Account<N>OvqAuthMethod" (0: SIP credentials); -1: unknown
    QString serverUrl;   // the server URL the plug-in uses
    QString requestName; // the request-configuration entry used
    QString requestPath; // its "url"
    QString configFile;  // the request-configuration file
    const ExchangeObserver::Exchange *exchange = nullptr; // the last exchange, if one was seen
};

// Empty when the code needs no hint (200, or a code with nothing to suggest).
QString failureHint(const FailureContext &context);
