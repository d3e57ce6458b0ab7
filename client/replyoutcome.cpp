#include "replyoutcome.h"

#include "bodydecoder.h"

namespace corvaneclient {

Outcome outcomeOf(QNetworkReply::NetworkError error, const QString &errorString, int httpStatus,
                  const BodyDecoder &body)
{
    Outcome outcome;
    // Qt fails a 3xx answer to a body it cannot rewind (it would follow the redirect itself);
    // the server did answer.
    const bool answered3xx =
        error == QNetworkReply::ContentReSendError && httpStatus >= 300 && httpStatus <= 399;
    if (error != QNetworkReply::NoError && !answered3xx) {
        // Only an HTTP error answer names the failure by its status; a transport failure after
        // a 2xx or 3xx status line (a connection cut in the body) is no answer at all.
        outcome.status = httpStatus >= 400 ? httpStatus : 0;
        // A body that may reach the server only once is not re-sent (Qt's text: "Unknown error").
        outcome.failure = error == QNetworkReply::ContentReSendError
                              ? QStringLiteral("connection closed without an answer; not sent again")
                              : errorString;
        outcome.shown = error;
        return outcome;
    }
    outcome.status = 0;
    outcome.shown = QNetworkReply::ProtocolFailure;
    if (body.failure() == BodyDecoder::Failure::CutShort) {
        // Qt can finish a reply whose connection was reset in the body without an error.
        outcome.shown = QNetworkReply::RemoteHostClosedError;
        outcome.failure = body.failureText();
    } else if (body.failure() == BodyDecoder::Failure::NotAsked) {
        outcome.failure = body.failureText();
    } else if (httpStatus >= 200 && httpStatus <= 299) {
        outcome.status = 200;
        outcome.shown = QNetworkReply::NoError;
    } else if (httpStatus >= 300 && httpStatus <= 399) {
        // A redirect that was not followed (redirected() said why), or a 3xx that is no redirect.
        outcome.status = httpStatus;
        outcome.shown = QNetworkReply::NoError;
    } else if (httpStatus >= 100 && httpStatus <= 199) {
        outcome.failure = QStringLiteral("interim status %1 and no final answer").arg(httpStatus);
        outcome.interim = true;
    } else {
        outcome.failure = QStringLiteral("status %1 is not an HTTP status").arg(httpStatus);
    }
    return outcome;
}

} // namespace corvaneclient
