#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <QString>

#include <vector>

// Instruction counts per request and for a cold start, taken under callgrind: unlike CPU
// time they do not move with the machine's load, so a cut of a few per cent shows. Each
// side runs in a child process under valgrind with instrumentation off until the measured
// window opens (CALLGRIND_START_INSTRUMENTATION) and off again when it closes, so every
// thread counts only what it did inside the window; callgrind keeps one count per thread.
namespace instructionrun {

// Parent side: runs the four children (steady and cold, plug-in and plain) against the
// loopback server at `port`; `plainRequest` is the plain side's request as
// BenchRun::encodeRequest gives it. Rows "instructions.event_loop_per_request",
// "instructions.all_threads_per_request" and "instructions.cold_start".
std::vector<Measure> run(const BenchOptions &options, int port, const QString &plainRequest);

// Child side (`--instructions-child KIND`, KIND one of plugin-steady, plain-steady,
// plugin-cold, plain-cold): the window itself. Prints one JSON object. Exit code.
int execChild(const BenchOptions &options);

} // namespace instructionrun
