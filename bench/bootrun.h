#pragma once

#include "benchoptions.h"
#include "measure.h"

#include <vector>

// A telephone booting with the plug-in, in a fresh process: the time from loading the
// library to the first answer, the memory the started plug-in adds to the idle host
// process, and the library's size.
namespace bootrun {

std::vector<Measure> run(const BenchOptions &options);
// The same start for an application that calls QNetworkAccessManager itself: the
// first-answer and memory lines with plain Qt's figures as their values.
std::vector<Measure> runPlain(const BenchOptions &options);
// `plugin`'s lines with `plain`'s values as their peers.
void setPeers(std::vector<Measure> *plugin, const std::vector<Measure> &plain);

} // namespace bootrun
