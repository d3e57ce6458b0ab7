#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class ConfigMgr;
class QNetworkReply;
class QNetworkRequest;

// Keeps one reply's body within a bound. It collects the body as it arrives (so that no
// second whole copy is made when the reply ends) and ends the reply with abort() as soon
// as the body is known to pass the bound: from its Content-Length when the headers
// arrive, otherwise from the bytes received. A gzip or deflate body is inflated here,
// piece by piece, and the bound counts the inflated bytes: Qt would inflate everything
// it has read in one go on its network thread, however large it grows. The guard is a
// child of its reply and goes with it.
class ReplySizeGuard : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMaxBytes = qint64(16) * 1024 * 1024;
    // Far beyond any reply a telephone needs, and within what one text can hold.
    static constexpr qint64 LargestMaxBytes = qint64(1024) * 1024 * 1024;

    ~ReplySizeGuard() override;

    // The bound from "CvOvqMaxReplyBytes": empty or absent gives the default, as does a
    // value that is not a positive whole number (with a warning naming the key).
    static qint64 configuredMax(ConfigMgr *config);

    // Asks for the encodings Qt would ask for ("gzip, deflate") in the request's own name,
    // which leaves the inflating to the guard. A request that names its encodings keeps them.
    static void askForEncodings(QNetworkRequest *request);
    // Watches `reply` from now on. Call it right after the reply is issued.
    static void watch(QNetworkReply *reply, qint64 maxBytes);
    // True when the guard ended the reply: its body passed the bound (counting the bytes
    // that came with its end) or is a compressed body that does not inflate or is cut short.
    static bool tripped(const QNetworkReply *reply);
    // True when the guard inflated the body (a gzip or deflate answer to the encodings it
    // asked for): the body is then longer or shorter than its Content-Length.
    static bool inflates(const QNetworkReply *reply);
    // The whole body: what the guard collected, then whatever the reply still holds.
    static QByteArray takeBody(QNetworkReply *reply);

private:
    class Inflater;

    ReplySizeGuard(QNetworkReply *reply, qint64 maxBytes);
    static ReplySizeGuard *of(const QNetworkReply *reply);

    void readHeaders();
    void collect();
    void collectPlain(qint64 available);
    void collectCompressed(qint64 available);
    void finish();
    // Ends the reply; abort() runs the client's onReply inside the call.
    void trip(const QString &why);

    QNetworkReply *m_reply;
    qint64 m_max;
    QByteArray m_body;
    std::unique_ptr<Inflater> m_inflater; // set for a gzip or deflate body
    bool m_headersRead = false;
    bool m_tripped = false;
};
