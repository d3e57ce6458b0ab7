#pragma once

// This process's resident memory, as the kernel counts it.

#include <QtGlobal>

namespace corvanetest {

// Resident set size now, in bytes; 0 when unreadable.
qint64 residentBytes();
// The highest resident set size since start or since the last resetPeakResident(), in
// bytes; 0 when unreadable.
qint64 peakResidentBytes();
// Starts a new peak from the present resident size; false when the kernel refused.
bool resetPeakResident();

} // namespace corvanetest
