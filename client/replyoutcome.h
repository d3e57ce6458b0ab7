#pragma once

#include <QNetworkReply>
#include <QString>

namespace corvaneclient {

class BodyDecoder;

// How a finished reply ends for its requester.
struct Outcome
{
    int status = 200;
    // Empty on success; otherwise the failure, as the error line names it.
    QString failure;
    QNetworkReply::NetworkError shown = QNetworkReply::NoError;
    // The reply stopped at an interim (1xx) status: the rest of its answer is still on its connection.
    bool interim = false;
};

// Only a 2xx answer, whole and as sent, is success; any other HTTP status answers as itself
// (a redirect that was not followed, a 304, an error status). `body` has been told the body ended.
Outcome outcomeOf(QNetworkReply::NetworkError error, const QString &errorString, int httpStatus,
                  const BodyDecoder &body);

} // namespace corvaneclient
