/*
 * Holds one request in flight: the message sent, its secrets, the reply now running and the
 * decoder that bounds its body. attach ties a reply to it, readHead and then collect pass the body
 * through the decoder, release lets go of the reply and any connections of its own, and answer
 * posts the reply message.
 */
#include "inflightrequest.h"

#include "corvaneclient_p.h"

#include "msgfactory.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace corvaneclient {

InFlightRequest::InFlightRequest(HttpMessage sent, RequestSecrets kept)
    : message(std::move(sent)), secrets(std::move(kept))
{}

InFlightRequest::~InFlightRequest()
{
    release(true);
}

QString InFlightRequest::replyKey() const
{
    return QStringLiteral("rsp") + message.hash;
}

void InFlightRequest::attach(QNetworkReply *next, qint64 maxBytes, ReplyBudget *budget)
{
    // An earlier reply of the chain, from before a redirect, is disconnected and deleted later.
    // Each attach makes a fresh decoder, so a follow-up's body is counted from zero.
    if (reply && reply != next) {
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
    reply = next;
    m_decoder = std::make_unique<BodyDecoder>(maxBytes, budget);
}

bool InFlightRequest::readHead()
{
    if (!reply || !m_decoder)
        return false;
    // The head is read once. Later calls only report whether the decoder has failed.
    if (m_decoder->begun())
        return m_decoder->failure() == BodyDecoder::Failure::None;
    bool known = false;
    // A missing or unreadable Content-Length gives -1, an unknown length. For example, "abc"
    // leaves known false.
    const qint64 length = reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    return m_decoder->begin(reply->rawHeader("Content-Encoding"),
                            reply->request().rawHeader(kAcceptEncoding) == kAskedEncodings,
                            known && length >= 0 ? length : -1);
}

bool InFlightRequest::collect()
{
    if (!reply || !m_decoder || m_decoder->failure() != BodyDecoder::Failure::None)
        return false;
    const qint64 available = reply->bytesAvailable();
    // Having nothing to read yet is not a failure.
    if (available <= 0)
        return true;
    if (!readHead())
        return false;
    return m_decoder->feed(reply, available);
}

void InFlightRequest::setOwnConnections(QNetworkAccessManager *manager)
{
    m_ownConnections = manager;
}

void InFlightRequest::release(bool now)
{
    // Clearing reply first makes a second release, or the destructor's, do nothing.
    if (QNetworkReply *running = std::exchange(reply, nullptr)) {
        disconnect(running, nullptr, this, nullptr);
        if (!running->isFinished())
            running->abort();
        running->deleteLater();
    }
    m_decoder.reset();
    if (QNetworkAccessManager *own = std::exchange(m_ownConnections, nullptr)) {
        // With now false, deletion waits, since this manager's own finished signal may be what led
        // here.
        if (now)
            delete own;
        else
            own->deleteLater();
    }
}

bool InFlightRequest::answer(int status, const QString &body)
{
    // Answers at most once. A later call returns false and sends nothing.
    if (m_answered)
        return false;
    m_answered = true;
    QList<QVariant> args{QVariant(message.seq), QVariant(status), QVariant(body)};
    MsgFactory::sendMsg(MsgObj(MSG_TYPE_REPLY, replyKey().toStdString(), std::move(args), -1), std::string());
    return true;
}

} // namespace corvaneclient
