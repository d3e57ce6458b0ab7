// A reply's body fed in any split: identity, gzip (one member or several, trailing bytes),
// zlib and raw deflate, empty, cut short, over the bounds. The answer never depends on
// where the pieces end.

#include "client/bodydecoder.h"
#include "client/replybudget.h"

#include <QtTest>

#include <zlib.h>

#include <cstring>

using namespace corvaneclient;

// Registers the failure enum with Qt's metatype system, so a QTest data column can hold it and
// QFETCH can read it back.
Q_DECLARE_METATYPE(BodyDecoder::Failure)

namespace {

// `data` compressed with the wrapper `windowBits` selects: 31 gzip, 15 zlib, -15 raw deflate.
QByteArray compressed(const QByteArray &data, int windowBits)
{
    // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream stream{};
    // Uses best compression and memory level 8, with the wrapper chosen by windowBits. If set-up
    // fails, an empty array comes back, so rows built on it fail their comparisons rather than
    // crash.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound gives the worst-case output for this input under this stream's settings, plus
    // 32 spare bytes. With room for everything, one deflate call with Z_FINISH can end the stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // total_out counts the bytes deflate actually wrote; the unused tail of the buffer is cut off.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// 31 is 15 plus 16, which asks zlib for a gzip header and trailer.
QByteArray gzip(const QByteArray &data)
{
    return compressed(data, 31);
}

// What one decode run ends with: the failure the decoder reports and the body taken from it
// afterwards.
struct Result
{
    BodyDecoder::Failure failure;
    QByteArray body;
};

// A sequential device that holds what has arrived, as a reply does.
class PieceDevice : public QIODevice
{
public:
    // Opened read-only at construction, so QIODevice::read works without the caller opening it.
    PieceDevice() { open(QIODevice::ReadOnly); }
    void add(const QByteArray &piece) { m_held += piece; }
    bool isSequential() const override { return true; }
    // Adds QIODevice's own buffered count, so bytes the base class has already pulled in still
    // count as available. After add("abc") with nothing buffered, this gives 3.
    qint64 bytesAvailable() const override { return m_held.size() + QIODevice::bytesAvailable(); }

protected:
    // Hands out at most maxSize bytes from the front of what is held and drops them. When nothing
    // is held it returns 0, meaning nothing has arrived yet, not -1 for an error.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int size = int(qMin<qint64>(maxSize, m_held.size()));
        std::memcpy(data, m_held.constData(), std::size_t(size));
        m_held.remove(0, size);
        return size;
    }
    // Refuses every write; the device only delivers bytes.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_held;
};

// Fed as bytes, or read from a device piece by piece as the client reads a reply.
Result decode(const QByteArray &encoding, qint64 length, const QList<QByteArray> &pieces, qint64 max,
              bool fromDevice)
{
    // No ReplyBudget is passed here, so only `max` limits the body; totalBound tests the shared
    // limit.
    BodyDecoder decoder(max, nullptr);
    decoder.begin(encoding, true, length);
    PieceDevice device;
    for (const QByteArray &piece : pieces) {
        if (fromDevice) {
            device.add(piece);
            // Offers all available bytes, including any an earlier feed left unread, so a decoder
            // that reads less than offered gets the rest with the next piece.
            decoder.feed(&device, device.bytesAvailable());
        } else {
            decoder.feed(piece);
        }
    }
    // Called after the last piece. The cut-short rows expect an incomplete body or compressed
    // stream to be reported by the end of this call.
    decoder.finish();
    // The body is taken even after a failure. Most failing rows expect it empty; CutShort and
    // NotAsked rows expect the bytes that arrived.
    return {decoder.failure(), decoder.takeBody()};
}

} // namespace

class TestBodyDecoder : public QObject
{
    Q_OBJECT

private slots:
    void anySplit_data();
    void anySplit();
    void totalBound();
};

void TestBodyDecoder::anySplit_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<qint64>("length"); // Content-Length, -1 when absent
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<qint64>("max");
    QTest::addColumn<BodyDecoder::Failure>("failure");
    QTest::addColumn<QByteArray>("body");

    using F = BodyDecoder::Failure;
    // 43 bytes; the bound rows below are built around that size.
    const QByteArray text = QByteArrayLiteral("<calls><call id=\"1\"/><call id=\"2\"/></calls>");
    // 1 MiB, far above every body here, so only rows that set `max` on purpose test a bound.
    const qint64 big = 1 << 20;
    const qint64 none = -1;
    QTest::addRow("identity") << QByteArray() << qint64(text.size()) << text << big << F::None << text;
    QTest::addRow("identity, no length") << QByteArray("identity") << none << text << big << F::None << text;
    // Announces 48 bytes, but only 43 arrive. The row expects CutShort and still keeps the 43
    // bytes as the body.
    QTest::addRow("identity, cut short")
        << QByteArray() << qint64(text.size() + 5) << text << big << F::CutShort << text;
    QTest::addRow("empty") << QByteArray() << qint64(0) << QByteArray() << big << F::None << QByteArray();
    // A gzip label with no bytes at all is expected to give an empty body and no failure, not
    // CompressedCutShort.
    QTest::addRow("empty gzip body") << QByteArray("gzip") << none << QByteArray() << big << F::None
                                     << QByteArray();
    QTest::addRow("gzip") << QByteArray("gzip") << none << gzip(text) << big << F::None << text;
    QTest::addRow("x-gzip") << QByteArray("x-gzip") << none << gzip(text) << big << F::None << text;
    // Concatenated members are expected to be inflated one after another and joined; an empty
    // member adds nothing.
    QTest::addRow("two gzip members") << QByteArray("gzip") << none << gzip("first, ") + gzip("second") << big
                                      << F::None << QByteArray("first, second");
    QTest::addRow("three gzip members, one empty")
        << QByteArray("gzip") << none << gzip("a") + gzip(QByteArray()) + gzip("b") << big << F::None
        << QByteArray("ab");
    // Bytes after a complete member that do not form another member are expected to be ignored.
    // The next row checks the same with a single byte.
    QTest::addRow("gzip with trailing bytes")
        << QByteArray("gzip") << none << gzip(text) + QByteArray("\n\0junk", 6) << big << F::None << text;
    QTest::addRow("gzip with one trailing byte")
        << QByteArray("gzip") << none << gzip(text) + QByteArray("\x1f") << big << F::None << text;
    // "deflate" must be accepted both zlib-wrapped (15) and raw (-15), with or without bytes after
    // the stream.
    QTest::addRow("zlib deflate") << QByteArray("deflate") << none << compressed(text, 15) << big << F::None
                                  << text;
    QTest::addRow("raw deflate with trailing bytes")
        << QByteArray("deflate") << none << compressed(text, -15) + QByteArray("\0\0\x10O") << big << F::None
        << text;
    QTest::addRow("raw deflate") << QByteArray("deflate") << none << compressed(text, -15) << big << F::None
                                 << text;
    // chopped(6) removes most of the 8-byte gzip trailer (CRC32 and size). The stream is then
    // incomplete, so no body is expected.
    QTest::addRow("gzip cut short") << QByteArray("gzip") << none << gzip(text).chopped(6) << big
                                    << F::CompressedCutShort << QByteArray();
    // left(12) keeps only the start of a second member after a complete first one. Even the
    // already-inflated "a" must not be returned.
    QTest::addRow("second member cut short") << QByteArray("gzip") << none << gzip("a") + gzip(text).left(12)
                                             << big << F::CompressedCutShort << QByteArray();
    QTest::addRow("gzip that is not")
        << QByteArray("gzip") << none << text << big << F::DoesNotInflate << QByteArray();
    // An encoding outside gzip, x-gzip and deflate gives NotAsked, but the raw bytes are kept as
    // the body.
    QTest::addRow("an encoding not asked for")
        << QByteArray("br") << none << text << big << F::NotAsked << text;
    // With a bound of 42 against 43 bytes the row expects OverBound and no body. The next row
    // passes at exactly 43, so the bound is inclusive.
    QTest::addRow("identity over the bound")
        << QByteArray() << none << text << qint64(text.size() - 1) << F::OverBound << QByteArray();
    QTest::addRow("identity at the bound")
        << QByteArray() << none << text << qint64(text.size()) << F::None << text;
    // The announced Content-Length alone exceeds the bound, and the row expects OverBound.
    QTest::addRow("announced over the bound") << QByteArray() << qint64(text.size()) << text
                                              << qint64(text.size() - 1) << F::OverBound << QByteArray();
    // 4000 repeated bytes compress to very little, yet a bound of 3999 fails and 4000 passes. The
    // bound counts inflated bytes, not received ones.
    QTest::addRow("gzip inflating over the bound")
        << QByteArray("gzip") << none << gzip(QByteArray(4000, 'z')) << qint64(3999) << F::OverBound
        << QByteArray();
    QTest::addRow("gzip inflating to the bound") << QByteArray("gzip") << none << gzip(QByteArray(4000, 'z'))
                                                 << qint64(4000) << F::None << QByteArray(4000, 'z');
}

void TestBodyDecoder::anySplit()
{
    QFETCH(QByteArray, encoding);
    QFETCH(qint64, length);
    QFETCH(QByteArray, sent);
    QFETCH(qint64, max);
    QFETCH(BodyDecoder::Failure, failure);
    QFETCH(QByteArray, body);

    // Every row runs twice: pieces passed as byte arrays, then through a device as the client
    // reads a reply.
    for (const bool fromDevice : {false, true}) {
        const char *const way = fromDevice ? "from a device" : "as bytes";
        const Result whole = decode(encoding, length, {sent}, max, fromDevice);
        QVERIFY2(whole.failure == failure, way);
        QVERIFY2(whole.body == body, way);
        // Each split point from 1 to size-1 gives two non-empty pieces. For an empty `sent` the
        // loop never runs.
        for (int at = 1; at < sent.size(); ++at) {
            const Result split = decode(encoding, length, {sent.left(at), sent.mid(at)}, max, fromDevice);
            QVERIFY2(split.failure == failure && split.body == body,
                     qPrintable(QStringLiteral("split at %1, %2").arg(at).arg(QLatin1String(way))));
        }
        // One byte per piece. For an empty `sent` the list is empty, and decode runs only begin
        // and finish.
        QList<QByteArray> bytes;
        for (int at = 0; at < sent.size(); ++at)
            bytes.append(sent.mid(at, 1));
        const Result byByte = decode(encoding, length, bytes, max, fromDevice);
        QVERIFY2(byByte.failure == failure, way);
        QVERIFY2(byByte.body == body, way);
    }
}

void TestBodyDecoder::totalBound()
{
    // The bodies held at once count together; a body's bytes count until its decoder goes.
    ReplyBudget budget;
    // A 100-byte limit shared by every decoder on this budget, well under each decoder's own bound
    // of 1000.
    budget.setLimit(100);
    auto first = std::make_unique<BodyDecoder>(1000, &budget);
    first->begin(QByteArray(), true, -1);
    QVERIFY(first->feed(QByteArray(60, 'a')));
    QCOMPARE(budget.held(), 60);
    const QByteArray body = first->takeBody();
    // Taking the body does not give its 60 bytes back; they stay counted until `first` is
    // destroyed.
    QCOMPARE(budget.held(), 60);

    BodyDecoder second(1000, &budget);
    second.begin(QByteArray(), true, -1);
    // 60 + 40 reaches exactly 100 and is accepted. One more byte would make 101, so that feed
    // fails with OverTotal.
    QVERIFY(second.feed(QByteArray(40, 'b')));
    QVERIFY(!second.feed(QByteArray("c")));
    QCOMPARE(second.failure(), BodyDecoder::Failure::OverTotal);
    QVERIFY(second.endsReply());
    // The failure text is expected to quote the name of the setting behind the shared limit.
    QVERIFY(second.failureText().contains(QLatin1String("\"CvOvqMaxTotalReplyBytes\"")));
    QCOMPARE(budget.held(), 60); // the failed body gave its bytes back

    // Destroying `first` releases its 60 bytes, leaving nothing held.
    first.reset();
    QCOMPARE(budget.held(), 0);
    BodyDecoder third(1000, &budget);
    third.begin(QByteArray("gzip"), true, -1);
    // The compressed input is small, but it inflates to 101 bytes, over the 100-byte limit. So the
    // budget counts decoded bytes, and after the failure it holds nothing.
    QVERIFY(!third.feed(gzip(QByteArray(101, 'z'))));
    QCOMPARE(third.failure(), BodyDecoder::Failure::OverTotal);
    QCOMPARE(budget.held(), 0);
}

QTEST_GUILESS_MAIN(TestBodyDecoder)
#include "tst_bodydecoder.moc"
