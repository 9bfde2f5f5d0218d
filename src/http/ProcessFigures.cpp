#include "http/ProcessFigures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvm {

namespace {

// A whole small file of /proc, or nothing.
std::optional<std::string> ReadSmallFile(const char* path) {
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

// The system's boot time in seconds since the epoch: the "btime" line of
// /proc/stat. It never changes while the system runs.
double BootTime() {
    static const double boot = [] {
        const std::optional<std::string> stat = ReadSmallFile("/proc/stat");
        if (!stat) {
            return 0.0;
        }
        const std::size_t at = stat->find("\nbtime ");
        return at == std::string::npos ? 0.0 : std::strtod(stat->c_str() + at + 7, nullptr);
    }();
    return boot;
}

std::uint64_t CountOpenFds() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;  // not the one reading the folder
}

}  // namespace

std::optional<ProcessFigures> ReadProcessFigures() {
    const std::optional<std::string> stat = ReadSmallFile("/proc/self/stat");
    // The command name in parentheses may hold blanks and parentheses: the
    // fields are counted from the last ")".
    const std::size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos) {
        return std::nullopt;
    }
    // Fields 3 on: state ppid pgrp session tty tpgid flags minflt cminflt
    // majflt cmajflt utime(14) stime(15) cutime cstime priority nice
    // num_threads(20) itrealvalue starttime(22) vsize(23) rss(24).
    unsigned long long field[25] = {};
    const char* p = stat->c_str() + close + 2;
    for (int i = 3; i <= 24 && *p != '\0'; ++i) {
        if (i == 3) {
            ++p;  // the state letter
        } else {
            char* end = nullptr;
            field[i] = std::strtoull(p, &end, 10);
            p = end;
        }
        while (*p == ' ') {
            ++p;
        }
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    ProcessFigures figures;
    figures.cpuSeconds = static_cast<double>(field[14] + field[15]) / ticks;
    figures.threads = field[20];
    figures.startTime = BootTime() + static_cast<double>(field[22]) / ticks;
    figures.virtualBytes = field[23];
    figures.residentBytes = field[24] * page;
    figures.openFds = CountOpenFds();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        figures.maxFds = limit.rlim_cur == RLIM_INFINITY ? 0 : limit.rlim_cur;
    }
    return figures;
}

}  // namespace qvm
