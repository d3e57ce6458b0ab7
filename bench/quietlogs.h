#pragma once

#include "tavlogger.h"

// Log lines in a measured process are composed as on a device and then dropped: writing
// them is the cost of wherever a device sends them, not of the plug-in. Qt's lines reach
// a handler that drops them; the host logger's go to `sink`, which by default drops them too.
void quietLogs(TavLogger::Sink sink = [](TavLogger::Severity, const QString &) {});
