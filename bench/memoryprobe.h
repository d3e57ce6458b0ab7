#pragma once

#include <cstddef>

// Memory figures of this process.
namespace memoryprobe {

// Resident set size in bytes (from /proc/self/statm), 0 when unreadable.
std::size_t residentBytes();
// Bytes the allocator has handed out and not had back (live heap).
std::size_t heapInUseBytes();
// The highest resident set size since start or since resetPeakResident(), in bytes
// (VmHWM of /proc/self/status); 0 when unreadable.
std::size_t peakResidentBytes();
// Starts a new peak from the present resident size; false when the kernel refused.
bool resetPeakResident();
// Gives the allocator's free pages back to the system, so that the resident size
// shows what is still in use rather than what the allocator keeps for later.
void releaseFreeHeap();

} // namespace memoryprobe
