#pragma once

#include <cstdint>
#include <optional>

namespace qvm {

// What the system knows of this process, in the units monitoring wants.
struct ProcessFigures {
    double cpuSeconds = 0;  // user and system time
    double startTime = 0;   // seconds since the epoch
    std::uint64_t residentBytes = 0;
    std::uint64_t virtualBytes = 0;
    std::uint64_t openFds = 0;
    std::uint64_t maxFds = 0;  // the soft limit
    std::uint64_t threads = 0;
};

// Read from /proc at the moment of asking; any thread. None when /proc
// cannot be read.
std::optional<ProcessFigures> ReadProcessFigures();

}  // namespace qvm
