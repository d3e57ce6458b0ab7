/*
 * Measures how much the resident size grows while one 4 MiB reply is fetched and held, once
 * through a plain QNetworkAccessManager and once through the plug-in's request and response
 * handlers. measure starts the program twice, each time through peakInChild with kChildOption.
 * runChild is the child's half: it quiets logging and calls childFigures, which starts a local
 * BodyServer and lets peakOf sample the chosen fetch. The child prints one compact JSON line
 * holding either peakBytes or error. The parent reads that last line back and turns the two peaks
 * into a comparison and a per-body ratio.
 */
#include "replymemory.h"

#include "childprocess.h"

#include "memoryprobe.h"
#include "pluginhost.h"
#include "pluginside.h"

#include "devicepaths.h"
#include "factory.h"
#include "httphandler.h"
#include "tavlogger.h"

#include <httplib.h>

#include "quietlogs.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <thread>

namespace replymemory {

namespace {

// Limit for any single waitFor; each child process as a whole is given twice this.
constexpr int kWaitMs = 60000;
constexpr double kMiB = 1024.0 * 1024.0;

// Serves every GET with the same kBodyBytes of text, written from one small piece so
// that the server adds nothing body-sized to the process.
class BodyServer
{
public:
    // TCP_NODELAY is set and the ".*" route answers any GET path, so it does not matter which path
    // a side asks for.
    BodyServer()
    {
        m_server.set_tcp_nodelay(true);
        m_server.Get(".*", [](const httplib::Request &, httplib::Response &response) {
            // Built once, on the first request, and shared by every reply: 64 KiB against a 4 MiB
            // body.
            static const std::string piece(64 * 1024, 'a');
            // A type the server does not compress.
            response.set_content_provider(kBodyBytes, "application/octet-stream",
                                          [](std::size_t, std::size_t length, httplib::DataSink &sink) {
                                              // Each call writes at most one piece. The offset
                                              // argument is ignored because every byte is the
                                              // same, and the provider is called again until
                                              // kBodyBytes have gone out.
                                              return sink.write(piece.data(), std::min(length, piece.size()));
                                          });
        });
        // If binding fails, the port is not positive, no thread starts, and childFigures reports
        // the bind error.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port > 0)
            m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    // stop() has to come first: listen_after_bind blocks the thread until the server stops, so
    // joining before stopping would never return.
    ~BodyServer()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    // The listening thread captures this, so a copy would be served through the wrong object.
    BodyServer(const BodyServer &) = delete;
    BodyServer &operator=(const BodyServer &) = delete;

    int port() const { return m_port; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
};

// Runs the event loop until `done` or the wait limit.
void waitFor(const std::function<bool()> &done)
{
    // A 1 ms timer polls done. The single-shot timer ends the loop after kWaitMs whether or not
    // done became true, so callers check their own result afterwards.
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    tick.start(1);
    loop.exec();
}

// The plain application: the reply's bytes, read when it has finished.
QByteArray plainFetch(QNetworkAccessManager *manager, int port)
{
    QNetworkReply *reply =
        manager->get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/calllogs").arg(port))));
    // If the wait runs out, readAll returns only what has arrived, and the size check in
    // childFigures catches the shortfall.
    waitFor([reply] { return reply->isFinished(); });
    const QByteArray body = reply->readAll();
    // deleteLater only queues the deletion. peakOf flushes deferred deletes before each sample, so
    // this reply is gone before the next baseline is read.
    reply->deleteLater();
    return body;
}

// The plug-in's road: the response record's body.
std::optional<QString> pluginFetch(quint32 seq)
{
    // The answer comes under the request key with "rsp" in front.
    const QString replyKey = QString::fromStdString("rsp" + PluginSide::callLogsKey());
    std::optional<QString> body;
    const QMetaObject::Connection connection =
        QObject::connect(factory::getInstance<HttpRspHandler>(), &HttpRspHandler::response,
                         [&](const QString &key, const NetWorkResponse &response) {
                             // Only this seq's answer with status 200 fills body. Any other
                             // answer, including a failure for this seq, leaves body empty, and
                             // the wait runs its full kWaitMs.
                             if (key == replyKey && response.seq == seq && response.code == 200)
                                 body = response.body;
                         });
    // The handler is connected before dispatch, so an answer delivered during dispatch itself is
    // not missed.
    factory::getInstance<HttpReqHandler>()->dispatch(PluginSide::callLogsKey(), PluginSide::callLogsRequest(),
                                                     {seq});
    waitFor([&body] { return body.has_value(); });
    // The lambda refers to the local body, so it must be disconnected here; a later response would
    // otherwise write into a destroyed variable.
    QObject::disconnect(connection);
    return body;
}

struct Peak
{
    std::size_t bytes = 0;
    int bodySize = 0;
};

constexpr int kSamples = 5;

// The growth of the resident size while `fetch` receives one reply and holds what it
// returns, with the allocator's free pages handed back before each sample; the least of
// kSamples after one reply of warm-up (the allocator's arenas only ever add to it).
template <typename Fetch> Peak peakOf(Fetch fetch)
{
    // The first fetch is not sampled, so memory created on first use of the road is not counted as
    // reply memory.
    fetch();
    std::vector<std::size_t> samples;
    Peak result;
    for (int i = 0; i < kSamples; ++i) {
        // Deleting the last fetch's queued reply and handing back free heap makes `before` a
        // baseline without that reply.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        memoryprobe::releaseFreeHeap();
        const std::size_t before = memoryprobe::residentBytes();
        memoryprobe::resetPeakResident();
        // held keeps the returned body alive to the end of the iteration, so the peak covers the
        // body while it is held, not only while it is in transit.
        const auto held = fetch();
        const std::size_t peak = memoryprobe::peakResidentBytes();
        // Growth is clamped at zero. Example: before 40 MiB and peak 52.6 MiB gives 12.6 MiB.
        samples.push_back(peak > before ? peak - before : 0);
        // Only the last sample's size survives. The plug-in side reports QString characters and
        // the plain side reports bytes; since the body is all 'a', both should equal kBodyBytes.
        result.bodySize = int(held.size());
    }
    result.bytes = *std::min_element(samples.begin(), samples.end());
    return result;
}

QJsonObject childFigures(const QString &side, const QString &pluginPath)
{
    BodyServer server;
    if (server.port() <= 0)
        return {{QStringLiteral("error"), QStringLiteral("the body server could not bind")}};
    Peak peak;
    // Any side name other than "plain" takes the plug-in path.
    if (side == QLatin1String("plain")) {
        QNetworkAccessManager manager;
        peak = peakOf([&] { return plainFetch(&manager, server.port()); });
    } else {
        PluginHost host;
        BenchPluginSettings settings;
        settings.port = server.port();
        QString error;
        if (!startBenchPlugin(host, pluginPath, settings, &error)) {
            host.stop();
            host.dropClients();
            return {{QStringLiteral("error"), error}};
        }
        quint32 seq = 0;
        // seq counts from 1: the warm-up uses 1 and the samples use 2 to 6. A failed fetch gives
        // an empty string, whose size of 0 then fails the check below.
        peak = peakOf([&] { return pluginFetch(++seq).value_or(QString()); });
        host.stop();
        host.dropClients();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (peak.bodySize != kBodyBytes)
        return {{QStringLiteral("error"), QStringLiteral("%1 side received %2 of %3 body characters")
                                              .arg(side)
                                              .arg(peak.bodySize)
                                              .arg(kBodyBytes)}};
    return {{QStringLiteral("peakBytes"), double(peak.bytes)}};
}

std::optional<double> peakInChild(const QString &program, const QString &side, const QString &pluginPath,
                                  QString *problem)
{
    // The child gets kChildOption, the side and "--plugin" with the path, and is allowed 2 × 60000
    // = 120000 ms.
    const ChildResult child = runChild(
        program, {QLatin1String(kChildOption), side, QStringLiteral("--plugin"), pluginPath}, 2 * kWaitMs);
    if (!child.finished) {
        *problem = QStringLiteral("the %1 reply-memory run did not finish in time").arg(side);
        return std::nullopt;
    }
    // An error line takes precedence over the exit code, so the child's own explanation is
    // reported when it gave one.
    const QJsonObject figures = child.lastLine.object();
    if (figures.contains(QLatin1String("error"))) {
        *problem = figures.value(QLatin1String("error")).toString();
        return std::nullopt;
    }
    if (!child.succeeded || !figures.contains(QLatin1String("peakBytes"))) {
        *problem = QStringLiteral("the %1 reply-memory run failed (exit %2)").arg(side).arg(child.exitCode);
        return std::nullopt;
    }
    return figures.value(QLatin1String("peakBytes")).toDouble();
}

} // namespace

int runChild(const QString &side, const QString &pluginPath)
{
    // Logging is set up before any server or host exists, so this setup is outside every sample.
    quietLogs();
    DevicePaths::setFallbackRoot(QStringLiteral(CORVANE_BENCH_DEVICE_TREE));
    const QJsonObject figures = childFigures(side, pluginPath);
    // The parent reads only the child's last line, so the figures go out last, on one line.
    QTextStream(stdout) << QJsonDocument(figures).toJson(QJsonDocument::Compact) << '\n';
    return figures.contains(QLatin1String("error")) ? 1 : 0;
}

std::vector<Measure> measure(const QString &program, const QString &pluginPath)
{
    const QString peakName = QStringLiteral("memory.reply_peak");
    const QString perBodyName = QStringLiteral("memory.reply_peak_per_body");
    QString problem;
    // The plug-in child runs only if the plain one left no problem, so problem names the first
    // failure. If either peak is missing, both lines are reported as unavailable.
    const std::optional<double> plain = peakInChild(program, QStringLiteral("plain"), pluginPath, &problem);
    const std::optional<double> plugin =
        problem.isEmpty() ? peakInChild(program, QStringLiteral("plugin"), pluginPath, &problem)
                          : std::nullopt;
    if (!plain || !plugin)
        return {measures::unavailable(peakName, QStringLiteral("MiB"), problem),
                measures::unavailable(perBodyName, QStringLiteral("x body"), problem)};

    Measure peak = measures::versus(peakName, *plugin / kMiB, *plain / kMiB, QStringLiteral("MiB"));
    peak.note = QStringLiteral("resident growth while one 4 MiB reply is received and held; the peer reads "
                               "the same reply with readAll()");
    // The bytes and their UTF-16 text are three times the body; Qt's read-ahead and its
    // network thread's buffers add a little of their own.
    Measure perBody = measures::atMost(perBodyName, *plugin / kBodyBytes, QStringLiteral("x body"), 3.1,
                                       QStringLiteral("the bytes and their text, no more"));
    // The plain side's ratio is only noted for comparison; the limit is not applied to it.
    perBody.note =
        QStringLiteral("plain QNetworkAccessManager: %1 x body").arg(formatNumber(*plain / kBodyBytes));
    return {peak, perBody};
}

} // namespace replymemory
