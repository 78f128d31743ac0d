// How to draw a plot, measured before choosing: 10^6 points of one field (a frame a
// millisecond for 17 minutes) drawn into a 1200 x 400 image, offscreen.
//   (a) Qt Charts: a QChartView with a QLineSeries of every point (Debian's qt6-charts-dev);
//   (b) Qt's own painter over the series' summary (log/PlotSeries): a min-max line for each
//       pixel column, joined by a polyline.
// Prints the time of the first frame (the series set up and drawn once), of a redraw after one
// more point, and the memory each holds for the points.
//
//   bench_chart [points, default 10^6]

#include "BenchCommon.h"
#include "log/PlotSeries.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int Width = 1200;
constexpr int Height = 400;

double Value(long long i)
{
    return 50 + 40 * std::sin(double(i) / 5000.0) + double(i % 7);
}

// The painter's way: one vertical line a column from its min to its max, and a line through
// the columns' middles.
void Paint(QImage &image, const hexframe::PlotSeries &series, hexframe::Micros from,
           hexframe::Micros to)
{
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(QColor(0x1a, 0x73, 0xe8), 1));
    const std::vector<hexframe::PlotSeries::Column> columns = series.columns(from, to, Width);
    const auto y = [](double v) { return Height - 1 - v / 100.0 * (Height - 1); };
    QPolygonF line;
    line.reserve(Width);
    for (int x = 0; x < Width; ++x) {
        const hexframe::PlotSeries::Column &c = columns[std::size_t(x)];
        if (c.empty)
            continue;
        p.drawLine(QPointF(x, y(c.min)), QPointF(x, y(c.max)));
        line << QPointF(x, y((c.min + c.max) / 2));
    }
    p.drawPolyline(line);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long points = argc > 1 ? std::atoll(argv[1]) : 1'000'000;

    // (a) Qt Charts.
    {
        const long long before = bench::ResidentBytes();
        QElapsedTimer clock;
        clock.start();
        auto *series = new QLineSeries;
        QList<QPointF> all;
        all.reserve(points);
        for (long long i = 0; i < points; ++i)
            all.append(QPointF(double(i), Value(i)));
        series->replace(all);
        all = {};
        auto *chart = new QChart;
        chart->addSeries(series);
        auto *x = new QValueAxis;
        auto *yAxis = new QValueAxis;
        x->setRange(0, double(points));
        yAxis->setRange(0, 100);
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(yAxis, Qt::AlignLeft);
        series->attachAxis(x);
        series->attachAxis(yAxis);
        chart->legend()->hide();
        QChartView view(chart);
        view.resize(Width, Height);
        QImage image(Width, Height, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            view.render(&painter);
        }
        const double first = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        series->append(double(points), Value(points));
        x->setRange(1, double(points) + 1);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            view.render(&painter);
        }
        const double redraw = double(clock.nsecsElapsed()) / 1e6;
        bench::Row("chart", bench::Fmt("Qt Charts, %.0f points: first frame", double(points)),
                   bench::Fmt("%.1f ms", first));
        bench::Row("chart", "Qt Charts: a redraw after one more point",
                   bench::Fmt("%.1f ms", redraw), "<= 16 ms", redraw <= 16);
        bench::Row("chart", "Qt Charts: memory for the points",
                   bench::Fmt("%.1f MB", double(bench::ResidentBytes() - before) / 1e6));
    }

    // (b) The painter over the series' summary.
    {
        const long long before = bench::ResidentBytes();
        QElapsedTimer clock;
        clock.start();
        hexframe::PlotSeries series;
        for (long long i = 0; i < points; ++i)
            series.add(hexframe::Micros(i) * 1000, Value(i));
        QImage image(Width, Height, QImage::Format_RGB32);
        Paint(image, series, 0, hexframe::Micros(points) * 1000);
        const double first = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        series.add(hexframe::Micros(points) * 1000, Value(points));
        Paint(image, series, 1000, hexframe::Micros(points + 1) * 1000);
        const double redraw = double(clock.nsecsElapsed()) / 1e6;
        bench::Row("chart",
                   bench::Fmt("painter over the summary, %.0f points: first frame", double(points)),
                   bench::Fmt("%.1f ms", first));
        bench::Row("chart", "painter: a redraw after one more point", bench::Fmt("%.2f ms", redraw),
                   "<= 16 ms", redraw <= 16);
        bench::Row("chart", "painter: memory for the points",
                   bench::Fmt("%.1f MB", double(bench::ResidentBytes() - before) / 1e6));
    }
    return 0;
}
