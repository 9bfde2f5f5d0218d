/*
 * Trims the heap with malloc_trim, then reports the resident size from /proc/self/statm and the
 * allocator's in-use and free bytes from mallinfo2.
 */
#include "base/HeapTrim.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace qvm {

namespace {

std::uint64_t ResidentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long long size = 0;
    unsigned long long resident = 0;
    const int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    // statm counts pages: 1000 resident pages of 4096 bytes give 4096000; an unread file gives 0.
    return read == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

HeapFigures TrimHeap() {
    ::malloc_trim(0);
    const struct mallinfo2 info = ::mallinfo2();
    HeapFigures figures;
    figures.residentBytes = ResidentBytes();
    figures.inUseBytes = info.uordblks + info.hblkhd;
    figures.freeBytes = info.fordblks;
    return figures;
}

}  // namespace qvm
