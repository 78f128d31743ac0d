#pragma once
// Small helpers shared by the benchmarks: clocks, memory, and the one table they all print.

#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace bench {

inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

inline long long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// One row of the table: benchmark, figure, value with unit, target ("" when none), verdict.
inline void Row(const char *bench, const std::string &figure, const std::string &value,
                const std::string &target = "", int met = -1)
{
    std::printf("| %-8s | %-52s | %16s | %-14s | %-4s |\n", bench, figure.c_str(), value.c_str(),
                target.c_str(), met < 0 ? "" : (met ? "met" : "MISS"));
    std::fflush(stdout);
}

inline std::string Fmt(const char *format, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace bench
