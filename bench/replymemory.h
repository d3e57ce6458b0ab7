#pragma once

#include "measure.h"

#include <QString>

#include <vector>

// The memory one large reply costs: a 4 MiB body received and held, by the plug-in's
// road (request message to response record) and by an application that reads the same
// reply from QNetworkAccessManager itself. Each side runs in a fresh child process with
// a server of its own, so that neither inherits the other's heap.
namespace replymemory {

constexpr int kBodyBytes = 4 * 1024 * 1024;

// The option that makes the program a child of this measure, followed by "plain" or "plugin".
constexpr char kChildOption[] = "--reply-memory-child";

// Runs one side in this process and prints its figures as one JSON line; exit code.
int runChild(const QString &side, const QString &pluginPath);

// Both sides in child processes of `program`, as report lines.
std::vector<Measure> measure(const QString &program, const QString &pluginPath);

} // namespace replymemory
