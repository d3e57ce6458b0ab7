#pragma once

#include <QString>

#include <optional>

// The in-process measures, run with Google Benchmark on this thread: translating a
// request message into an HttpMessage, and starting/stopping request timers.
namespace inprocess {

struct Results
{
    std::optional<double> timerPairNs;   // one start and one stop: 100,000 started, then stopped
    std::optional<double> callLogsNs;    // get-call-logs request message -> HttpMessage
    std::optional<double> addPersonalNs; // add-personal (XML body) -> HttpMessage
    QString error;
};

constexpr int kTimerCount = 100000;

// `translation`: the plug-in's translators exist and no client is connected, so a
// dispatch ends with the record handed to sendHttpMsg.
Results run(bool timers, bool translation);

} // namespace inprocess
