#pragma once

#include <QString>
#include <QtGlobal>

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
