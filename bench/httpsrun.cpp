/*
 * Runs the HTTPS comparison. It starts the loopback server and the plug-in, learns the plug-in's
 * request target and headers, and gives plain Qt the same request. From fresh clients it counts
 * full TLS handshakes over 1,000 requests per side. It then runs alternating throughput rounds,
 * paired latency samples and memory per pending request, and turns them into measure lines. Sides
 * holds the host, both request sides, the shared request and each side's sequence counter.
 * Teardown resets the sides before stopping the host and dropping its clients.
 */
#include "httpsrun.h"

#include "eventspin.h"
#include "memoryprobe.h"
#include "networkrun.h"
#include "plainside.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "sectionchild.h"
#include "servercontrol.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <memory>

namespace httpsrun {

namespace {

constexpr int kNetworkTimeoutMs = 120000;
constexpr int kSlice = 2000;
constexpr int kWindow = 64;
// kLatencySeq starts latency sequence numbers at 2^30 = 1,073,741,824, far above those the
// throughput and handshake runs use.
constexpr int kHandshakeRequests = 1000;
constexpr quint32 kLatencySeq = 1u << 30;

QTextStream &err()
{
    // A single stream for all progress lines, made on first use.
    static QTextStream stream(stderr);
    return stream;
}

struct Sides
{
    PluginHost host;
    std::unique_ptr<PluginSide> plugin;
    std::unique_ptr<PlainSide> plain;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    quint32 pluginSeq = 10;
    quint32 plainSeq = 10;

    void freshPlain()
    {
        // A new side with the shared URL and headers, starting without the earlier side's
        // connections.
        plain = std::make_unique<PlainSide>();
        plain->setRequest(url, headers);
    }
};

// Resident growth per request while `count` are pending at the server, in KiB; the
// answers are then let go and awaited.
std::optional<double> memoryPerPending(RequestSide &side, quint32 *seq, ServerControl &server, int count)
{
    int answered = 0;
    // The counting callback pokes the final wait when the last answer arrives.
    side.setDone([&](quint32, int, int) {
        if (++answered == count)
            EventSpin::poke();
    });
    EventSpin::settle(100);
    memoryprobe::releaseFreeHeap();
    const double before = double(memoryprobe::residentBytes());
    // Without a hold the requests would not stay pending, so no reading is taken.
    if (!server.hold())
        return std::nullopt;
    for (int i = 0; i < count; ++i)
        side.issue((*seq)++);
    // Everything queued has reached Qt once the loop has nothing left to do.
    ServerControl::Stats stats;
    // The result of this wait is not checked; the settle after it runs regardless.
    EventSpin::until([&] { return server.stats(&stats) && stats.held >= 6; }, 20000);
    EventSpin::settle(300);
    memoryprobe::releaseFreeHeap();
    const double during = double(memoryprobe::residentBytes());
    server.release();
    // A side that does not finish once released gives no value.
    const bool all = EventSpin::until([&] { return answered >= count; }, kNetworkTimeoutMs);
    side.setDone(nullptr);
    if (!all)
        return std::nullopt;
    // Bytes of growth per pending request in KiB, e.g. 1,638,400 bytes over 200 requests gives 8
    // KiB.
    return (during - before) / 1024.0 / count;
}

struct Handshakes
{
    double full = 0.0; // per 1,000 requests
    long handshakes = 0;
    long resumed = 0;
    int requests = 0;
};

std::optional<Handshakes> handshakes(RequestSide &side, quint32 *seq, ServerControl &server)
{
    ServerControl::TlsStats before;
    ServerControl::TlsStats after;
    // No value when either counter reading fails or no request completed.
    if (!server.tlsStats(&before))
        return std::nullopt;
    const networkrun::Throughput t =
        networkrun::throughput(side, *seq, kHandshakeRequests, kWindow, kNetworkTimeoutMs);
    *seq += kHandshakeRequests;
    if (!server.tlsStats(&after) || t.completed == 0)
        return std::nullopt;
    Handshakes h;
    // The second reading's own connection made one full handshake.
    h.handshakes = after.handshakes - before.handshakes - 1;
    h.resumed = after.resumed - before.resumed;
    h.requests = t.completed;
    // Full handshakes are total minus resumed, per 1,000 completed, e.g. 12 total, 8 resumed,
    // 1,000 done gives 4.0.
    h.full = double(h.handshakes - h.resumed) * 1000.0 / t.completed;
    return h;
}

} // namespace

std::vector<Measure> run(const BenchOptions &options)
{
    std::vector<Measure> result;
    ServerControl server;
    Sides s;
    QString problem;
    // A failed launch or plug-in start gives one unavailable throughput line, after the host is
    // cleaned up.
    if (!server.launch(QCoreApplication::applicationFilePath(), &problem, true) ||
        !sectionchild::startPlugin(s.host, options, server, 120, &problem)) {
        s.host.stop();
        s.host.dropClients();
        result.push_back(
            measures::unavailable(QStringLiteral("https.throughput"), QStringLiteral("req/s"), problem));
        return result;
    }
    s.plugin = std::make_unique<PluginSide>(s.host);
    sectionchild::SeenRequest seen;
    if (!sectionchild::seeRequest(*s.plugin, server, &seen, &problem)) {
        s.plugin.reset();
        s.host.stop();
        s.host.dropClients();
        result.push_back(
            measures::unavailable(QStringLiteral("https.throughput"), QStringLiteral("req/s"), problem));
        return result;
    }
    s.url = QUrl(server.baseUrl() + seen.target);
    s.headers = seen.headers;

    // Full handshakes first, from a fresh start on each side.
    err() << "corvane-bench: https: TLS handshakes for " << kHandshakeRequests << " requests per side"
          << Qt::endl;
    // Dropping the clients discards the connections seeRequest opened, so the handshake count
    // starts from nothing.
    s.plugin.reset();
    s.host.dropClients();
    std::optional<Handshakes> pluginShakes;
    std::optional<Handshakes> plainShakes;
    // When remaking fails, s.plugin stays null, so throughput, latency and memory are skipped and
    // only the plain handshakes are taken.
    if (s.host.remakeClient()) {
        s.plugin = std::make_unique<PluginSide>(s.host);
        pluginShakes = handshakes(*s.plugin, &s.pluginSeq, server);
    }
    s.freshPlain();
    plainShakes = handshakes(*s.plain, &s.plainSeq, server);

    std::vector<networkrun::RoundPair> rounds;
    networkrun::Latency pluginLatency;
    networkrun::Latency plainLatency;
    std::optional<double> pluginMemory;
    std::optional<double> plainMemory;
    if (s.plugin) {
        err() << "corvane-bench: https: throughput, " << options.rounds << " rounds" << Qt::endl;
        rounds = networkrun::takingTurns(s.plugin.get(), &s.pluginSeq, *s.plain, &s.plainSeq, options.rounds,
                                         std::max(kSlice, options.requests / 2), kSlice, kWindow,
                                         kNetworkTimeoutMs);
        err() << "corvane-bench: https: latency" << Qt::endl;
        // Half the latency requests per side, at least 1, numbered from kLatencySeq.
        networkrun::latencyPair(*s.plugin, *s.plain, kLatencySeq, std::max(1, options.latencyRequests / 2),
                                &pluginLatency, &plainLatency);
        // E.g. 1,000 pending gives 200 per side; the floor is 100.
        const int pending = std::max(100, options.pending / 5);
        err() << "corvane-bench: https: " << pending << " requests pending, each side" << Qt::endl;
        plainMemory = memoryPerPending(*s.plain, &s.plainSeq, server, pending);
        pluginMemory = memoryPerPending(*s.plugin, &s.pluginSeq, server, pending);
    }
    s.plugin.reset();
    s.plain.reset();
    s.host.stop();
    s.host.dropClients();

    if (!rounds.empty()) {
        std::vector<double> ratios;
        std::vector<double> cpuRatios;
        int notOk = 0;
        QStringList rates;
        for (const networkrun::RoundPair &round : rounds) {
            ratios.push_back(round.ratio());
            cpuRatios.push_back(round.cpuRatio());
            notOk += round.notOk();
            rates << QStringLiteral("%1 / %2").arg(formatNumber(round.plain.perSecond()),
                                                   formatNumber(round.plugin.perSecond()));
        }
        const networkrun::RoundPair &median = rounds[networkrun::medianIndex(ratios)];
        Measure rate = measures::versus(
            QStringLiteral("https.throughput"), median.plugin.perSecond(), median.plain.perSecond(),
            QStringLiteral("req/s"), QStringLiteral(">= 0.90 x plain"), median.ratio() >= 0.90 && notOk == 0);
        rate.note =
            QStringLiteral("rounds (plain / plug-in, req/s): %1; %2 requests not answered 200 in full")
                .arg(rates.join(QStringLiteral(", ")))
                .arg(notOk);
        result.push_back(rate);
        // The CPU line uses the round with the median CPU ratio, which can differ from the
        // throughput line's round.
        const networkrun::RoundPair &medianCpu = rounds[networkrun::medianIndex(cpuRatios)];
        result.push_back(measures::versus(QStringLiteral("https.cpu_per_request"),
                                          medianCpu.plugin.cpuMicrosPerRequest(),
                                          medianCpu.plain.cpuMicrosPerRequest(), QStringLiteral("us")));
    } else {
        result.push_back(
            measures::unavailable(QStringLiteral("https.throughput"), QStringLiteral("req/s"), problem));
    }
    // Latency lines appear only when both sides have samples.
    if (!pluginLatency.micros.empty() && !plainLatency.micros.empty()) {
        const double p50 = pluginLatency.percentile(50);
        const double plain50 = plainLatency.percentile(50);
        result.push_back(
            measures::versus(QStringLiteral("https.latency.p50"), p50, plain50, QStringLiteral("us")));
        result.push_back(measures::versus(QStringLiteral("https.latency.p99"), pluginLatency.percentile(99),
                                          plainLatency.percentile(99), QStringLiteral("us")));
        // Passes when the plug-in's median exceeds plain's by at most 50 us; a negative difference
        // passes.
        Measure added = measures::atMost(QStringLiteral("https.latency.p50_added"), p50 - plain50,
                                         QStringLiteral("us"), 50, QStringLiteral("<= 50 us"));
        added.note = QStringLiteral("%1 requests per side, alternating; %2 plug-in and %3 plain failed")
                         .arg(pluginLatency.micros.size())
                         .arg(pluginLatency.failed)
                         .arg(plainLatency.failed);
        result.push_back(added);
    }
    // This line is always added; pass or fail is judged only when the plug-in has a value.
    result.push_back(
        measures::versus(QStringLiteral("https.memory_per_pending"), pluginMemory, plainMemory,
                         QStringLiteral("KiB"), QStringLiteral("<= 16 KiB"),
                         pluginMemory ? std::optional<bool>(*pluginMemory <= 16.0) : std::nullopt));
    // Passes when the plug-in needed no more full handshakes per 1,000 requests than plain Qt.
    if (pluginShakes && plainShakes) {
        Measure shakes =
            measures::versus(QStringLiteral("https.full_handshakes_per_1000"), pluginShakes->full,
                             plainShakes->full, QStringLiteral("handshakes"), QStringLiteral("<= plain"),
                             pluginShakes->full <= plainShakes->full);
        shakes.note =
            QStringLiteral("from a fresh start, %1 requests, at most %2 in flight: plug-in %3 handshakes "
                           "(%4 resumed), plain %5 (%6 resumed)")
                .arg(kHandshakeRequests)
                .arg(kWindow)
                .arg(pluginShakes->handshakes)
                .arg(pluginShakes->resumed)
                .arg(plainShakes->handshakes)
                .arg(plainShakes->resumed);
        result.push_back(shakes);
    } else {
        result.push_back(measures::unavailable(QStringLiteral("https.full_handshakes_per_1000"),
                                               QStringLiteral("handshakes"),
                                               QStringLiteral("no TLS counts")));
    }
    return result;
}

} // namespace httpsrun
