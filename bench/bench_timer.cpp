// Timer accuracy: hexframe's RepeatTimer against a QTimer restarted on each tick, in the same
// process and run. For each interval: mean period error, p50 and p99 of the absolute error of
// each tick against its due time, and the drift at the end. A QTimer restarted on each tick
// has the n-th tick due at start + n * interval. The RepeatTimer fires once for a tick of its
// schedule and drops the ticks that fell due while the thread was busy, so each of its ticks
// is due at the latest point of the schedule (start + k * interval) not after it; the ticks it
// dropped are counted. Then the same timer after its thread was busy for 10.5 intervals: it
// fires once for the ticks missed, and the tick after comes on the schedule kept from the start
// (at 11 intervals), not an interval after the late one.

#include "BenchCommon.h"
#include "serial/RepeatTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

struct Result
{
    double meanPeriodErrorMs, p50Ms, p99Ms, driftMs;
    long long dropped;
};

Result Summarize(const std::vector<qint64> &tickNs, qint64 startNs, double intervalMs,
                 bool onSchedule)
{
    std::vector<double> errors;
    double periodSum = 0;
    long long slot = 0; // the schedule point the tick is due at
    double lastDue = 0;
    for (std::size_t i = 0; i < tickNs.size(); ++i) {
        const double sinceStart = double(tickNs[i] - startNs);
        slot = onSchedule ? std::max(slot + 1, (long long)(sinceStart / (intervalMs * 1e6)))
                          : (long long)(i + 1);
        const double due = double(startNs) + double(slot) * intervalMs * 1e6;
        lastDue = due;
        errors.push_back(std::abs(double(tickNs[i]) - due) / 1e6);
        const double previous = i == 0 ? double(startNs) : double(tickNs[i - 1]);
        periodSum += (double(tickNs[i]) - previous) / 1e6 - intervalMs;
    }
    std::vector<double> sorted = errors;
    std::sort(sorted.begin(), sorted.end());
    return {periodSum / double(tickNs.size()), sorted[sorted.size() / 2],
            sorted[std::min(sorted.size() - 1, std::size_t(double(sorted.size()) * 0.99))],
            (double(tickNs.back()) - lastDue) / 1e6, slot - (long long)tickNs.size()};
}

Result RunRepeatTimer(int intervalMs, int ticks)
{
    hexframe::RepeatTimer timer;
    QElapsedTimer clock;
    std::vector<qint64> at;
    at.reserve(std::size_t(ticks));
    QEventLoop loop;
    QObject::connect(&timer, &hexframe::RepeatTimer::timeout, [&] {
        at.push_back(clock.nsecsElapsed());
        if (int(at.size()) == ticks) {
            timer.setEnabled(false);
            loop.quit();
        }
    });
    timer.setInterval(std::uint32_t(intervalMs));
    clock.start();
    timer.setEnabled(true);
    loop.exec();
    return Summarize(at, 0, intervalMs, true);
}

Result RunQTimer(int intervalMs, int ticks)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    std::vector<qint64> at;
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        at.push_back(clock.nsecsElapsed());
        if (int(at.size()) == ticks)
            loop.quit();
        else
            timer.start(intervalMs);
    });
    clock.start();
    timer.start(intervalMs);
    loop.exec();
    return Summarize(at, 0, intervalMs, false);
}

// The worst over `runs` busy spells of 10.5 intervals: how far the tick after the late one is
// from its time on the schedule (11 intervals from the start), and how many ticks fired for the
// spell (1 when none is replayed).
std::pair<double, int> RunBusySpell(int intervalMs, int runs)
{
    double worstMs = 0;
    int worstFired = 1;
    for (int run = 0; run < runs; ++run) {
        hexframe::RepeatTimer timer;
        timer.setInterval(std::uint32_t(intervalMs));
        QElapsedTimer clock;
        std::vector<qint64> at;
        QEventLoop loop;
        QObject::connect(&timer, &hexframe::RepeatTimer::timeout, [&] {
            at.push_back(clock.nsecsElapsed());
            if (at.size() == 2)
                loop.quit();
        });
        clock.start();
        timer.setEnabled(true);
        std::this_thread::sleep_for(std::chrono::microseconds(intervalMs * 10'500));
        loop.exec();
        timer.setEnabled(false);
        // A replayed tick would come at once after the late one, not half an interval later.
        const int firedForSpell = at[1] - at[0] < intervalMs * 250'000LL ? 2 : 1;
        worstFired = std::max(worstFired, firedForSpell);
        worstMs = std::max(worstMs, std::abs(double(at.back()) / 1e6 - 11.0 * intervalMs));
    }
    return {worstMs, worstFired};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const struct
    {
        int interval, ticks;
    } runs[] = {{1, 1000}, {10, 1000}, {100, 100}};
    for (const auto &run : runs) {
        const Result ours = RunRepeatTimer(run.interval, run.ticks);
        const Result qt = RunQTimer(run.interval, run.ticks);
        for (const auto &[name, r, isOurs] :
             {std::tuple{"RepeatTimer", ours, true}, std::tuple{"QTimer restarted", qt, false}}) {
            const std::string at = std::string(name) + " " + std::to_string(run.interval) +
                                   " ms x" + std::to_string(run.ticks) + ": ";
            bench::Row("timer", at + "mean period error",
                       bench::Fmt("%+.3f ms", r.meanPeriodErrorMs));
            const bool p99Target = isOurs && run.interval == 10;
            bench::Row("timer", at + "p50 / p99 |error|",
                       bench::Fmt("%.3f", r.p50Ms) + " / " + bench::Fmt("%.3f ms", r.p99Ms),
                       p99Target ? "p99 <= 2 ms" : "", p99Target ? r.p99Ms <= 2 : -1);
            bench::Row("timer", at + "drift at the end", bench::Fmt("%+.2f ms", r.driftMs),
                       isOurs ? "< 1 interval" : "",
                       isOurs ? std::abs(r.driftMs) < run.interval : -1);
            if (isOurs)
                bench::Row("timer", at + "ticks dropped while the thread was busy",
                           std::to_string(r.dropped));
        }
    }
    const auto [busyErrorMs, firedForSpell] = RunBusySpell(100, 5);
    bench::Row("timer", "RepeatTimer 100 ms, 10.5 busy x5: ticks for them",
               std::to_string(firedForSpell), "1", firedForSpell == 1);
    bench::Row("timer", "RepeatTimer 100 ms, 10.5 busy x5: next tick's error",
               bench::Fmt("%.3f ms", busyErrorMs), "<= 2 ms", busyErrorMs <= 2);
    return 0;
}
