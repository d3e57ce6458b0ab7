/*
 * Reads this process's memory figures from Linux /proc files and from glibc's allocator. The /proc
 * readers return 0 when a file cannot be opened or parsed, instead of failing.
 */
#include "memoryprobe.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace memoryprobe {

std::size_t residentBytes()
{
    std::FILE *file = std::fopen("/proc/self/statm", "r");
    if (!file)
        return 0;
    unsigned long total = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &total, &resident);
    std::fclose(file);
    if (read != 2)
        return 0;
    // statm counts in pages and its second field is the resident count, so it is multiplied by the
    // page size to give bytes.
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t peakResidentBytes()
{
    std::FILE *file = std::fopen("/proc/self/status", "r");
    if (!file)
        return 0;
    char line[256];
    unsigned long kib = 0;
    while (std::fgets(line, sizeof line, file)) {
        // Scans line by line; kib stays 0 when no VmHWM line is found.
        if (std::sscanf(line, "VmHWM: %lu kB", &kib) == 1)
            break;
    }
    std::fclose(file);
    return static_cast<std::size_t>(kib) * 1024;
}

bool resetPeakResident()
{
    // "5" resets the peak resident size to the present one.
    std::FILE *file = std::fopen("/proc/self/clear_refs", "w");
    if (!file)
        return false;
    const bool written = std::fputs("5", file) >= 0;
    // fclose is checked too, because a buffered write may only fail when it is flushed.
    return std::fclose(file) == 0 && written;
}

std::size_t heapInUseBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    // uordblks counts the bytes in use in the arena and hblkhd the bytes in mmap'd blocks;
    // together they make the live heap.
    return info.uordblks + info.hblkhd;
}

void releaseFreeHeap()
{
    ::malloc_trim(0);
}

} // namespace memoryprobe
