#pragma once

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <vector>

class RequestSide;

// The network drivers: the same loops around either side.
namespace networkrun {

struct Throughput
{
    int requested = 0;
    int completed = 0;
    int ok = 0; // status 200 with the whole body
    double seconds = 0.0;
    double cpuSeconds = 0.0; // CPU time of this (the event loop's) thread meanwhile
    double perSecond() const { return seconds > 0.0 ? completed / seconds : 0.0; }
    double cpuMicrosPerRequest() const { return completed > 0 ? cpuSeconds * 1e6 / completed : 0.0; }
};

// `total` requests with at most `window` in flight; a new one starts when one ends.
// Gives up after `timeoutMs`.
Throughput throughput(RequestSide &side, quint32 firstSeq, int total, int window, int timeoutMs);

// One round of both sides' throughput.
struct RoundPair
{
    Throughput plugin;
    Throughput plain;
    // Plug-in over plain: rates, and CPU per request; 0 without a plain figure.
    double ratio() const;
    double cpuRatio() const;
    // Requests of both sides not answered 200 with the whole body.
    int notOk() const;
};

// `rounds` rounds of `perSide` requests per side, at most `window` in flight, sent in
// slices of `slice`, the sides taking turns slice by slice (who goes first alternates),
// so that both see the same moments of a noisy machine. A side's figure is its requests
// over the sum of its slices' times. Without a plug-in side (null) only the plain side
// runs. The sequence numbers move on by the requests sent.
std::vector<RoundPair> takingTurns(RequestSide *plugin, quint32 *pluginSeq, RequestSide &plain,
                                   quint32 *plainSeq, int rounds, int perSide, int slice, int window,
                                   int timeoutMs);

// The index of the median of `values` (of an even count, the upper middle one); 0 when
// there are none.
std::size_t medianIndex(const std::vector<double> &values);

struct Latency
{
    std::vector<double> micros; // one per completed request, in order
    int failed = 0;
    double percentile(double p) const;
};

// One request at a time, `count` per side, the two sides taking turns request by
// request (who goes first alternates), so that both see the same machine.
void latencyPair(RequestSide &a, RequestSide &b, quint32 firstSeq, int count, Latency *outA, Latency *outB);

} // namespace networkrun
