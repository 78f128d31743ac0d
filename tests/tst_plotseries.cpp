// A plotted field's series: the columns a view asks for hold the min and max of the points in
// them, from the points as they came or from a summary level, at every zoom; memory stays
// bounded over a week at 1 ms; a view far back in a long run is still answered.

#include "log/PlotSeries.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using hexframe::Micros;
using hexframe::PlotSeries;

namespace {

struct Range
{
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    bool empty() const { return min > max; }
};

// The min and max of the points within [from, to), by brute force.
Range Over(const std::vector<PlotSeries::Point> &points, Micros from, Micros to)
{
    Range r;
    for (const PlotSeries::Point &p : points)
        if (p.time >= from && p.time < to) {
            r.min = std::min(r.min, p.value);
            r.max = std::max(r.max, p.value);
        }
    return r;
}

} // namespace

class TestPlotSeries : public QObject
{
    Q_OBJECT
private slots:
    void columnsHoldTheirPoints_data();
    void columnsHoldTheirPoints();
    void aRampAtOneMillisecond();
    void aWeekAtOneMillisecondStaysBounded();
};

void TestPlotSeries::columnsHoldTheirPoints_data()
{
    QTest::addColumn<qint64>("stepUs"); // between two points
    QTest::addColumn<int>("points");
    QTest::addColumn<qint64>("spanUs"); // the view, ending at the last point
    QTest::addColumn<int>("columns");
    QTest::newRow("close: the points as they came") << qint64(100) << 5000 << qint64(200000) << 800;
    QTest::newRow("a level 0 view") << qint64(100) << 20000 << qint64(1000000) << 500;
    QTest::newRow("a coarse view") << qint64(700) << 200000 << qint64(100000000) << 1000;
    QTest::newRow("points far apart, narrow columns")
        << qint64(50000) << 2000 << qint64(100000000) << 4000;
    QTest::newRow("irregular") << qint64(-1) << 100000 << qint64(30000000) << 640;
}

void TestPlotSeries::columnsHoldTheirPoints()
{
    // Each column's min and max lie between those of the points in it, widened and narrowed
    // by the width of the buckets that answered (a bucket counts where it starts).
    QFETCH(qint64, stepUs);
    QFETCH(int, points);
    QFETCH(qint64, spanUs);
    QFETCH(int, columns);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-50, 150);
    std::uniform_int_distribution<int> gap(0, 3000);
    PlotSeries series;
    std::vector<PlotSeries::Point> all;
    Micros t = 1'000'000'000;
    for (int i = 0; i < points; ++i) {
        t += stepUs < 0 ? gap(random) : stepUs;
        const double v = std::round(value(random));
        series.add(t, v);
        all.push_back({t, v});
    }
    const Micros to = t + 1;
    const Micros from = to - spanUs;
    const std::vector<PlotSeries::Column> got = series.columns(from, to, columns);
    QCOMPARE(int(got.size()), columns);
    const double width = double(spanUs) / columns;
    // The widest bucket a view this wide can be answered from.
    Micros bucket = PlotSeries::LevelZeroWidth;
    while (double(bucket) * 2 <= width)
        bucket *= 2;
    if (width < double(PlotSeries::LevelZeroWidth))
        bucket = 0;
    int filled = 0;
    for (int c = 0; c < columns; ++c) {
        const auto start = Micros(double(from) + c * width);
        const auto end = Micros(double(from) + (c + 1) * width);
        const Range wide = Over(all, start - bucket, end + bucket);
        const Range narrow = Over(all, start + bucket, end - bucket);
        const PlotSeries::Column &col = got[std::size_t(c)];
        if (col.empty) {
            QVERIFY2(narrow.empty(), qPrintable(QString::number(c)));
            continue;
        }
        ++filled;
        QVERIFY2(col.min >= wide.min && col.max <= wide.max, qPrintable(QString::number(c)));
        if (!narrow.empty())
            QVERIFY2(col.min <= narrow.min && col.max >= narrow.max,
                     qPrintable(QString::number(c)));
    }
    QVERIFY(filled > 0);
    QCOMPARE(series.count(), std::uint64_t(points));
    QCOMPARE(series.last()->time, t);
}

void TestPlotSeries::aRampAtOneMillisecond()
{
    // A device's counter, 0..99 again and again, a frame a millisecond: one column a
    // millisecond gives each value back exactly, and columns of 128 ms (each a level's bucket,
    // from a start they align with) hold a whole ramp each.
    PlotSeries series;
    const Micros start = 4'096'000'000;
    for (int i = 0; i < 3000; ++i)
        series.add(start + Micros(i) * 1000, i % 100);
    const std::vector<PlotSeries::Column> ms = series.columns(start, start + 3'000'000, 3000);
    for (int i = 0; i < 3000; ++i) {
        QVERIFY(!ms[std::size_t(i)].empty);
        QCOMPARE(ms[std::size_t(i)].min, double(i % 100));
        QCOMPARE(ms[std::size_t(i)].max, double(i % 100));
    }
    const std::vector<PlotSeries::Column> ramps =
        series.columns(start, start + Micros(23) * 128'000, 23);
    for (const PlotSeries::Column &c : ramps) {
        QCOMPARE(c.min, 0.0);
        QCOMPARE(c.max, 99.0);
    }
    const std::vector<PlotSeries::Point> held = series.points(start + 10'000, start + 13'000);
    QCOMPARE(held.size(), std::size_t(3));
    QCOMPARE(held[0].value, 10.0);
    QCOMPARE(held[2].value, 12.0);
}

void TestPlotSeries::aWeekAtOneMillisecondStaysBounded()
{
    // A week at 1 ms is 6 * 10^8 points: here every 100th of them, which fills every store
    // just as far (each level's newest buckets, the newest points).
    PlotSeries series;
    const Micros week = Micros(7) * 24 * 3600 * 1'000'000;
    for (Micros t = 0; t < week; t += 100'000)
        series.add(t, double((t / 1'000'000) % 3600)); // a ramp an hour
    // Each store at most at its bound, however long the run.
    const std::size_t bound = PlotSeries::RecentPoints * sizeof(PlotSeries::Point) +
                              PlotSeries::Levels * PlotSeries::BucketsPerLevel * 24 + 4096;
    QVERIFY2(series.memoryBytes() <= bound, qPrintable(QString::number(series.memoryBytes())));
    QVERIFY(series.memoryBytes() < std::size_t(4) * 1024 * 1024);
    // The whole week in 1000 columns, and its first hour though the fine levels have long
    // dropped it: each answered, the hour's ramp from 0 to 3599.
    const std::vector<PlotSeries::Column> whole = series.columns(0, week, 1000);
    QVERIFY(std::all_of(whole.begin(), whole.end(), [](const auto &c) { return !c.empty; }));
    const std::vector<PlotSeries::Column> first = series.columns(0, 3'600'000'000, 100);
    const auto filled =
        std::count_if(first.begin(), first.end(), [](const auto &c) { return !c.empty; });
    // From the finest level that still reaches back a week (buckets of 2^18 ms, 262 s): about
    // 14 of the 100 columns, where the coarsest level would fill one.
    QVERIFY2(filled >= 10, qPrintable(QString::number(filled)));
    double lo = 1e9, hi = -1e9;
    for (const PlotSeries::Column &c : first)
        if (!c.empty) {
            lo = std::min(lo, c.min);
            hi = std::max(hi, c.max);
        }
    QCOMPARE(lo, 0.0);
    QVERIFY(hi >= 3599.0);
}

QTEST_APPLESS_MAIN(TestPlotSeries)
#include "tst_plotseries.moc"
