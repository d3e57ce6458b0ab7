#pragma once

#include <QNetworkReply>
#include <QString>
#include <QUrl>

namespace corvaneclient {

// How many redirects one request may follow.
constexpr int MaxRedirects = 10;

// What to do with a finished reply that may be a redirect.
struct RedirectDecision
{
    // The reply is a redirect (301, 302, 303, 307 or 308, answered whole). Other 3xx statuses,
    // 304 among them, are answers like any other.
    bool redirect = false;
    // Why it is not followed; empty when it is.
    QString refusal;
    // The target, resolved against the URL of the request.
    QUrl target;
    // The operation of the follow-up: a 303 is followed with GET (2) and without a body;
    // every other redirect keeps the method and body.
    int op = 0;

    bool follow() const { return redirect && refusal.isEmpty(); }
    bool dropsBody() const;
};

// Decides on the reply to a request for `from` with operation `op` that `hops` redirects
// led to: its status, its network error and its "Location" header as received. A 307 or 308
// to a request whose body Qt could not rewind for itself still counts as answered.
RedirectDecision decideRedirect(int status, QNetworkReply::NetworkError error, const QUrl &from,
                                const QByteArray &location, int hops, int op);

// Same scheme, host and port (the scheme's default when none is given).
bool sameOrigin(const QUrl &a, const QUrl &b);

} // namespace corvaneclient
