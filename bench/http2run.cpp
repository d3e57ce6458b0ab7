/*
 * Starts the loopback server with h2o in front of it and points the plug-in at h2o's port. It
 * counts the connections and full handshakes that a fresh client's burst of 64 requests costs, for
 * the plug-in with HTTP/2 on and then off, and for plain Qt with HTTP/2. Those counts come only
 * from the access log lines added during each burst. The plain side then copies the plug-in's path
 * and a few headers. The two sides take turns in throughput rounds, and the round with the median
 * ratio is reported.
 */
#include "http2run.h"

#include "eventspin.h"
#include "loopbackserver.h"
#include "networkrun.h"
#include "plainside.h"
#include "pluginhost.h"
#include "pluginside.h"
#include "sectionchild.h"
#include "servercontrol.h"

#include "h2oserver.h"

#include <QCoreApplication>
#include <QSet>
#include <QTextStream>

#include <algorithm>
#include <memory>

namespace http2run {

namespace {

constexpr int kNetworkTimeoutMs = 120000;
// kBurst requests are issued at once; kWindow caps requests in flight during throughput; kSlice is
// each turn's size and the floor on requests per round.
constexpr int kBurst = 64;
constexpr int kSlice = 2000;
constexpr int kWindow = 64;

using corvanetest::H2oServer;

void progress(const QString &line)
{
    QTextStream(stderr) << "corvane-bench: http2: " << line << Qt::endl;
}

// What a fresh client's first burst cost in TLS set-up, from h2o's access log.
struct Burst
{
    int answered = 0;
    int connections = 0;
    int fullHandshakes = 0;
    QString protocol;
    QStringList failures; // what the others got
};

Burst firstBurst(RequestSide &side, quint32 *seq, const H2oServer &front)
{
    // Only log lines after this count are read, so earlier bursts against the same h2o do not mix
    // in.
    const int logged = front.accessLog().size();
    Burst burst;
    int answered = 0;
    // Every answer is counted, but only status 200 with the full body length counts as answered;
    // the rest record status and size. The 64th answer pokes the wait.
    side.setDone([&](quint32, int status, int bodySize) {
        ++answered;
        if (status == 200 && bodySize == int(LoopbackServer::kBodySize))
            ++burst.answered;
        else
            burst.failures << QStringLiteral("status %1 with %2 bytes").arg(status).arg(bodySize);
        if (answered == kBurst)
            EventSpin::poke();
    });
    for (int i = 0; i < kBurst; ++i)
        side.issue((*seq)++);
    // After a timeout the burst is read as it stands, with fewer answers; the callback is then
    // cleared because its captures go out of scope.
    EventSpin::until([&] { return answered >= kBurst; }, kNetworkTimeoutMs);
    side.setDone(nullptr);
    const QList<H2oServer::Logged> lines = front.accessLog().mid(logged);
    QSet<QString> connections;
    for (const H2oServer::Logged &line : lines) {
        connections.insert(line.connection);
        // The protocol reported is the one on the last logged line.
        burst.protocol = line.protocol;
    }
    burst.connections = connections.size();
    burst.fullHandshakes = H2oServer::fullHandshakes(lines);
    return burst;
}

// The plug-in's client made again, as on a device after a settings change.
bool freshPluginClient(PluginHost &host, bool http2)
{
    // Settings are applied and clients dropped first, so remakeClient builds its client with the
    // new HTTP/2 flag; the result is false when no client can be made.
    host.applySettings(
        {{QStringLiteral("CvOvqServerType"), QStringLiteral("1")},
         {QStringLiteral("CvOvqHttp2Enable"), http2 ? QStringLiteral("1") : QStringLiteral("0")}});
    host.dropClients();
    return host.remakeClient();
}

QString burstText(const Burst &burst)
{
    QString text = QStringLiteral("%1 connections (%2), %3 full handshakes, %4 of %5 answered 200 in full")
                       .arg(burst.connections)
                       .arg(burst.protocol)
                       .arg(burst.fullHandshakes)
                       .arg(burst.answered)
                       .arg(kBurst);
    if (!burst.failures.isEmpty())
        text += QStringLiteral(" (others: %1)").arg(burst.failures.join(QStringLiteral(", ")));
    return text;
}

} // namespace

std::vector<Measure> run(const BenchOptions &options)
{
    std::vector<Measure> result;
    // Returns the list, so each failure path can end with one return statement.
    const auto unavailable = [&result](const QString &why) {
        result.push_back(measures::unavailable(QStringLiteral("http2.full_handshakes_first_burst"),
                                               QStringLiteral("handshakes"), why));
        return result;
    };
    ServerControl server;
    QString problem;
    if (!server.launch(QCoreApplication::applicationFilePath(), &problem))
        return unavailable(problem);
    H2oServer front;
    if (!front.start(server.port(), &problem, true))
        return unavailable(problem);

    PluginHost host;
    BenchPluginSettings settings;
    settings.port = front.port();
    const QString path =
        options.pluginPath.isEmpty() ? QStringLiteral(CORVANE_BENCH_PLUGIN_PATH) : options.pluginPath;
    // On failure the host is stopped and its clients dropped before returning; an empty problem
    // gets a general reason.
    if (!startBenchPlugin(host, path, settings, &problem) || !freshPluginClient(host, true)) {
        host.stop();
        host.dropClients();
        return unavailable(problem.isEmpty() ? QStringLiteral("no HTTPS client for the plug-in") : problem);
    }

    progress(
        QStringLiteral("first burst of %1 requests from a fresh client, HTTP/2 and HTTP/1.1").arg(kBurst));
    // One counter runs through both bursts and the throughput rounds, so the plug-in side's
    // sequence numbers keep rising.
    quint32 pluginSeq = 10;
    Burst http2;
    Burst http1;
    {
        // The scoped side is destroyed before the client is remade for HTTP/1.1.
        PluginSide plugin(host);
        http2 = firstBurst(plugin, &pluginSeq, front);
    }
    // When remaking fails, http1 stays zeroed and its text shows 0 connections.
    if (freshPluginClient(host, false)) {
        PluginSide plugin(host);
        http1 = firstBurst(plugin, &pluginSeq, front);
    }

    // The plain side sends what the plug-in sends: the same path and request headers.
    std::unique_ptr<PluginSide> plugin;
    sectionchild::SeenRequest seen;
    if (freshPluginClient(host, true)) {
        plugin = std::make_unique<PluginSide>(host);
        // Against the loopback server, this records the target and headers the plug-in sends.
        sectionchild::seeRequest(*plugin, server, &seen, &problem);
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto &header : seen.headers) {
        // Header names are lower-cased before comparing, and only these three are copied.
        const QByteArray name = header.first.toLower();
        if (name == "user-agent" || name == "accept" || name == "authorization")
            headers.append(header);
    }
    PlainSide plain;
    // When seeRequest failed, the target is empty and the plain burst requests h2o's base URL.
    plain.setRequest(QUrl(front.url() + seen.target), headers);
    plain.allowHttp2();
    quint32 plainSeq = 10;
    Burst plainBurst = firstBurst(plain, &plainSeq, front);

    // Passes when the HTTP/2 burst needed at most one full handshake.
    Measure shakes =
        measures::atMost(QStringLiteral("http2.full_handshakes_first_burst"), double(http2.fullHandshakes),
                         QStringLiteral("handshakes"), 1.0, QStringLiteral("<= 1"));
    shakes.note =
        QStringLiteral("a fresh client, %1 requests at once through h2o: with HTTP/2 %2; with HTTP/1.1 "
                       "%3; plain Qt with HTTP/2 %4")
            .arg(kBurst)
            .arg(burstText(http2), burstText(http1), burstText(plainBurst));
    result.push_back(shakes);

    // Throughput needs both a plug-in side and a seen target; otherwise the line is unavailable,
    // with the problem.
    if (!plugin || seen.target.isEmpty()) {
        result.push_back(
            measures::unavailable(QStringLiteral("http2.throughput"), QStringLiteral("req/s"), problem));
    } else {
        // E.g. 10,000 requests gives 5,000 per round; 1,000 requests gives the 2,000 floor.
        const int perRound = std::max(kSlice, options.requests / 2);
        progress(QStringLiteral("throughput: %1 rounds of %2 requests per side in slices of %3")
                     .arg(options.rounds)
                     .arg(perRound)
                     .arg(kSlice));
        const std::vector<networkrun::RoundPair> rounds =
            networkrun::takingTurns(plugin.get(), &pluginSeq, plain, &plainSeq, options.rounds, perRound,
                                    kSlice, kWindow, kNetworkTimeoutMs);
        std::vector<double> ratios;
        int notOk = 0;
        QStringList rates;
        for (const networkrun::RoundPair &round : rounds) {
            ratios.push_back(round.ratio());
            notOk += round.notOk();
            rates << QStringLiteral("%1 / %2").arg(formatNumber(round.plain.perSecond()),
                                                   formatNumber(round.plugin.perSecond()));
        }
        // The round with the median ratio counts.
        const networkrun::RoundPair &median = rounds[networkrun::medianIndex(ratios)];
        // Passes on the median ratio alone; requests not answered in full appear only in the note.
        Measure rate = measures::versus(QStringLiteral("http2.throughput"), median.plugin.perSecond(),
                                        median.plain.perSecond(), QStringLiteral("req/s"),
                                        QStringLiteral(">= 0.90 x plain"), median.ratio() >= 0.90);
        rate.note = QStringLiteral("both sides HTTP/2 through h2o, at most %1 in flight; rounds (plain / "
                                   "plug-in, req/s): %2; requests not answered 200 in full: %3")
                        .arg(kWindow)
                        .arg(rates.join(QStringLiteral(", ")))
                        .arg(notOk);
        result.push_back(rate);
        // CPU per request comes from the same median round, with no threshold.
        result.push_back(measures::versus(QStringLiteral("http2.cpu_per_request"),
                                          median.plugin.cpuMicrosPerRequest(),
                                          median.plain.cpuMicrosPerRequest(), QStringLiteral("us")));
    }
    // The plug-in side is released before its host is stopped.
    plugin.reset();
    host.stop();
    host.dropClients();
    return result;
}

} // namespace http2run
