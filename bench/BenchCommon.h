#pragma once
// Small helpers shared by the benchmarks: memory, and the one table they all print (the CPU
// clocks are in testsupport/CpuTime.h, shared with the tests).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace bench {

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

// Runs the event loop for `ms`, asleep unless something happens.
inline void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline std::string Fmt(const char *format, double value)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

} // namespace bench
