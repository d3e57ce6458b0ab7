#pragma once

#include "httpmessage.h"
#include "logtext.h"

#include <QNetworkRequest>
#include <QString>

class ConfigMgr;
class QNetworkAccessManager;
class QNetworkReply;
class QSslConfiguration;

namespace corvaneclient {

// What the client adds to every request it builds.
struct RequestSettings
{
    // The server's base URL, ending in "/".
    QString baseUrl;
    QString userAgent;
    // Given to the request when set (an HTTPS client).
    const QSslConfiguration *tls = nullptr;
    // With `tls`: the request may use HTTP/2 when the server offers it.
    bool http2 = false;
    ConfigMgr *config = nullptr;
};

// A message made into a network request: full URL, User-Agent, the message's headers (those
// whose names are tokens, values without control characters), TLS, the sequence number and
// request key attributes and the authorization of the account.
struct BuiltRequest
{
    QNetworkRequest request;
    // What must not reach a log line while the request runs.
    RequestSecrets secrets;
    // False when the request is refused (its URL does not parse, or the account's credentials
    // are incomplete); the refusal has been logged, and the requester is answered with 500.
    bool sendable = false;
};

BuiltRequest buildRequest(const HttpMessage &msg, const RequestSettings &settings);

// Issues `request` on `manager` with the method and body of `op` and `msg`: 2 GET, 3 PUT (a
// JSON body as "application/json"), 4 POST (the body once, or the message's parts as
// multipart), 5 DELETE. Null when nothing was sent.
QNetworkReply *issueRequest(QNetworkAccessManager *manager, QNetworkRequest *request, const HttpMessage &msg);

} // namespace corvaneclient
