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
constexpr int kHandshakeRequests = 1000;
constexpr quint32 kLatencySeq = 1u << 30;

QTextStream &err()
{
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
        plain = std::make_unique<PlainSide>();
        plain->setRequest(url, headers);
    }
};

struct Rates
{
    std::vector<double> ratios;
    std::vector<double> pluginRates;
    std::vector<double> plainRates;
    std::vector<double> cpuRatios;
    std::vector<double> pluginCpu;
    std::vector<double> plainCpu;
    int notOk = 0;
};

Rates throughput(Sides &s, const BenchOptions &options)
{
    Rates rates;
    const int perRound = std::max(kSlice, options.requests / 2);
    for (int round = 0; round < options.rounds; ++round) {
        networkrun::Throughput plugin;
        networkrun::Throughput plain;
        for (int done = 0; done < perRound; done += kSlice) {
            // Slice by slice, taking turns, so that both see the same machine.
            for (int side = 0; side < 2; ++side) {
                const bool pluginTurn = (side == 0) == (done / kSlice % 2 == 0);
                networkrun::Throughput &total = pluginTurn ? plugin : plain;
                const networkrun::Throughput t =
                    pluginTurn
                        ? networkrun::throughput(*s.plugin, s.pluginSeq, kSlice, kWindow, kNetworkTimeoutMs)
                        : networkrun::throughput(*s.plain, s.plainSeq, kSlice, kWindow, kNetworkTimeoutMs);
                (pluginTurn ? s.pluginSeq : s.plainSeq) += kSlice;
                total.completed += t.completed;
                total.ok += t.ok;
                total.seconds += t.seconds;
                total.cpuSeconds += t.cpuSeconds;
                rates.notOk += t.requested - t.ok;
            }
        }
        rates.pluginRates.push_back(plugin.perSecond());
        rates.plainRates.push_back(plain.perSecond());
        rates.ratios.push_back(plain.perSecond() > 0 ? plugin.perSecond() / plain.perSecond() : 0.0);
        rates.pluginCpu.push_back(plugin.cpuMicrosPerRequest());
        rates.plainCpu.push_back(plain.cpuMicrosPerRequest());
        rates.cpuRatios.push_back(plain.cpuMicrosPerRequest() > 0
                                      ? plugin.cpuMicrosPerRequest() / plain.cpuMicrosPerRequest()
                                      : 0.0);
    }
    return rates;
}

// The round whose ratio is the median.
std::size_t medianRound(const std::vector<double> &ratios)
{
    std::vector<std::size_t> order(ratios.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ratios[a] < ratios[b]; });
    return order[order.size() / 2];
}

// Resident growth per request while `count` are pending at the server, in KiB; the
// answers are then let go and awaited.
std::optional<double> memoryPerPending(RequestSide &side, quint32 *seq, ServerControl &server, int count)
{
    int answered = 0;
    side.setDone([&](quint32, int, int) {
        if (++answered == count)
            EventSpin::poke();
    });
    EventSpin::settle(100);
    memoryprobe::releaseFreeHeap();
    const double before = double(memoryprobe::residentBytes());
    if (!server.hold())
        return std::nullopt;
    for (int i = 0; i < count; ++i)
        side.issue((*seq)++);
    // Everything queued has reached Qt once the loop has nothing left to do.
    ServerControl::Stats stats;
    EventSpin::until([&] { return server.stats(&stats) && stats.held >= 6; }, 20000);
    EventSpin::settle(300);
    memoryprobe::releaseFreeHeap();
    const double during = double(memoryprobe::residentBytes());
    server.release();
    const bool all = EventSpin::until([&] { return answered >= count; }, kNetworkTimeoutMs);
    side.setDone(nullptr);
    if (!all)
        return std::nullopt;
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
    s.plugin.reset();
    s.host.dropClients();
    std::optional<Handshakes> pluginShakes;
    std::optional<Handshakes> plainShakes;
    if (s.host.remakeClient()) {
        s.plugin = std::make_unique<PluginSide>(s.host);
        pluginShakes = handshakes(*s.plugin, &s.pluginSeq, server);
    }
    s.freshPlain();
    plainShakes = handshakes(*s.plain, &s.plainSeq, server);

    Rates rates;
    networkrun::Latency pluginLatency;
    networkrun::Latency plainLatency;
    std::optional<double> pluginMemory;
    std::optional<double> plainMemory;
    if (s.plugin) {
        err() << "corvane-bench: https: throughput, " << options.rounds << " rounds" << Qt::endl;
        rates = throughput(s, options);
        err() << "corvane-bench: https: latency" << Qt::endl;
        networkrun::latencyPair(*s.plugin, *s.plain, kLatencySeq, std::max(1, options.latencyRequests / 2),
                                &pluginLatency, &plainLatency);
        const int pending = std::max(100, options.pending / 5);
        err() << "corvane-bench: https: " << pending << " requests pending, each side" << Qt::endl;
        plainMemory = memoryPerPending(*s.plain, &s.plainSeq, server, pending);
        pluginMemory = memoryPerPending(*s.plugin, &s.pluginSeq, server, pending);
    }
    s.plugin.reset();
    s.plain.reset();
    s.host.stop();
    s.host.dropClients();

    if (!rates.ratios.empty()) {
        const std::size_t r = medianRound(rates.ratios);
        Measure rate =
            measures::versus(QStringLiteral("https.throughput"), rates.pluginRates[r], rates.plainRates[r],
                             QStringLiteral("req/s"), QStringLiteral(">= 0.90 x plain"),
                             rates.ratios[r] >= 0.90 && rates.notOk == 0);
        QStringList rounds;
        for (std::size_t i = 0; i < rates.ratios.size(); ++i)
            rounds << QStringLiteral("%1 / %2").arg(formatNumber(rates.plainRates[i]),
                                                    formatNumber(rates.pluginRates[i]));
        rate.note =
            QStringLiteral("rounds (plain / plug-in, req/s): %1; %2 requests not answered 200 in full")
                .arg(rounds.join(QStringLiteral(", ")))
                .arg(rates.notOk);
        result.push_back(rate);
        const std::size_t c = medianRound(rates.cpuRatios);
        result.push_back(measures::versus(QStringLiteral("https.cpu_per_request"), rates.pluginCpu[c],
                                          rates.plainCpu[c], QStringLiteral("us")));
    } else {
        result.push_back(
            measures::unavailable(QStringLiteral("https.throughput"), QStringLiteral("req/s"), problem));
    }
    if (!pluginLatency.micros.empty() && !plainLatency.micros.empty()) {
        const double p50 = pluginLatency.percentile(50);
        const double plain50 = plainLatency.percentile(50);
        result.push_back(
            measures::versus(QStringLiteral("https.latency.p50"), p50, plain50, QStringLiteral("us")));
        result.push_back(measures::versus(QStringLiteral("https.latency.p99"), pluginLatency.percentile(99),
                                          plainLatency.percentile(99), QStringLiteral("us")));
        Measure added = measures::atMost(QStringLiteral("https.latency.p50_added"), p50 - plain50,
                                         QStringLiteral("us"), 50, QStringLiteral("<= 50 us"));
        added.note = QStringLiteral("%1 requests per side, alternating; %2 plug-in and %3 plain failed")
                         .arg(pluginLatency.micros.size())
                         .arg(pluginLatency.failed)
                         .arg(plainLatency.failed);
        result.push_back(added);
    }
    result.push_back(
        measures::versus(QStringLiteral("https.memory_per_pending"), pluginMemory, plainMemory,
                         QStringLiteral("KiB"), QStringLiteral("<= 16 KiB"),
                         pluginMemory ? std::optional<bool>(*pluginMemory <= 16.0) : std::nullopt));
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
