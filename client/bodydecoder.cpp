#include "bodydecoder.h"

#include "replybudget.h"

#include <QIODevice>

#include <zlib.h>

#include <utility>

namespace corvaneclient {

namespace {

// Inflated bytes written per step, so that the bounds are checked at least this often.
constexpr int kInflateStep = 64 * 1024;
// A stream whose wrapper check fails within this many bytes, before any output, is tried
// again as raw deflate (as some servers send "deflate").
constexpr qint64 kRawRetryWithin = 64 * 1024;

bool isInflatable(const QByteArray &encoding)
{
    return encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate";
}

} // namespace

// A gzip, zlib or raw deflate stream, gzip members one after another included. What it
// decides (a further member, trailing bytes, raw deflate) depends only on the bytes, never
// on where a piece ends: bytes it cannot judge yet are kept for the next piece.
class BodyDecoder::Inflater
{
public:
    enum class Result
    {
        Fine,
        OverLimit,
        Corrupt,
    };

    Inflater() { m_ready = inflateInit2(&m_stream, 15 + 32) == Z_OK; }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Inflates `size` bytes onto `out`; stops as soon as `out` holds more than `limit` bytes.
    Result feed(const char *data, qint64 size, QByteArray *out, qint64 limit)
    {
        if (!m_ready)
            return Result::Corrupt;
        if (size <= 0 || m_trailing)
            return Result::Fine;
        m_started = true;
        if (m_ended) {
            // What follows a member: another gzip member (its two magic bytes), or bytes that
            // are not body. One byte alone cannot tell yet.
            m_pending.append(data, int(size));
            if (m_pending.size() < 2)
                return Result::Fine;
            if (quint8(m_pending.at(0)) != 0x1f || quint8(m_pending.at(1)) != 0x8b) {
                m_trailing = true;
                m_pending.clear();
                return Result::Fine;
            }
            inflateReset2(&m_stream, 15 + 32);
            m_ended = false;
            const QByteArray member = std::exchange(m_pending, QByteArray());
            return feed(member.constData(), member.size(), out, limit);
        }
        // Kept until the stream has shown its first output, for a retry as raw deflate.
        const bool keep = m_mayRetryRaw && m_consumed <= kRawRetryWithin;
        if (keep)
            m_replay.append(data, int(size));
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(size);
        const Result result = run(out, limit);
        m_consumed += size;
        if (m_produced > 0 || !keep || m_consumed > kRawRetryWithin) {
            m_mayRetryRaw = false;
            m_replay = QByteArray();
        }
        return result;
    }

    bool started() const { return m_started; }
    // Whole: no member was cut in the middle.
    bool whole() const { return m_ended || m_trailing; }

private:
    Result run(QByteArray *out, qint64 limit)
    {
        for (;;) {
            const int start = out->size();
            const int room = int(qMin<qint64>(kInflateStep, limit + 1 - start));
            out->resize(start + room);
            m_stream.next_out = reinterpret_cast<Bytef *>(out->data() + start);
            m_stream.avail_out = uInt(room);
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            const int written = room - int(m_stream.avail_out);
            out->resize(start + written);
            m_produced += written;
            if (out->size() > limit)
                return Result::OverLimit;
            if (status == Z_STREAM_END) {
                // The rest of this piece is judged like a piece of its own. It may lie in the
                // kept bytes of a raw retry: copied before they go.
                const QByteArray rest(reinterpret_cast<const char *>(m_stream.next_in),
                                      int(m_stream.avail_in));
                m_stream.avail_in = 0;
                m_ended = true;
                m_mayRetryRaw = false;
                m_replay = QByteArray();
                return rest.isEmpty() ? Result::Fine : feed(rest.constData(), rest.size(), out, limit);
            }
            if (status == Z_DATA_ERROR && m_mayRetryRaw && m_produced == 0 &&
                qint64(m_stream.total_in) <= kRawRetryWithin) {
                // No wrapper: start again from the first byte as raw deflate.
                m_mayRetryRaw = false;
                inflateEnd(&m_stream);
                m_stream = z_stream{};
                m_ready = inflateInit2(&m_stream, -15) == Z_OK;
                if (!m_ready)
                    return Result::Corrupt;
                m_stream.next_in = reinterpret_cast<Bytef *>(m_replay.data());
                m_stream.avail_in = uInt(m_replay.size());
                continue;
            }
            if (status == Z_BUF_ERROR || (status == Z_OK && m_stream.avail_in == 0 && m_stream.avail_out > 0))
                return Result::Fine; // wants more input
            if (status != Z_OK)
                return Result::Corrupt;
        }
    }

    z_stream m_stream{};
    QByteArray m_replay;
    QByteArray m_pending;
    qint64 m_consumed = 0;
    qint64 m_produced = 0;
    bool m_ready = false;
    bool m_started = false;
    bool m_ended = false;
    bool m_trailing = false;
    bool m_mayRetryRaw = true;
};

BodyDecoder::BodyDecoder(qint64 maxBytes, ReplyBudget *budget) : m_max(maxBytes), m_budget(budget) {}

BodyDecoder::~BodyDecoder()
{
    if (m_budget)
        m_budget->give(m_counted);
}

bool BodyDecoder::begin(const QByteArray &contentEncoding, bool askedEncodings, qint64 contentLength)
{
    if (m_begun)
        return m_failure == Failure::None;
    m_begun = true;
    m_encoding = contentEncoding.trimmed().toLower();
    m_contentLength = contentLength;
    if (askedEncodings && isInflatable(m_encoding)) {
        m_inflater = std::make_unique<Inflater>();
        return true;
    }
    if (contentLength < 0)
        return true;
    if (contentLength > m_max)
        return fail(
            Failure::OverBound,
            QStringLiteral("body over the bound of %1 bytes (\"%2\"), %3 bytes announced")
                .arg(QString::number(m_max), QLatin1String(kReplyMaxKey), QString::number(contentLength)));
    // One allocation for the whole body; pages not written are never touched.
    m_body.reserve(int(contentLength));
    return true;
}

bool BodyDecoder::feed(const char *data, qint64 size)
{
    if (m_failure != Failure::None)
        return false;
    if (!m_begun)
        begin(QByteArray(), false, -1);
    if (size <= 0)
        return true;
    m_received += size;
    if (m_inflater)
        return collectCompressed(data, size);
    if (!roomFor(size))
        return false;
    m_body.append(data, int(size));
    count();
    return true;
}

bool BodyDecoder::feed(QIODevice *source, qint64 size)
{
    if (m_failure != Failure::None)
        return false;
    if (!m_begun)
        begin(QByteArray(), false, -1);
    if (size <= 0)
        return true;
    if (m_inflater)
        return feed(source->read(size));
    m_received += size;
    if (!roomFor(size))
        return false;
    // No second copy of the bytes on the way.
    const int start = m_body.size();
    m_body.resize(start + int(size));
    const qint64 read = source->read(m_body.data() + start, size);
    m_body.resize(start + int(qMax<qint64>(read, 0)));
    m_received -= size - qMax<qint64>(read, 0);
    count();
    return true;
}

bool BodyDecoder::roomFor(qint64 size)
{
    const qint64 total = m_body.size() + size;
    if (total > m_max)
        return fail(Failure::OverBound,
                    QStringLiteral("body over the bound of %1 bytes (\"%2\"), %3 bytes received")
                        .arg(QString::number(m_max), QLatin1String(kReplyMaxKey), QString::number(total)));
    if (m_budget && size > m_budget->room())
        return fail(Failure::OverTotal,
                    QStringLiteral("bodies over the total bound of %1 bytes (\"%2\") for all replies held at "
                                   "once, %3 bytes received")
                        .arg(QString::number(m_budget->limit()), QLatin1String(kTotalMaxKey),
                             QString::number(total)));
    return true;
}

bool BodyDecoder::collectCompressed(const char *data, qint64 size)
{
    const qint64 limit = m_budget ? qMin(m_max, m_body.size() + m_budget->room()) : m_max;
    const Inflater::Result result = m_inflater->feed(data, size, &m_body, limit);
    const qint64 inflated = m_body.size();
    if (result == Inflater::Result::Corrupt)
        return fail(Failure::DoesNotInflate,
                    QStringLiteral("the %1 body does not inflate").arg(QString::fromLatin1(m_encoding)));
    if (result == Inflater::Result::OverLimit && inflated > m_max)
        return fail(Failure::OverBound,
                    QStringLiteral("body over the bound of %1 bytes (\"%2\"), %3 bytes after inflating")
                        .arg(QString::number(m_max), QLatin1String(kReplyMaxKey), QString::number(inflated)));
    if (result == Inflater::Result::OverLimit)
        return fail(Failure::OverTotal,
                    QStringLiteral("bodies over the total bound of %1 bytes (\"%2\") for all replies held at "
                                   "once, %3 bytes after inflating")
                        .arg(QString::number(m_budget->limit()), QLatin1String(kTotalMaxKey),
                             QString::number(inflated)));
    count();
    return true;
}

void BodyDecoder::count()
{
    if (!m_budget)
        return;
    const qint64 grown = m_body.size() - m_counted;
    if (grown > 0) {
        m_budget->take(grown);
        m_counted += grown;
    }
}

bool BodyDecoder::finish()
{
    if (m_failure != Failure::None)
        return false;
    if (m_inflater) {
        // A compressed stream that stops before its end is a body cut short.
        if (m_inflater->started() && !m_inflater->whole())
            return fail(Failure::CompressedCutShort,
                        QStringLiteral("the %1 body is cut short").arg(QString::fromLatin1(m_encoding)));
        return true;
    }
    // Qt can finish a reply whose connection was reset in the body without an error.
    if (m_contentLength >= 0 && m_received < m_contentLength)
        return fail(Failure::CutShort,
                    QStringLiteral("body cut short at %1 of %2 bytes")
                        .arg(QString::number(m_received), QString::number(m_contentLength)));
    if (!m_encoding.isEmpty() && m_encoding != "identity")
        return fail(Failure::NotAsked,
                    QStringLiteral("body sent as \"%1\" although no encoding was asked for")
                        .arg(QString::fromLatin1(m_encoding)));
    return true;
}

bool BodyDecoder::endsReply() const
{
    return m_failure == Failure::OverBound || m_failure == Failure::OverTotal ||
           m_failure == Failure::DoesNotInflate || m_failure == Failure::CompressedCutShort;
}

QByteArray BodyDecoder::takeBody()
{
    return std::exchange(m_body, QByteArray());
}

bool BodyDecoder::fail(Failure failure, const QString &text)
{
    m_failure = failure;
    m_failureText = text;
    m_inflater.reset();
    // Cut-short and encoding failures still answer with the body received.
    if (endsReply()) {
        m_body = QByteArray();
        if (m_budget)
            m_budget->give(std::exchange(m_counted, 0));
    }
    return false;
}

} // namespace corvaneclient
