#pragma once

// Shared by the client's translation units only.

#include "tavlogger.h"

#include <QNetworkRequest>
#include <QString>

#include <string>

namespace corvaneclient {

// Request attributes carried by every request and by its redirect follow-ups.
constexpr QNetworkRequest::Attribute SeqAttribute = QNetworkRequest::User;
constexpr QNetworkRequest::Attribute HashAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
// How many redirects led to this request.
constexpr QNetworkRequest::Attribute HopsAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);
// Scheme, host and port of the first request of a redirect chain.
constexpr QNetworkRequest::Attribute OriginAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 3);

// What must not reach a log line for this request (a QStringList), kept by its follow-ups.
constexpr QNetworkRequest::Attribute SecretsAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 4);

constexpr int RequestTimeoutTimer = 5;
// Request timers are named by this prefix and the sequence number.
constexpr char TimerPrefix[] = "crvn_client_";

inline std::string timerKey(unsigned int seq)
{
    return TimerPrefix + std::to_string(seq);
}
constexpr int MaxRedirects = 10;

inline bool errorsOn()
{
    return logger("")->errorsOn();
}

inline bool warningsOn()
{
    return logger("")->warningsOn();
}

inline bool debugOn()
{
    return logger("")->debugOn();
}

// "rsp" followed by the request key carried by the request.
inline QString replyKey(const QNetworkRequest &request)
{
    return QStringLiteral("rsp") + request.attribute(HashAttribute).toString();
}

} // namespace corvaneclient
