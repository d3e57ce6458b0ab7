#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <vector>

// A telephone booting with the plug-in, in a fresh process: the time from loading the
// library to the first answer, the memory the started plug-in adds to the idle host
// process, and the library's size.
namespace bootrun {

std::vector<Measure> run(const BenchOptions &options);

} // namespace bootrun
