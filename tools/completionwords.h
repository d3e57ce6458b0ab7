#pragma once

#include <QStringList>

// The words bash completion offers that only the plug-in knows, one per line on standard
// output (`corvane __complete ...`, not shown in the help):
//   settings            every configuration key: the ones the plug-in declares when it
//                       starts, then the ones the host reads
//   fields OPERATION    the request members the operation's entries read
// Prints nothing (and exits 2) when the words cannot be had.
int runCompletionWords(const QStringList &arguments);
