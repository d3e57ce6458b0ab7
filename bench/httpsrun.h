#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <vector>

// The production road, HTTPS, side by side with plain Qt over HTTPS against one loopback
// TLS server: throughput, event-loop CPU per request, latency, memory per pending request,
// and the full TLS handshakes each side makes for 1,000 requests from a fresh start.
namespace httpsrun {

std::vector<Measure> run(const BenchOptions &options);

} // namespace httpsrun
