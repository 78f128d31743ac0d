// A plotted field's series (log/PlotSeries), plain C++ on one core: the cost of adding a point,
// the memory of a series after 10^7 points a millisecond apart (a frame at 1 ms for 2.8 hours)
// and after a week's worth, and the time to answer a view of 1000 columns over all of it.
//
//   bench_plot [points, default 10^7]

#include "BenchCommon.h"
#include "log/PlotSeries.h"

#include <QElapsedTimer>

#include <cstdlib>

int main(int argc, char **argv)
{
    const long long points = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    hexframe::PlotSeries series;
    QElapsedTimer clock;
    clock.start();
    for (long long i = 0; i < points; ++i)
        series.add(hexframe::Micros(i) * 1000, double(i % 100));
    const double ns = double(clock.nsecsElapsed()) / double(points);
    bench::Row("plot", "a point added to a series", bench::Fmt("%.1f ns", ns));
    bench::Row("plot", bench::Fmt("memory of a series after %.0f points at 1 ms", double(points)),
               bench::Fmt("%.2f MB", double(series.memoryBytes()) / 1e6));
    const hexframe::Micros end = hexframe::Micros(points) * 1000;
    clock.restart();
    const int views = 100;
    std::size_t filled = 0;
    for (int v = 0; v < views; ++v)
        for (const auto &c : series.columns(0, end, 1000))
            filled += !c.empty;
    bench::Row("plot", "a view of 1000 columns over the whole run",
               bench::Fmt("%.3f ms", double(clock.nsecsElapsed()) / 1e6 / views));
    // A week at 1 ms: every 100th point, which fills the stores as far as all of them would.
    hexframe::PlotSeries week;
    const hexframe::Micros weekUs = hexframe::Micros(7) * 24 * 3600 * 1'000'000;
    for (hexframe::Micros t = 0; t < weekUs; t += 100'000)
        week.add(t, double(t % 977));
    bench::Row("plot", "memory of a series after a week at 1 ms",
               bench::Fmt("%.2f MB", double(week.memoryBytes()) / 1e6), "bounded",
               week.memoryBytes() < 4'000'000);
    return filled == 0;
}
