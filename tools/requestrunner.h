#pragma once

#include "networkresponse.h"

#include <QJsonObject>
#include <QString>

#include <string>

// Sends one request message to the host's request handler and waits, in the event
// loop, for its response record (reply key and sequence number both match).
class RequestRunner
{
public:
    struct Outcome
    {
        enum class Kind
        {
            Answered,  // `response` holds the record
            NoHandler, // nobody serves the request key
            TimedOut,  // no record within the wait
        };
        Kind kind = Kind::TimedOut;
        NetWorkResponse response;
        qint64 elapsedUs = 0; // microseconds
    };

    // `cancelAfterMs` < 0: no cancel request.
    static Outcome run(const std::string &requestKey, const QJsonObject &request, quint32 seq,
                       int cancelAfterMs, int waitMs);
};
