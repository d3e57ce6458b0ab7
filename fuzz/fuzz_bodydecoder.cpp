// The body decoder fed any bytes: the first byte picks the Content-Encoding and whether a
// Content-Length is announced, the next two a place to split; the rest is the body. Fed
// whole, split there and byte by byte, it must answer the same: the same failure and the
// same body.

#include "fuzzsupport.h"

#include "client/bodydecoder.h"

#include <QByteArray>
#include <QList>

using corvaneclient::BodyDecoder;

namespace {

// Inflated bodies stop here, so that a bomb in the corpus costs little.
constexpr qint64 kMaxBytes = 1 << 20;

struct Result
{
    BodyDecoder::Failure failure;
    QByteArray body;
};

Result decode(const QByteArray &encoding, qint64 length, const QList<QByteArray> &pieces)
{
    BodyDecoder decoder(kMaxBytes, nullptr);
    decoder.begin(encoding, true, length);
    for (const QByteArray &piece : pieces)
        decoder.feed(piece);
    decoder.finish();
    return {decoder.failure(), decoder.takeBody()};
}

QString described(const Result &result)
{
    return QStringLiteral("failure %1, %2 bytes").arg(int(result.failure)).arg(result.body.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    corvanefuzz::init();
    if (size < 3)
        return 0;
    static const char *const encodings[] = {"", "identity", "gzip", "x-gzip", "deflate", "br"};
    const QByteArray encoding(encodings[data[0] % 6]);
    const QByteArray body(reinterpret_cast<const char *>(data + 3), int(size - 3));
    const qint64 length = (data[0] & 0x80) ? body.size() + (data[0] & 0x40 ? 1 : 0) : -1;
    const int at = body.isEmpty() ? 0 : int(((data[1] << 8) | data[2]) % body.size());

    const Result whole = decode(encoding, length, {body});
    const Result split = decode(encoding, length, {body.left(at), body.mid(at)});
    FUZZ_CHECK(split.failure == whole.failure && split.body == whole.body,
               QStringLiteral("split at %1: %2, whole: %3").arg(at).arg(described(split), described(whole)));
    QList<QByteArray> bytes;
    for (int i = 0; i < body.size(); ++i)
        bytes.append(body.mid(i, 1));
    const Result byByte = decode(encoding, length, bytes);
    FUZZ_CHECK(byByte.failure == whole.failure && byByte.body == whole.body,
               QStringLiteral("byte by byte: %1, whole: %2").arg(described(byByte), described(whole)));
    return 0;
}
