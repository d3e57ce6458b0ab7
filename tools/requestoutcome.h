#pragma once

#include <QNetworkReply>

// What ended one `corvane request`, told apart from what the plug-in answered (the record's
// code and valid flag) and what the exchange observer saw on the access manager.
struct RequestFacts
{
    bool valid = true;         // the record's valid flag: false when the host did not send the request
    int code = 0;              // the record's code
    bool cancelSent = false;   // corvane sent a cancel for the request (--cancel-after)
    bool exchangeSeen = false; // the plug-in issued at least one HTTP request
    QNetworkReply::NetworkError lastError = QNetworkReply::NoError; // of the last finished exchange
    bool fail = false;                                              // --fail
};

enum class RequestEnd
{
    Answered,        // an HTTP answer (any status) or a cancel asked for
    RefusedByPlugin, // nothing was sent: valid false, or the plug-in's own 500
    NoHttpAnswer,    // the exchange failed without an HTTP answer
    TimedOut,        // the plug-in's request timer ended it
    TlsFailure,      // the TLS handshake failed
};

// True for the errors of a failed TLS handshake (certificate refused, protocol, ...).
bool isTlsFailure(QNetworkReply::NetworkError error);

RequestEnd requestEnd(const RequestFacts &facts);

// The exit status of `corvane request` (exitcodes.h).
int requestExitCode(const RequestFacts &facts);
