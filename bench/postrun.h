#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <vector>

// Request bodies on kept-alive connections, over HTTP and HTTPS: the plug-in's
// add-personal set against its own get-personal and against plain Qt's POST of the same
// request, one request at a time, against servers that keep the kernel's delayed ACKs.
namespace postrun {

std::vector<Measure> run(const BenchOptions &options);

} // namespace postrun
