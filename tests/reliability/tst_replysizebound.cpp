// No reply can grow the host process without limit: a body that passes the bound of
// "CvOvqMaxReplyBytes" (16 MiB unless set) ends as a failed exchange, code 0 with empty
// text, answered once, whatever the server sends: a Content-Length over the bound, a body
// without a length that never ends, a small gzip body that inflates past the bound.
// Compressed bodies are inflated by the plug-in itself: one that does not inflate or is
// cut short fails the same way.

#include "embeddedplugin.h"
#include "loopwatch.h"
#include "operationcases.h"
#include "rawserver.h"

#include "client/corvaneclient.h"
#include "deviceroot.h"
#include "logcapture.h"
#include "processmemory.h"
#include "testserver.h"

#include <QtTest>

#include <zlib.h>

#include <algorithm>
#include <mutex>

using namespace corvanereliability;
using namespace corvanetest;
using corvanetest::TestServer;

namespace {

constexpr qint64 kDefaultBound = qint64(16) * 1024 * 1024;
constexpr qint64 kSmallBound = 200000;
// A server's "endless" body stops here, so that a client without a bound fails the test
// by its size instead of taking the machine's memory.
constexpr qint64 kEndlessStops = qint64(512) * 1024 * 1024;
constexpr qint64 kAnnouncedHuge = qint64(300) * 1024 * 1024;
// Generous: the process with Qt, both servers and one body at the bound.
constexpr qint64 kResidentCeiling = qint64(200) * 1000 * 1000;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine (256 MiB by default) and maps its
// shadow: the resident size no longer says what the code holds.
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif
const QString kBoundKey = QStringLiteral("CvOvqMaxReplyBytes");

enum Scheme
{
    Http,
    Https,
};

// How the server frames a body.
enum Framing
{
    WithLength,       // Content-Length
    WithoutLength,    // HTTP: read to the close; HTTPS: chunked
    Endless,          // without a length, never finished (up to kEndlessStops)
    AnnouncedHuge,    // Content-Length of 300 MiB, then the bytes as the client takes them
    GzipZeros,        // "Content-Encoding: gzip" holding `size` zero bytes
    GzipLetters,      // "Content-Encoding: gzip" holding `size` letters
    GzipCut,          // the first half of GzipLetters, then the close
    GzipGarbage,      // "Content-Encoding: gzip" on `size` letters that are not gzip
    DeflateRaw,       // "Content-Encoding: deflate" without the zlib wrapper, `size` letters
    DeflateZlib,      // "Content-Encoding: deflate" with the zlib wrapper, `size` letters
    RedirectEndless,  // a 302 with a target, and an endless body
    GzipMembersSplit, // two gzip members of `size` letters each, a pause after the second's first byte
    DeflateRawSplit,  // DeflateRaw, a pause after its first byte
    LastByteLate,     // Content-Length, all bytes but the last, a pause of 1.5 s, the last
};

constexpr int kGzip = 15 + 16;
constexpr int kZlib = 15;
constexpr int kRawDeflate = -15;

// `size` copies of `fill`, deflated piece by piece into the wrapper `windowBits` names.
std::string deflated(char fill, qint64 size, int windowBits = kGzip)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::string();
    std::string piece(1024 * 1024, fill);
    std::string out;
    char buffer[64 * 1024];
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    do {
        const qint64 take = qMin<qint64>(left, qint64(piece.size()));
        left -= take;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(&piece[0]);
        stream.avail_in = uInt(take);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

std::string rawHead(const std::string &status, const std::string &headers)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n" +
           headers + "\r\n";
}

// Writes `size` bytes of 'x' (or until the peer goes); false when the peer went first.
bool writeBody(RawConnection &c, qint64 size)
{
    const std::string chunk(64 * 1024, 'x');
    for (qint64 sent = 0; sent < size;) {
        const qint64 take = qMin<qint64>(size - sent, qint64(chunk.size()));
        if (!c.write(take == qint64(chunk.size()) ? chunk : chunk.substr(0, std::size_t(take))))
            return false;
        sent += take;
    }
    return true;
}

RawServer::Handler rawHandler(Framing framing, qint64 size, const std::string &baseUrl)
{
    using namespace std::chrono_literals;
    return [=](RawConnection &c) {
        RawRequest request;
        if (!c.readRequest(&request))
            return;
        switch (framing) {
        case WithLength:
            if (c.write(rawHead("200 OK", "Content-Length: " + std::to_string(size) + "\r\n")))
                writeBody(c, size);
            break;
        case WithoutLength:
            // The close ends the body.
            if (c.write(rawHead("200 OK", std::string())))
                writeBody(c, size);
            c.close();
            return;
        case Endless:
            if (c.write(rawHead("200 OK", std::string())) && writeBody(c, kEndlessStops))
                c.waitForPeerClose(30s);
            return;
        case AnnouncedHuge:
            if (c.write(rawHead("200 OK", "Content-Length: " + std::to_string(kAnnouncedHuge) + "\r\n")) &&
                writeBody(c, kEndlessStops / 8))
                c.waitForPeerClose(30s);
            return;
        case GzipZeros:
        case GzipLetters:
        case GzipGarbage:
        case DeflateRaw:
        case DeflateZlib: {
            std::string body;
            if (framing == GzipGarbage)
                body.assign(std::size_t(size), 'a');
            else if (framing == DeflateRaw || framing == DeflateZlib)
                body = deflated('a', size, framing == DeflateRaw ? kRawDeflate : kZlib);
            else
                body = deflated(framing == GzipZeros ? '\0' : 'a', size);
            const std::string encoding = framing == DeflateRaw || framing == DeflateZlib ? "deflate" : "gzip";
            c.write(rawHead("200 OK", "Content-Encoding: " + encoding +
                                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                    body);
            break;
        }
        case GzipCut: {
            const std::string body = deflated('a', size);
            if (c.write(rawHead("200 OK", "Content-Encoding: gzip\r\n")))
                c.write(body.substr(0, body.size() / 2));
            c.close();
            return;
        }
        case LastByteLate:
            if (c.write(rawHead("200 OK", "Content-Length: " + std::to_string(size) + "\r\n")) &&
                writeBody(c, size - 1) && c.pause(1500ms))
                c.write("x");
            break;
        case GzipMembersSplit:
        case DeflateRawSplit: {
            const std::string first = framing == DeflateRawSplit ? std::string() : deflated('a', size);
            const std::string second = deflated('a', size, framing == DeflateRawSplit ? kRawDeflate : kGzip);
            const std::string encoding = framing == DeflateRawSplit ? "deflate" : "gzip";
            const std::size_t length = first.size() + second.size();
            // The body arrives in two reads, the second starting one byte into a stream.
            if (c.write(rawHead("200 OK", "Content-Encoding: " + encoding +
                                              "\r\nContent-Length: " + std::to_string(length) + "\r\n") +
                        first + second.substr(0, 1)) &&
                c.pause(200ms))
                c.write(second.substr(1));
            break;
        }
        case RedirectEndless:
            if (c.write(rawHead("302 Found", "Location: " + baseUrl + "/elsewhere\r\n")) &&
                writeBody(c, kEndlessStops))
                c.waitForPeerClose(30s);
            return;
        }
        c.waitForPeerClose(5s);
    };
}

// What the HTTPS server sends next; set by the test thread, read by the server's.
struct HttpsPlan
{
    std::mutex mutex;
    Framing framing = WithLength;
    qint64 size = 0;
};

void serveHttps(HttpsPlan *plan, const httplib::Request &, httplib::Response &response)
{
    Framing framing;
    qint64 size;
    {
        std::lock_guard<std::mutex> lock(plan->mutex);
        framing = plan->framing;
        size = plan->size;
    }
    if (framing == WithLength) {
        response.set_content(std::string(std::size_t(size), 'x'), "application/octet-stream");
        return;
    }
    if (framing == Endless)
        size = kEndlessStops;
    // Chunked; a type the server does not compress.
    response.set_chunked_content_provider(
        "application/octet-stream", [size](std::size_t offset, httplib::DataSink &sink) {
            if (qint64(offset) >= size) {
                sink.done();
                return true;
            }
            const std::string chunk(std::size_t(qMin<qint64>(64 * 1024, size - qint64(offset))), 'x');
            return sink.write(chunk.data(), chunk.size());
        });
}

QString schemeName(Scheme scheme)
{
    return scheme == Https ? QStringLiteral("HTTPS") : QStringLiteral("HTTP");
}

} // namespace

class TestReplySizeBound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void aroundTheBound_data();
    void aroundTheBound();
    void hostileReplies_data();
    void hostileReplies();
    void badBoundSetting_data();
    void badBoundSetting();
    void totalBound();
    void manyLargeReplies_data();
    void manyLargeReplies();

private:
    void usePlugin(Scheme scheme);
    void serve(Scheme scheme, Framing framing, qint64 size);
    // Sends one request and checks that it is answered exactly once, with `status` and a
    // body of `bodySize` characters; returns the sequence number.
    quint32 expectOneAnswer(int status, int bodySize);

    corvanetest::DeviceRoot m_root;
    RawServer m_raw;
    HttpsPlan m_plan;
    TestServer m_https{corvanetest::TlsIdentity{TestServer::certFile("leaf-chain.pem"),
                                                TestServer::certFile("leaf.key"), false}};
    std::unique_ptr<EmbeddedPlugin> m_host;
    Scheme m_scheme = Http;
    quint32 m_seq = 0;
};

void TestReplySizeBound::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_root.putShippedRequestConfig());
    QString error;
    QVERIFY2(EmbeddedPlugin::load(&error), qPrintable(error));
    QVERIFY(m_raw.start());
    m_https.onAny(".*", [this](const httplib::Request &request, httplib::Response &response) {
        serveHttps(&m_plan, request, response);
    });
    QVERIFY(m_https.start());
    m_host = std::make_unique<EmbeddedPlugin>();
    // The guard, not the time-out, must end every hostile reply.
    m_host->set(EmbeddedPlugin::serverSettings(
        m_raw.port(), {
                          {QStringLiteral("PrivacyNetworkExpiredTime"), QStringLiteral("20")},
                          {QStringLiteral("HttpVerifyPeer"), QStringLiteral("0")},
                      }));
    m_scheme = Https;
    usePlugin(Http);
}

void TestReplySizeBound::cleanupTestCase()
{
    m_host.reset();
    m_https.stop();
    m_raw.stop();
}

void TestReplySizeBound::init()
{
    m_host->clearAnswers();
    m_host->config().remove(kBoundKey);
}

void TestReplySizeBound::usePlugin(Scheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_host->stop();
    m_host->set({
        {QStringLiteral("CvOvqServerType"), scheme == Https ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("CvOvqServerPort"), QString::number(scheme == Https ? m_https.port() : m_raw.port())},
    });
    QVERIFY(m_host->start());
    auto *client = qobject_cast<CorvaneClient *>(m_host->client());
    QVERIFY(client);
    QCOMPARE(client->proxyType(), scheme == Https ? PROXY_HTTPS : PROXY_HTTP);
    m_scheme = scheme;
}

void TestReplySizeBound::serve(Scheme scheme, Framing framing, qint64 size)
{
    usePlugin(scheme);
    if (scheme == Https) {
        std::lock_guard<std::mutex> lock(m_plan.mutex);
        m_plan.framing = framing;
        m_plan.size = size;
    } else {
        m_raw.setHandler(rawHandler(framing, size, m_raw.url()));
    }
}

quint32 TestReplySizeBound::expectOneAnswer(int status, int bodySize)
{
    const quint32 seq = ++m_seq;
    if (!m_host->send(requestKey(REQ_EVENT_CALL_LOG, OPERATION_GET),
                      {{QStringLiteral("accountIndex"), QStringLiteral("1")}}, seq)) {
        QTest::qFail("no handler for the request", __FILE__, __LINE__);
        return seq;
    }
    [&] {
        QTRY_COMPARE_WITH_TIMEOUT(m_host->answers(seq), 1, 40000);
        // A late time-out or a second finish has its chance to answer again.
        runFor(300);
        QCOMPARE(m_host->answers(seq), 1);
        QCOMPARE(m_host->total(), 1);
        const NetWorkResponse response = m_host->last(seq);
        QCOMPARE(response.code, status);
        QCOMPARE(response.body.size(), bodySize);
        auto *client = qobject_cast<CorvaneClient *>(m_host->client());
        QVERIFY(client);
        QVERIFY(client->inFlight().empty());
    }();
    return seq;
}

void TestReplySizeBound::aroundTheBound_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<int>("framing");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("status");

    for (const Scheme scheme : {Http, Https}) {
        for (const Framing framing : {WithLength, WithoutLength}) {
            const QString how = framing == WithLength ? QStringLiteral("with Content-Length")
                                                      : QStringLiteral("without Content-Length");
            const QString name = schemeName(scheme) + QStringLiteral(", ") + how;
            QTest::addRow("%s, one byte under", qPrintable(name))
                << int(scheme) << int(framing) << kSmallBound - 1 << 200;
            QTest::addRow("%s, at the bound", qPrintable(name))
                << int(scheme) << int(framing) << kSmallBound << 200;
            QTest::addRow("%s, one byte over", qPrintable(name))
                << int(scheme) << int(framing) << kSmallBound + 1 << 0;
        }
    }
}

void TestReplySizeBound::aroundTheBound()
{
    QFETCH(int, scheme);
    QFETCH(int, framing);
    QFETCH(qint64, size);
    QFETCH(int, status);

    // The bound is read at every request: a changed setting applies to the next one.
    m_host->config().set(kBoundKey, QString::number(kSmallBound));
    serve(Scheme(scheme), Framing(framing), size);
    corvanetest::LogCapture log(3);
    const quint32 seq = expectOneAnswer(status, status == 200 ? int(size) : 0);
    if (QTest::currentTestFailed())
        return;

    const QStringList errors = log.texts(TavLogger::Severity::Error);
    if (status == 200) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        return;
    }
    // One line names the request, the bound and the bytes seen.
    QCOMPARE(errors.size(), 1);
    const QString line = errors.first();
    QVERIFY2(line.contains(QStringLiteral("seq:%1,").arg(seq)), qPrintable(line));
    QVERIFY2(line.contains(QString::number(kSmallBound)) && line.contains(kBoundKey), qPrintable(line));
    QVERIFY2(line.contains(QString::number(size)), qPrintable(line));
}

void TestReplySizeBound::hostileReplies_data()
{
    QTest::addColumn<int>("scheme");
    QTest::addColumn<int>("framing");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("bound"); // empty: the key is absent
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("bodySize");

    const QString absent;
    QTest::addRow("endless body, HTTP") << int(Http) << int(Endless) << qint64(0) << absent << 0 << 0;
    QTest::addRow("endless chunked body, HTTPS")
        << int(Https) << int(Endless) << qint64(0) << absent << 0 << 0;
    QTest::addRow("300 MiB announced") << int(Http) << int(AnnouncedHuge) << qint64(0) << absent << 0 << 0;
    // About 500 KiB on the wire; Qt would inflate it all at once on its network thread.
    QTest::addRow("gzip inflating to 512 MiB")
        << int(Http) << int(GzipZeros) << qint64(512) * 1024 * 1024 << absent << 0 << 0;
    QTest::addRow("gzip inflating to one byte over a set bound")
        << int(Http) << int(GzipLetters) << kSmallBound + 1 << QString::number(kSmallBound) << 0 << 0;
    QTest::addRow("gzip inflating to the set bound")
        << int(Http) << int(GzipLetters) << kSmallBound << QString::number(kSmallBound) << 200
        << int(kSmallBound);
    QTest::addRow("gzip cut short") << int(Http) << int(GzipCut) << kSmallBound << absent << 0 << 0;
    QTest::addRow("gzip that is not gzip")
        << int(Http) << int(GzipGarbage) << kSmallBound << absent << 0 << 0;
    QTest::addRow("deflate without its wrapper")
        << int(Http) << int(DeflateRaw) << kSmallBound << absent << 200 << int(kSmallBound);
    QTest::addRow("deflate with its wrapper")
        << int(Http) << int(DeflateZlib) << kSmallBound << absent << 200 << int(kSmallBound);
    // However the body is split, it decodes the same.
    QTest::addRow("two gzip members, the second split after its first byte")
        << int(Http) << int(GzipMembersSplit) << qint64(1000) << absent << 200 << 2000;
    QTest::addRow("raw deflate, its first byte alone")
        << int(Http) << int(DeflateRawSplit) << qint64(1000) << absent << 200 << 1000;
    QTest::addRow("redirect with an endless body")
        << int(Http) << int(RedirectEndless) << qint64(0) << absent << 0 << 0;
    QTest::addRow("endless body, bound of 1 MiB set")
        << int(Http) << int(Endless) << qint64(0) << QStringLiteral("1048576") << 0 << 0;
}

void TestReplySizeBound::hostileReplies()
{
    QFETCH(int, scheme);
    QFETCH(int, framing);
    QFETCH(qint64, size);
    QFETCH(QString, bound);
    QFETCH(int, status);
    QFETCH(int, bodySize);

    if (!bound.isEmpty())
        m_host->config().set(kBoundKey, bound);
    serve(Scheme(scheme), Framing(framing), size);
    const int acceptedBefore = m_raw.accepted();
    const bool peakKnown = corvanetest::resetPeakResident();
    corvanetest::LogCapture log(3);
    expectOneAnswer(status, bodySize);
    if (QTest::currentTestFailed())
        return;

    if (status != 200) {
        const QStringList errors = log.texts(TavLogger::Severity::Error);
        QCOMPARE(errors.size(), 1);
        const QString expectedBound = bound.isEmpty() ? QString::number(kDefaultBound) : bound;
        const bool overBound = framing != GzipCut && framing != GzipGarbage;
        QVERIFY2(!overBound || errors.first().contains(expectedBound), qPrintable(errors.first()));
    }
    if (framing == RedirectEndless) {
        // The redirect is not followed.
        QCOMPARE(m_raw.accepted() - acceptedBefore, 1);
    }
    if (!kResidentMeaningful)
        return;
    const qint64 peak = peakKnown ? corvanetest::peakResidentBytes() : corvanetest::residentBytes();
    QVERIFY2(peak > 0, "resident size unreadable");
    QVERIFY2(peak < kResidentCeiling, qPrintable(QStringLiteral("peak resident size %1 bytes").arg(peak)));
}

void TestReplySizeBound::badBoundSetting_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("warned");

    QTest::addRow("empty") << QString() << false;
    QTest::addRow("words") << QStringLiteral("lots") << true;
    QTest::addRow("zero") << QStringLiteral("0") << true;
    QTest::addRow("negative") << QStringLiteral("-5") << true;
    QTest::addRow("a fraction") << QStringLiteral("1.5") << true;
    QTest::addRow("a number and a unit") << QStringLiteral("16M") << true;
}

void TestReplySizeBound::badBoundSetting()
{
    QFETCH(QString, value);
    QFETCH(bool, warned);

    // Each value gives the default bound: a body far over the value passes, one over the
    // default does not.
    m_host->config().set(kBoundKey, value);
    corvanetest::LogCapture log(4);
    serve(Http, WithLength, 300000);
    expectOneAnswer(200, 300000);
    serve(Http, WithLength, kDefaultBound + 1);
    m_host->clearAnswers();
    expectOneAnswer(0, 0);
    if (QTest::currentTestFailed())
        return;
    const QStringList warnings = log.texts(TavLogger::Severity::Warning);
    if (!warned) {
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        return;
    }
    QVERIFY(!warnings.isEmpty());
    for (const QString &line : warnings)
        QVERIFY2(line.contains(kBoundKey), qPrintable(line));
}

void TestReplySizeBound::totalBound()
{
    // Two bodies of 12 MB, each within its own bound, held at once: together they would pass a
    // total bound of 20 MB. The one whose bytes would pass it fails (code 0, one line naming
    // the total bound), and the other is answered whole.
    const QString totalKey = QStringLiteral("CvOvqMaxTotalReplyBytes");
    constexpr qint64 kEach = 12000000;
    m_host->config().set(totalKey, QStringLiteral("20000000"));
    serve(Http, LastByteLate, kEach);
    corvanetest::LogCapture log(3);
    const quint32 first = ++m_seq;
    const quint32 second = ++m_seq;
    for (const quint32 seq : {first, second})
        QVERIFY(m_host->send(requestKey(REQ_EVENT_CALL_LOG, OPERATION_GET),
                             {{QStringLiteral("accountIndex"), QStringLiteral("1")}}, seq));
    QTRY_COMPARE_WITH_TIMEOUT(m_host->total(), 2, 40000);
    runFor(300);
    m_host->config().remove(totalKey);
    QCOMPARE(m_host->answers(first), 1);
    QCOMPARE(m_host->answers(second), 1);
    QList<int> codes{m_host->last(first).code, m_host->last(second).code};
    std::sort(codes.begin(), codes.end());
    QCOMPARE(codes, QList<int>({0, 200}));
    const NetWorkResponse whole =
        m_host->last(first).code == 200 ? m_host->last(first) : m_host->last(second);
    QCOMPARE(whole.body.size(), int(kEach));
    const QStringList errors = log.texts(TavLogger::Severity::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(totalKey) && errors.first().contains(QLatin1String("20000000")),
             qPrintable(errors.first()));
}

void TestReplySizeBound::manyLargeReplies_data()
{
    QTest::addColumn<int>("framing");
    QTest::addRow("plain") << int(WithLength);
    QTest::addRow("gzip") << int(GzipLetters);
}

void TestReplySizeBound::manyLargeReplies()
{
    // Many replies, each under its own bound, together within "CvOvqMaxTotalReplyBytes": the
    // reply that would pass it fails (code 0), the others go on, each is answered once.
    QFETCH(int, framing);
    // About 2 GB resident for a while: run by hand, not in the suite of a shared machine.
    if (qEnvironmentVariableIsEmpty("CORVANE_MEASURE_MEMORY"))
        QSKIP("a measurement: set CORVANE_MEASURE_MEMORY=1 to run it");
    constexpr int kReplies = 64;
    constexpr qint64 kEach = qint64(15) * 1024 * 1024;
    serve(Http, Framing(framing), kEach);
    // The host hands the bodies on; the test keeps only who was answered, and how.
    QMap<quint32, int> answers;
    QMap<int, int> codes;
    m_host->host().setKeepAnswers(false);
    const QMetaObject::Connection counting = connect(
        &m_host->host(), &PluginHost::response, this,
        [&](const QString &, const NetWorkResponse &record) {
            answers[record.seq] += 1;
            codes[record.code] += 1;
        },
        Qt::DirectConnection);
    const bool peakKnown = corvanetest::resetPeakResident();
    corvanetest::LogCapture log(3);
    const quint32 first = m_seq + 1;
    for (int i = 0; i < kReplies; ++i) {
        QVERIFY(m_host->send(requestKey(REQ_EVENT_CALL_LOG, OPERATION_GET),
                             {{QStringLiteral("accountIndex"), QStringLiteral("1")}}, ++m_seq));
    }
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), kReplies, 180000);
    runFor(300);
    disconnect(counting);
    m_host->host().setKeepAnswers(true);
    for (quint32 seq = first; seq <= m_seq; ++seq)
        QCOMPARE(answers.value(seq), 1);
    QCOMPARE(codes.value(200) + codes.value(0), kReplies);
    QCOMPARE(log.texts(TavLogger::Severity::Error).size(), codes.value(0));
    for (const QString &line : log.texts(TavLogger::Severity::Error))
        QVERIFY2(line.contains(QLatin1String("CvOvqMaxTotalReplyBytes")), qPrintable(line));
    const qint64 peak = peakKnown ? corvanetest::peakResidentBytes() : corvanetest::residentBytes();
    qInfo("%d replies of 15 MiB: %d answered 200, %d failed, peak resident size %lld MB", kReplies,
          codes.value(200), codes.value(0), peak / 1000000);
    // The figure is recorded, not bounded here: most of it is Qt's read-ahead and the answers
    // queued to the host, which the plug-in does not hold (tests/reliability/NOTES.md).
}

QTEST_GUILESS_MAIN(TestReplySizeBound)
#include "tst_replysizebound.moc"
