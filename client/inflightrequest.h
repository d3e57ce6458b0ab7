#pragma once

#include "bodydecoder.h"
#include "httpmessage.h"
#include "logtext.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace corvaneclient {

class ReplyBudget;

// One request in flight, from its send to its one answer, across its redirects: the reply
// now running, the message it came from, its deadline, how many redirects led to it, where
// the chain started, what must not be logged, and the decoder of the running reply's body.
// It answers its requester at most once; the client decides when (CorvaneClient::end).
class InFlightRequest : public QObject
{
public:
    InFlightRequest(HttpMessage sent, RequestSecrets kept);
    ~InFlightRequest() override;

    // The reply now running; null when nothing was sent.
    QNetworkReply *reply = nullptr;
    HttpMessage message;
    // When its time runs out, in steady-clock milliseconds; -1 once its download is complete.
    qint64 deadline = -1;
    int hops = 0;
    // The URL of the first request of the chain.
    QUrl origin;
    RequestSecrets secrets;

    // "rsp" followed by the request key.
    QString replyKey() const;
    // The forms of the secrets, worked out now (for a line about to be logged).
    QStringList secretForms() const { return secrets.forms(); }

    // Takes `next` as the running reply, with a new body decoder within `maxBytes` and
    // `budget`. The previous reply, if any, is let go of (deleteLater).
    void attach(QNetworkReply *next, qint64 maxBytes, ReplyBudget *budget);
    BodyDecoder &decoder() { return *m_decoder; }
    // Gives the decoder the reply's head when it has arrived; false once the body failed.
    bool readHead();
    // Feeds the decoder what the reply holds; false once the body failed.
    bool collect();

    // The connections of a chain that went to another origin: its own, so that what a
    // server there leaves on them touches nobody else. Null while the chain uses the client's.
    QNetworkAccessManager *ownConnections() const { return m_ownConnections; }
    void setOwnConnections(QNetworkAccessManager *manager);

    // Lets go of the reply (aborted when still running: abort() runs the client's onReply,
    // which finds the request gone) and of its own connections. With `now`, the connections
    // are deleted at once (teardown); otherwise later, as this may run inside their signal.
    void release(bool now = false);
    // The one answer to the requester; false (and nothing sent) when it was answered already.
    bool answer(int status, const QString &body);
    bool answered() const { return m_answered; }

private:
    std::unique_ptr<BodyDecoder> m_decoder;
    QNetworkAccessManager *m_ownConnections = nullptr;
    bool m_answered = false;
};

} // namespace corvaneclient
