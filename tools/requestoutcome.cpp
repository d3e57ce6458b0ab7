#include "requestoutcome.h"

#include "exitcodes.h"

bool isTlsFailure(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::SslHandshakeFailedError;
}

RequestEnd requestEnd(const RequestFacts &facts)
{
    if (!facts.valid)
        return RequestEnd::RefusedByPlugin;
    // The plug-in answers 500 itself when it sends nothing (credentials, URL, method, path
    // members); a server's 500 always comes with an exchange.
    if (facts.code == 500 && !facts.exchangeSeen)
        return RequestEnd::RefusedByPlugin;
    // 4 ends a cancelled request and a timed-out one alike: only corvane knows whether it
    // asked for the cancel.
    if (facts.code == 4 && !facts.cancelSent)
        return RequestEnd::TimedOut;
    if (facts.code == 0)
        return isTlsFailure(facts.lastError) ? RequestEnd::TlsFailure : RequestEnd::NoHttpAnswer;
    return RequestEnd::Answered;
}

int requestExitCode(const RequestFacts &facts)
{
    switch (requestEnd(facts)) {
    case RequestEnd::RefusedByPlugin:
        return ExitRefused;
    case RequestEnd::NoHttpAnswer:
        return ExitNoHttpAnswer;
    case RequestEnd::TimedOut:
        return ExitTimedOut;
    case RequestEnd::TlsFailure:
        return ExitTlsFailure;
    case RequestEnd::Answered:
        break;
    }
    return facts.fail && facts.code != 200 ? ExitHttpFailed : ExitAnswered;
}
