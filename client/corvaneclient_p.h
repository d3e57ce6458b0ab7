#pragma once

// Shared by the client's translation units only.

#include "tavlogger.h"

#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <string>

namespace corvaneclient {

// Request attributes carried by every request and by its redirect follow-ups.
constexpr QNetworkRequest::Attribute SeqAttribute = QNetworkRequest::User;
constexpr QNetworkRequest::Attribute HashAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QByteArray kAcceptEncoding = QByteArrayLiteral("Accept-Encoding");
// What Qt asks for when the request names no encodings. Asked in the request's own name, it
// leaves the inflating to the plug-in (BodyDecoder), within the reply bounds.
const QByteArray kAskedEncodings = QByteArrayLiteral("gzip, deflate");

constexpr int RequestTimeoutTimer = 5;
// Request timers are named by this prefix and the sequence number.
constexpr char TimerPrefix[] = "crvn_client_";

inline std::string timerKey(unsigned int seq)
{
    return TimerPrefix + std::to_string(seq);
}

// Now, in steady-clock milliseconds (request deadlines).
inline qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
