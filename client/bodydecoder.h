#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QIODevice;

namespace corvaneclient {

class ReplyBudget;

// One reply's body, fed in whatever pieces the network delivers: collects it, inflates a
// gzip or deflate body the plug-in asked for (piece by piece, so that a small body cannot
// grow past the bound in one go), keeps it within its own bound and the client's total
// bound, and checks its length and encoding at the end. The answer never depends on how
// the bytes were split.
class BodyDecoder
{
public:
    enum class Failure
    {
        None,
        // These end the reply at once (code 0).
        OverBound,
        OverTotal,
        DoesNotInflate,
        CompressedCutShort,
        // These are found when the body has ended, and make its answer a failure.
        CutShort,
        NotAsked,
    };

    // `budget` (may be null) is shared by all replies of a client and outlives the decoder.
    BodyDecoder(qint64 maxBytes, ReplyBudget *budget);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder &) = delete;
    BodyDecoder &operator=(const BodyDecoder &) = delete;

    // The reply's head is known: its Content-Encoding, whether the request asked for the
    // encodings itself (then gzip and deflate are inflated here), and its Content-Length
    // (-1 when absent). Only the first call counts. False once the body has failed.
    bool begin(const QByteArray &contentEncoding, bool askedEncodings, qint64 contentLength);
    bool begun() const { return m_begun; }
    // The next piece of the body. False once the body has failed.
    bool feed(const char *data, qint64 size);
    bool feed(const QByteArray &bytes) { return feed(bytes.constData(), bytes.size()); }
    // The next `size` bytes of `source`, read straight into the body when nothing is inflated.
    bool feed(QIODevice *source, qint64 size);
    // The body has ended. False when it failed.
    bool finish();

    Failure failure() const { return m_failure; }
    // True when the failure ends the reply at once, whatever its status.
    bool endsReply() const;
    // The failure as a log line names it; empty when none.
    const QString &failureText() const { return m_failureText; }
    // True when the body is inflated here: its length then differs from its Content-Length.
    bool inflates() const { return m_inflater != nullptr; }

    // The body so far. Its bytes still count against the total bound until the decoder goes.
    QByteArray takeBody();

private:
    class Inflater;

    bool fail(Failure failure, const QString &text);
    // Room for `size` more plain bytes within both bounds; false (failed) when there is none.
    bool roomFor(qint64 size);
    bool collectCompressed(const char *data, qint64 size);
    // Counts the body's growth against the total bound.
    void count();

    qint64 m_max;
    ReplyBudget *m_budget;
    QByteArray m_body;
    QByteArray m_encoding;
    std::unique_ptr<Inflater> m_inflater;
    qint64 m_contentLength = -1;
    qint64 m_received = 0;
    qint64 m_counted = 0;
    Failure m_failure = Failure::None;
    QString m_failureText;
    bool m_begun = false;
};

} // namespace corvaneclient
