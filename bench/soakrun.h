#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <vector>

// A long run through the plug-in with cancels and short time-outs mixed in: every request
// must be answered exactly once, and the resident size must stay level.
namespace soakrun {

std::vector<Measure> run(const BenchOptions &options);

} // namespace soakrun
