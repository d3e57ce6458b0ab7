/*
 * Bounds one QNetworkReply's body, as received or after inflating gzip or deflate, and keeps it
 * for the caller. askForEncodings sets Accept-Encoding before sending, and watch hangs a guard on
 * the reply as its child. The reply's header and readyRead signals then drive readHeaders and
 * collect, which move the available bytes into m_body, through an Inflater when the body is
 * compressed. Passing the bound or failing to inflate trips the guard: it drops its bytes, logs
 * why and aborts a running reply. When the reply is done, tripped() takes the last bytes and
 * checks the compressed end, and takeBody hands the body over.
 */
#include "replysizeguard.h"

#include "corvaneclient_p.h"

#include "configmgr.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

#include <utility>

using namespace corvaneclient;

namespace {

const char kMaxKey[] = "CvOvqMaxReplyBytes";
const QByteArray kAcceptEncoding = QByteArrayLiteral("Accept-Encoding");
// What Qt asks for when the request names no encodings.
const QByteArray kAskedEncodings = QByteArrayLiteral("gzip, deflate");
// Inflated bytes written per step, so that the bound is checked at least this often.
constexpr int kInflateStep = 64 * 1024;

QByteArray contentEncoding(const QNetworkReply *reply)
{
    return reply->rawHeader("Content-Encoding").trimmed().toLower();
}

// A body the guard inflates: gzip or deflate, in answer to the encodings it asked for.
bool inflatable(const QNetworkReply *reply)
{
    // Only a request whose Accept-Encoding is exactly what askForEncodings sets is inflated here;
    // one that named its own encodings keeps its body as it came.
    const QByteArray encoding = contentEncoding(reply);
    return (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") &&
           reply->request().rawHeader(kAcceptEncoding) == kAskedEncodings;
}

} // namespace

// One zlib stream, gzip or zlib-wrapped deflate as the data says, raw deflate when the
// data turns out to have no wrapper (as some servers send "deflate").
class ReplySizeGuard::Inflater
{
public:
    enum class Result
    {
        Fine,
        OverLimit,
        Corrupt,
    };

    // Window bits of 15 plus 32 let zlib detect a gzip or a zlib header by itself; a failed init
    // makes every feed Corrupt.
    Inflater() { m_ready = inflateInit2(&m_stream, 15 + 32) == Z_OK; }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Inflates `size` bytes onto `out`; stops as soon as `out` holds more than `limit` bytes.
    Result feed(const char *data, qint64 size, QByteArray *out, qint64 limit)
    {
        if (!m_ready)
            return Result::Corrupt;
        // Counted before inflating, so that the raw-deflate retry below can tell this is the first
        // chunk by comparing it with `size`.
        m_fed += size;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        m_stream.avail_in = uInt(size);
        for (;;) {
            if (m_ended) {
                // Another gzip member may follow; anything else after the end is not body.
                if (m_stream.avail_in < 2 || m_stream.next_in[0] != 0x1f || m_stream.next_in[1] != 0x8b)
                    return Result::Fine;
                inflateReset(&m_stream);
                m_ended = false;
            }
            const int start = out->size();
            // One byte beyond `limit` is allowed so that an overflow shows: with limit 100 and 90
            // held, room is 11, and 11 bytes make 101, which is OverLimit.
            const int room = int(qMin<qint64>(kInflateStep, limit + 1 - start));
            out->resize(start + room);
            m_stream.next_out = reinterpret_cast<Bytef *>(out->data() + start);
            m_stream.avail_out = uInt(room);
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            out->resize(start + room - int(m_stream.avail_out));
            if (out->size() > limit)
                return Result::OverLimit;
            if (status == Z_STREAM_END) {
                m_ended = true;
                continue;
            }
            // Retried as raw deflate only once, before any output, and while all input so far is
            // this chunk, since earlier data is gone.
            if (status == Z_DATA_ERROR && !m_triedRaw && m_stream.total_out == 0 && m_fed == size) {
                m_triedRaw = true;
                inflateEnd(&m_stream);
                m_stream = z_stream{};
                m_ready = inflateInit2(&m_stream, -15) == Z_OK;
                if (!m_ready)
                    return Result::Corrupt;
                m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
                m_stream.avail_in = uInt(size);
                continue;
            }
            // Z_BUF_ERROR means no progress was possible, and Z_OK with the input used up and room
            // left waits for more; Z_OK with a full step loops again.
            if (status == Z_BUF_ERROR || (status == Z_OK && m_stream.avail_in == 0 && m_stream.avail_out > 0))
                return Result::Fine; // wants more input
            if (status != Z_OK)
                return Result::Corrupt;
        }
    }

    bool started() const { return m_fed > 0; }
    bool ended() const { return m_ended; }

private:
    z_stream m_stream{};
    qint64 m_fed = 0;
    bool m_ready = false;
    bool m_ended = false;
    bool m_triedRaw = false;
};

// Empty gives DefaultMaxBytes; "abc" or "0" give it too, with a warning; a value above
// LargestMaxBytes is cut to it.
qint64 ReplySizeGuard::configuredMax(ConfigMgr *config)
{
    const QString text = config->get<QString>(kMaxKey, QString()).trimmed();
    if (text.isEmpty())
        return DefaultMaxBytes;
    bool whole = false;
    const qint64 value = text.toLongLong(&whole);
    if (!whole || value <= 0) {
        if (warningsOn())
            logger("")->warning(
                QStringLiteral(
                    "ReplySizeGuard: \"%1\" is not a positive whole number ('%2'); the bound is %3 bytes")
                    .arg(QLatin1String(kMaxKey), text, QString::number(DefaultMaxBytes)));
        return DefaultMaxBytes;
    }
    if (value > LargestMaxBytes) {
        if (warningsOn())
            logger("")->warning(
                QStringLiteral("ReplySizeGuard: \"%1\" is above %2 bytes; the bound is %2 bytes")
                    .arg(QLatin1String(kMaxKey), QString::number(LargestMaxBytes)));
        return LargestMaxBytes;
    }
    return value;
}

void ReplySizeGuard::askForEncodings(QNetworkRequest *request)
{
    // A header the caller set is kept, and that reply is then not inflated by the guard.
    if (!request->hasRawHeader(kAcceptEncoding))
        request->setRawHeader(kAcceptEncoding, kAskedEncodings);
}

ReplySizeGuard::ReplySizeGuard(QNetworkReply *reply, qint64 maxBytes)
    : QObject(reply), m_reply(reply), m_max(maxBytes)
{
    // Direct connections run readHeaders and collect inside the reply's own signals, so each batch
    // of bytes is counted against the bound as it arrives.
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplySizeGuard::readHeaders, Qt::DirectConnection);
    connect(reply, &QNetworkReply::readyRead, this, &ReplySizeGuard::collect, Qt::DirectConnection);
}

ReplySizeGuard::~ReplySizeGuard() = default;

void ReplySizeGuard::watch(QNetworkReply *reply, qint64 maxBytes)
{
    // Owned by the reply (its parent).
    new ReplySizeGuard(reply, maxBytes);
}

ReplySizeGuard *ReplySizeGuard::of(const QNetworkReply *reply)
{
    return reply->findChild<ReplySizeGuard *>(QString(), Qt::FindDirectChildrenOnly);
}

bool ReplySizeGuard::tripped(const QNetworkReply *reply)
{
    ReplySizeGuard *guard = of(reply);
    if (!guard)
        return false;
    // Bytes that came with the end of the reply count too.
    guard->collect();
    // Only a reply that finished without a network error is checked for a compressed body cut
    // short.
    if (!guard->m_tripped && reply->isFinished() && reply->error() == QNetworkReply::NoError)
        guard->finish();
    return guard->m_tripped;
}

bool ReplySizeGuard::inflates(const QNetworkReply *reply)
{
    const ReplySizeGuard *guard = of(reply);
    return guard && guard->m_inflater;
}

QByteArray ReplySizeGuard::takeBody(QNetworkReply *reply)
{
    ReplySizeGuard *guard = of(reply);
    if (!guard)
        return reply->readAll();
    guard->collect();
    // Leaves the guard's body empty, so a later call returns only bytes that arrived since; after
    // a trip the body is already empty.
    return std::exchange(guard->m_body, QByteArray());
}

void ReplySizeGuard::readHeaders()
{
    // Runs once, from metaDataChanged or from the first collect, whichever comes first.
    if (m_headersRead || m_tripped)
        return;
    m_headersRead = true;
    if (inflatable(m_reply)) {
        m_inflater = std::make_unique<Inflater>();
        return;
    }
    // For an inflated body Content-Length counts compressed bytes, so only plain bodies are
    // checked here; an absent, unparsable or negative value leaves the bound to collectPlain.
    bool known = false;
    const qint64 announced = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
    if (!known || announced < 0)
        return;
    // An announced length over the bound trips before any byte of the body is read.
    if (announced > m_max) {
        trip(QStringLiteral("body over the bound of %1 bytes (\"%2\"), %3 bytes announced")
                 .arg(QString::number(m_max), QLatin1String(kMaxKey), QString::number(announced)));
        return;
    }
    // One allocation for the whole body; pages not written are never touched.
    m_body.reserve(int(announced));
}

void ReplySizeGuard::collect()
{
    if (m_tripped)
        return;
    // Every available byte is taken in one go; zero means the signal brought nothing new.
    const qint64 available = m_reply->bytesAvailable();
    if (available <= 0)
        return;
    readHeaders();
    if (m_inflater)
        collectCompressed(available);
    else
        collectPlain(available);
}

void ReplySizeGuard::collectPlain(qint64 available)
{
    // Checked before reading, so a plain body never exceeds m_max: with a bound of 1000, 900 held
    // and 200 available, total 1100 trips.
    const qint64 total = m_body.size() + available;
    if (total > m_max) {
        trip(QStringLiteral("body over the bound of %1 bytes (\"%2\"), %3 bytes received")
                 .arg(QString::number(m_max), QLatin1String(kMaxKey), QString::number(total)));
        return;
    }
    const int start = m_body.size();
    m_body.resize(int(total));
    const qint64 read = m_reply->read(m_body.data() + start, available);
    m_body.resize(start + int(qMax<qint64>(read, 0)));
}

void ReplySizeGuard::collectCompressed(qint64 available)
{
    const QByteArray input = m_reply->read(available);
    switch (m_inflater->feed(input.constData(), input.size(), &m_body, m_max)) {
    case Inflater::Result::Fine:
        return;
    case Inflater::Result::OverLimit:
        // The message is built before trip() clears m_body, so it reports the inflated size
        // reached.
        trip(QStringLiteral("body over the bound of %1 bytes (\"%2\"), %3 bytes after inflating")
                 .arg(QString::number(m_max), QLatin1String(kMaxKey), QString::number(m_body.size())));
        return;
    case Inflater::Result::Corrupt:
        trip(QStringLiteral("the %1 body does not inflate")
                 .arg(QString::fromLatin1(contentEncoding(m_reply))));
        return;
    }
}

// An inflater never fed, as for a reply with no body, is not tripped.
void ReplySizeGuard::finish()
{
    // A compressed stream that stops before its end is a body cut short.
    if (m_inflater && m_inflater->started() && !m_inflater->ended())
        trip(QStringLiteral("the %1 body is cut short").arg(QString::fromLatin1(contentEncoding(m_reply))));
}

void ReplySizeGuard::trip(const QString &why)
{
    // Set first, so any collect or readHeaders reached while aborting returns at once.
    m_tripped = true;
    m_body = QByteArray();
    m_inflater.reset();
    if (errorsOn())
        logger("")->error(QStringLiteral("ReplySizeGuard: reply for seq:%1,hash:%2 ended: %3")
                              .arg(m_reply->request().attribute(SeqAttribute).toString(),
                                   replyKey(m_reply->request()), why));
    // A reply that has finished already is answered by the caller, who asked tripped().
    if (!m_reply->isFinished())
        m_reply->abort();
}
