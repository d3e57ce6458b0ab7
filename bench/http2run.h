#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <vector>

// HTTPS with HTTP/2 allowed ("CvOvqHttp2Enable"), in a child process of its own: h2o from
// Debian's packages in front of the loopback server (HTTP/2 by ALPN to the client, HTTP/1.1 to
// the server). The TLS handshakes of a fresh client's first burst, and the throughput of the
// plug-in against plain Qt, both with HTTP/2.
namespace http2run {

std::vector<Measure> run(const BenchOptions &options);

} // namespace http2run
