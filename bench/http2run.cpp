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
    const int logged = front.accessLog().size();
    Burst burst;
    int answered = 0;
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
    EventSpin::until([&] { return answered >= kBurst; }, kNetworkTimeoutMs);
    side.setDone(nullptr);
    const QList<H2oServer::Logged> lines = front.accessLog().mid(logged);
    QSet<QString> connections;
    for (const H2oServer::Logged &line : lines) {
        connections.insert(line.connection);
        burst.protocol = line.protocol;
    }
    burst.connections = connections.size();
    burst.fullHandshakes = H2oServer::fullHandshakes(lines);
    return burst;
}

// The plug-in's client made again, as on a device after a settings change.
bool freshPluginClient(PluginHost &host, bool http2)
{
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

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

std::vector<Measure> run(const BenchOptions &options)
{
    std::vector<Measure> result;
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
    if (!startBenchPlugin(host, path, settings, &problem) || !freshPluginClient(host, true)) {
        host.stop();
        host.dropClients();
        return unavailable(problem.isEmpty() ? QStringLiteral("no HTTPS client for the plug-in") : problem);
    }

    progress(
        QStringLiteral("first burst of %1 requests from a fresh client, HTTP/2 and HTTP/1.1").arg(kBurst));
    quint32 pluginSeq = 10;
    Burst http2;
    Burst http1;
    {
        PluginSide plugin(host);
        http2 = firstBurst(plugin, &pluginSeq, front);
    }
    if (freshPluginClient(host, false)) {
        PluginSide plugin(host);
        http1 = firstBurst(plugin, &pluginSeq, front);
    }

    // The plain side sends what the plug-in sends: the same path and request headers.
    std::unique_ptr<PluginSide> plugin;
    sectionchild::SeenRequest seen;
    if (freshPluginClient(host, true)) {
        plugin = std::make_unique<PluginSide>(host);
        sectionchild::seeRequest(*plugin, server, &seen, &problem);
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const auto &header : seen.headers) {
        const QByteArray name = header.first.toLower();
        if (name == "user-agent" || name == "accept" || name == "authorization")
            headers.append(header);
    }
    PlainSide plain;
    plain.setRequest(QUrl(front.url() + seen.target), headers);
    plain.allowHttp2();
    quint32 plainSeq = 10;
    Burst plainBurst = firstBurst(plain, &plainSeq, front);

    Measure shakes =
        measures::atMost(QStringLiteral("http2.full_handshakes_first_burst"), double(http2.fullHandshakes),
                         QStringLiteral("handshakes"), 1.0, QStringLiteral("<= 1"));
    shakes.note =
        QStringLiteral("a fresh client, %1 requests at once through h2o: with HTTP/2 %2; with HTTP/1.1 "
                       "%3; plain Qt with HTTP/2 %4")
            .arg(kBurst)
            .arg(burstText(http2), burstText(http1), burstText(plainBurst));
    result.push_back(shakes);

    if (!plugin || seen.target.isEmpty()) {
        result.push_back(
            measures::unavailable(QStringLiteral("http2.throughput"), QStringLiteral("req/s"), problem));
    } else {
        const int perRound = std::max(kSlice, options.requests / 2);
        progress(QStringLiteral("throughput: %1 rounds of %2 requests per side in slices of %3")
                     .arg(options.rounds)
                     .arg(perRound)
                     .arg(kSlice));
        std::vector<double> ratios;
        std::vector<double> pluginRates;
        std::vector<double> plainRates;
        std::vector<double> pluginCpu;
        std::vector<double> plainCpu;
        int notOk = 0;
        for (int round = 0; round < options.rounds; ++round) {
            networkrun::Throughput sides[2];
            for (int done = 0; done < perRound; done += kSlice) {
                // Taking turns slice by slice, so that both see the same machine.
                for (int turn = 0; turn < 2; ++turn) {
                    const bool pluginTurn = (turn == 0) == (done / kSlice % 2 == 0);
                    const networkrun::Throughput t =
                        pluginTurn
                            ? networkrun::throughput(*plugin, pluginSeq, kSlice, kWindow, kNetworkTimeoutMs)
                            : networkrun::throughput(plain, plainSeq, kSlice, kWindow, kNetworkTimeoutMs);
                    (pluginTurn ? pluginSeq : plainSeq) += kSlice;
                    networkrun::Throughput &total = sides[pluginTurn ? 0 : 1];
                    total.completed += t.completed;
                    total.ok += t.ok;
                    total.seconds += t.seconds;
                    total.cpuSeconds += t.cpuSeconds;
                    notOk += t.requested - t.ok;
                }
            }
            pluginRates.push_back(sides[0].perSecond());
            plainRates.push_back(sides[1].perSecond());
            ratios.push_back(sides[1].perSecond() > 0 ? sides[0].perSecond() / sides[1].perSecond() : 0.0);
            pluginCpu.push_back(sides[0].cpuMicrosPerRequest());
            plainCpu.push_back(sides[1].cpuMicrosPerRequest());
        }
        // The round with the median ratio counts.
        const double ratio = median(ratios);
        const auto round = std::size_t(std::find(ratios.begin(), ratios.end(), ratio) - ratios.begin());
        Measure rate =
            measures::versus(QStringLiteral("http2.throughput"), pluginRates[round], plainRates[round],
                             QStringLiteral("req/s"), QStringLiteral(">= 0.90 x plain"), ratio >= 0.90);
        QStringList rounds;
        for (std::size_t i = 0; i < ratios.size(); ++i)
            rounds << QStringLiteral("%1 / %2").arg(formatNumber(plainRates[i]),
                                                    formatNumber(pluginRates[i]));
        rate.note = QStringLiteral("both sides HTTP/2 through h2o, at most %1 in flight; rounds (plain / "
                                   "plug-in, req/s): %2; requests not answered 200 in full: %3")
                        .arg(kWindow)
                        .arg(rounds.join(QStringLiteral(", ")))
                        .arg(notOk);
        result.push_back(rate);
        result.push_back(measures::versus(QStringLiteral("http2.cpu_per_request"), pluginCpu[round],
                                          plainCpu[round], QStringLiteral("us")));
    }
    plugin.reset();
    host.stop();
    host.dropClients();
    return result;
}

} // namespace http2run
