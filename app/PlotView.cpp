/*
 * Draws the model's ticked fields against time and lets mouse and keyboard move through it. The
 * time shown is m_width long; it ends at the newest value while following, and at the fixed m_end
 * once the view is paused or moved by hand, and span() makes that choice for the rest. Changes of
 * the view end in changed(), which renews the description, repaints and tells the dock. New data
 * comes through modelGrew(), which only schedules a repaint. paintChart() serves the screen and
 * the exports alike, reducing each field to one min and max per pixel column.
 */
#include "app/PlotView.h"

#include "log/PlotModel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScreen>
#include <QWheelEvent>
#ifdef HEXFRAME_HAVE_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace hexframe {

namespace {

constexpr int LeftMargin = 70;
constexpr int TopMargin = 26;
constexpr int RightMargin = 14;
constexpr int BottomMargin = 28;
constexpr int MinTimeLabelSpacing = 100; // px between time ticks, at least
constexpr int MinValueTickSpacing = 36;

// A tick step of 1, 2 or 5 times a power of ten, at least `rough`.
double NiceStep(double rough)
{
    // Written as a negation so that NaN is caught along with zero and negative values; log10 below
    // needs a positive number.
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
    // For 37 the power is 10, and 10 and 20 are too small, so the step is 50; for 0.03 it is 0.05.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough)
            return m * power;
    return 10 * power;
}

// A time tick step: whole steps of the clock, at least `rough` µs.
Micros TimeStep(double rough)
{
    static constexpr std::array<Micros, 28> Steps = {100,           200,           500,
                                                     1'000,         2'000,         5'000,
                                                     10'000,        20'000,        50'000,
                                                     100'000,       200'000,       500'000,
                                                     1'000'000,     2'000'000,     5'000'000,
                                                     10'000'000,    15'000'000,    30'000'000,
                                                     60'000'000,    120'000'000,   300'000'000,
                                                     600'000'000,   900'000'000,   1'800'000'000,
                                                     3'600'000'000, 7'200'000'000, 21'600'000'000,
                                                     86'400'000'000};
    for (const Micros s : Steps)
        if (double(s) >= rough)
            return s;
    // Beyond a day, whole days: a rough step of 2.5 days gives 3.
    return Steps.back() * Micros(std::ceil(rough / double(Steps.back())));
}

// The local time of `time`: to the second, the millisecond or the microsecond.
QString ClockText(Micros time, Micros step)
{
    const auto [seconds, micros] = Split(time);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds);
    // The step decides how much is written, so that neighbouring ticks differ without needless
    // digits: a date alone for steps of a day or more, no fraction from a second up, milliseconds
    // below that, microseconds below 1 ms.
    QString text = at.toString(step >= 86'400'000'000 ? QStringLiteral("yyyy-MM-dd")
                                                      : QStringLiteral("HH:mm:ss"));
    if (step < 1'000'000)
        text += QStringLiteral(".%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
    // These three digits follow the milliseconds directly: 45067 µs reads ".045" and then "067".
    if (step < 1'000)
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    return text;
}

QString ValueText(double value, const std::string &unit)
{
    QString text = QString::number(value, 'g', 7);
    if (!unit.empty())
        text += QLatin1Char(' ') + QString::fromStdString(unit);
    return text;
}

} // namespace

PlotView::PlotView(const PlotModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("plotView"));
    setAccessibleName(QStringLiteral("Plot"));
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves would arrive only while a button is held, and the readout would not
    // follow a free pointer.
    setMouseTracking(true);
    setMinimumSize(240, 120);
    // Qt then does not clear the widget before a paint, which holds because paintChart() fills its
    // whole area first, even when it is too small for a chart.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_repaint.setSingleShot(true);
    connect(&m_repaint, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setAccessibleDescription(description());
}

QColor PlotView::ColourOf(std::size_t field)
{
    static constexpr std::array<QRgb, 10> Colours = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e,
                                                     0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
                                                     0x7f7f7f, 0xbcbd22};
    // Chosen by the field's place in the model, not among the ticked ones, so unticking one field
    // leaves the others' colours as they are. The eleventh field starts again with the first
    // colour.
    return QColor(Colours[field % Colours.size()]);
}

void PlotView::modelGrew()
{
    // A repaint already waiting will show these values too, so frames that come in the meantime
    // cost nothing more.
    if (!isVisible() || m_paused || m_repaint.isActive())
        return;
    // Only a view that shows the newest values changes with them.
    if (!m_follow && span().to < m_model.newest() - m_width)
        return;
    // At most at the screen's rate, and seldom enough that painting takes no more than
    // PaintShare of a core, however slow a paint is on this machine.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 60.0;
    const double frameMs = 1000.0 / std::max(rate, 1.0);
    // At 60 Hz a frame is 16.7 ms, so the wait is at least 17 ms and longer once paints are slow.
    // The floor of 4 ms takes over on very fast screens.
    m_repaint.start(int(std::ceil(std::max({4.0, frameMs, m_paintMs / PaintShare}))));
}

void PlotView::modelReset()
{
    // A new model has nothing to do with the old position, so pause, zoom and place are all
    // dropped, unlike resetView(), which leaves a pause in force.
    m_follow = true;
    m_paused = false;
    m_width = DefaultSpan;
    changed();
}

void PlotView::fieldsChanged()
{
    changed();
}

PlotView::Span PlotView::followedSpan() const
{
    // Until a full width has been collected the span starts at the model's start, and the lines
    // grow from the left. With 10 s across from 0, a newest value at 3 s shows 0 to 10 s, and one
    // at 25 s shows 15 to 25 s.
    const Micros to = std::max(m_model.newest(), m_model.start() + m_width);
    return {to - m_width, to};
}

PlotView::Span PlotView::span() const
{
    if (m_follow && !m_paused)
        return followedSpan();
    // While following, m_end is not kept up to date; whoever leaves that state has to set it
    // first.
    return {m_end - m_width, m_end};
}

void PlotView::stopFollowing()
{
    // Takes over the end now on screen before the flag falls, so the picture does not jump. A
    // paused view has its end in m_end already.
    if (m_follow && !m_paused)
        m_end = followedSpan().to;
    m_follow = false;
}

void PlotView::setPaused(bool on)
{
    if (on == m_paused)
        return;
    if (on) {
        // Read before m_paused is set, because span() returns the old m_end from then on.
        m_end = span().to;
        m_paused = true;
    } else {
        m_paused = false;
        // Ending a pause goes back to the newest values, even if the view had been moved by hand
        // before or during it. The zoom is kept.
        m_follow = true;
    }
    changed();
}

void PlotView::zoom(double factor, Micros around)
{
    const Span s = span();
    const auto width =
        Micros(std::clamp(double(m_width) * factor, double(MinSpan), double(MaxSpan)));
    // Where `around` lies in the span, as a share from 0 to 1. Keeping that share holds the time
    // under the pointer in place: zooming 0 to 100 s by 0.8 around 25 s gives 5 to 85 s, with 25 s
    // still a quarter of the way across.
    const double at = std::clamp(double(around - s.from) / double(s.to - s.from), 0.0, 1.0);
    stopFollowing();
    m_end = around - Micros(at * double(width)) + width;
    m_width = width;
    changed();
}

void PlotView::pan(Micros by)
{
    // Taken first, while the span is still the one on screen. There is no stop at either end of
    // the data, so a view can be moved into empty time.
    const Span s = span();
    stopFollowing();
    m_end = s.to + by;
    changed();
}

void PlotView::resetView()
{
    m_follow = true;
    m_width = DefaultSpan;
    // A paused view jumps to the newest values once and is held there. The width has to be set
    // before this, as followedSpan() counts with it.
    if (m_paused)
        m_end = followedSpan().to;
    changed();
}

void PlotView::changed()
{
    // The description names the span and the fields, so it is renewed here, where the changes to
    // either come together, and not as data arrives.
    setAccessibleDescription(description());
    update();
    emit viewChanged();
}

QString PlotView::description() const
{
    QStringList names;
    for (const PlotModel::Field &f : m_model.fields()) {
        if (!f.ticked)
            continue;
        names << (f.unit.empty() ? QString::fromStdString(f.name)
                                 : QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.name),
                                                                 QString::fromStdString(f.unit)));
    }
    if (names.isEmpty())
        return QStringLiteral("No field is plotted.");
    QString text = QStringLiteral("%1 against time").arg(names.join(QStringLiteral(", ")));
    if (following())
        return text + QStringLiteral(", following the newest values, %1 s across.")
                          .arg(double(m_width) / 1e6, 0, 'g', 6);
    const Span s = span();
    // The fineness a chart of about eight ticks would use: 60 s across gives a step of 10 s and
    // whole seconds, 4 s across gives half a second and so milliseconds.
    const Micros step = TimeStep(double(m_width) / 8);
    text += QStringLiteral(", from %1 to %2").arg(ClockText(s.from, step), ClockText(s.to, step));
    return text + (m_paused ? QStringLiteral(", paused.") : QStringLiteral("."));
}

QRect PlotView::PlotArea(QRect area)
{
    // The margins hold the value labels, the legend and the time labels: a widget of 240 by 120
    // leaves 156 by 66 for the lines.
    return area.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
}

namespace {

// The inside of the axes as pixels of its own, opaque: the background, the grid and each
// field's line, a pixel column of the chart at a time. Far cheaper than stroking: each column
// is one run of pixels from its min to its max, joined to the column before.
class Raster
{
public:
    Raster(QSize size, QColor background)
        : m_image(size, QImage::Format_RGB32), m_width(size.width()), m_height(size.height())
    {
        m_image.fill(background);
        m_pixels = reinterpret_cast<QRgb *>(m_image.bits());
        // Counted in pixels, not bytes, so that adding it to a pixel pointer moves down one row.
        m_stride = std::ptrdiff_t(m_image.bytesPerLine()) / std::ptrdiff_t(sizeof(QRgb));
    }
    const QImage &image() const { return m_image; }

    void row(int y, QRgb colour)
    {
        if (y < 0 || y >= m_height)
            return;
        QRgb *line = m_pixels + std::ptrdiff_t(y) * m_stride;
        std::fill(line, line + m_width, colour);
    }
    // Both ends are included and may come in either order, so equal ends give one pixel. A column
    // outside is dropped, but rows are clamped, which needs a height of at least 1; paintChart()
    // turns back below 2.
    void column(int x, int from, int to, QRgb colour)
    {
        if (x < 0 || x >= m_width)
            return;
        from = std::clamp(from, 0, m_height - 1);
        to = std::clamp(to, 0, m_height - 1);
        if (from > to)
            std::swap(from, to);
        QRgb *p = m_pixels + std::ptrdiff_t(from) * m_stride + x;
        for (int y = from; y <= to; ++y, p += m_stride)
            *p = colour;
    }
    // A straight line over columns with nothing in them, from (x0, y0) to (x1, y1).
    void join(int x0, int y0, int x1, int y1, QRgb colour)
    {
        const int steps = x1 - x0;
        int y = y0;
        for (int x = x0 + 1; x <= x1; ++x) {
            // Each column is filled from the row where the last one ended, so steep lines have no
            // gaps: from (2, 10) to (4, 20), column 3 runs from 10 to 15 and column 4 from 15 to
            // 20. The division by `steps` is reached only if x1 is greater than x0.
            const int next = y0 + int(std::lround(double(y1 - y0) * (x - x0) / steps));
            column(x, y, next, colour);
            y = next;
        }
    }

private:
    QImage m_image;
    int m_width;
    int m_height;
    QRgb *m_pixels = nullptr;
    std::ptrdiff_t m_stride = 0;
};

// A share of 0 gives a and 1 gives b: 0.35 of the way from 255 to 160 is 221, cut to a whole
// number.
QRgb Mix(QColor a, QColor b, double share)
{
    return qRgb(int(a.red() + (b.red() - a.red()) * share),
                int(a.green() + (b.green() - a.green()) * share),
                int(a.blue() + (b.blue() - a.blue()) * share));
}

} // namespace

void PlotView::paintChart(QPainter &painter, QRect area, Lines lines) const
{
    painter.save();
    const QPalette &pal = palette();
    painter.fillRect(area, pal.base());
    const QRect plot = PlotArea(area);
    if (plot.width() < 2 || plot.height() < 2) {
        painter.restore();
        return;
    }
    const Span s = span();
    const int n = plot.width();

    // Each ticked field's min and max in each pixel column, and the values' range over all.
    struct Drawn
    {
        std::size_t field;
        std::vector<PlotSeries::Column> columns;
    };
    std::vector<Drawn> drawn;
    // Starting with lo above hi makes the first value set both, and leaves them crossed if no
    // ticked field has a value in the span; the axis then runs from 0 to 1.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    const std::vector<PlotModel::Field> &fields = m_model.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].ticked)
            continue;
        Drawn line{i, fields[i].series.columns(s.from, s.to, n)};
        for (const PlotSeries::Column &c : line.columns) {
            if (c.empty)
                continue;
            lo = std::min(lo, c.min);
            hi = std::max(hi, c.max);
        }
        drawn.push_back(std::move(line));
    }
    if (lo > hi) {
        lo = 0;
        hi = 1;
    } else {
        // 5 % of the range above and below; a flat line (or one too large for 1 to count)
        // in the middle.
        const double pad = std::max((hi - lo) * 0.05, std::max(1.0, std::abs(lo) * 1e-9));
        lo -= pad;
        hi += pad;
    }
    // Within the plot area: y from its top, x from its left.
    const double h = plot.height();
    // Turned over, since rows count downwards: hi is at 0 and lo at h. As h is one past the last
    // row, rowOf() clamps.
    const auto yOf = [&](double v) { return h - (v - lo) / (hi - lo) * h; };
    const auto rowOf = [&](double v) { return std::clamp(int(yOf(v)), 0, plot.height() - 1); };
    const auto xOf = [&](Micros t) {
        return double(t - s.from) * double(n) / double(s.to - s.from);
    };

    const QColor text = pal.color(QPalette::Text);
    const QRgb grid = Mix(pal.color(QPalette::Base), pal.color(QPalette::Mid), 0.35);
    const QFontMetrics metrics(painter.font());
    Raster raster(plot.size(), pal.color(QPalette::Base));

    // The value axis: its ticks, its grid.
    const double valueStep = NiceStep((hi - lo) / std::max(1, plot.height() / MinValueTickSpacing));
    painter.setPen(text);
    // Counted in whole steps, so that a step too small to change a large value still ends.
    const double firstStep = std::ceil(lo / valueStep);
    for (int k = 0; k <= plot.height() / 8 && (firstStep + k) * valueStep <= hi; ++k) {
        const double v = (firstStep + k) * valueStep;
        const double y = yOf(v);
        raster.row(int(y), grid);
        // Rounding can leave a tick a hair away from zero; it is labelled 0, not as a tiny power
        // of ten.
        const double shown = std::abs(v) < valueStep * 1e-9 ? 0.0 : v;
        painter.drawText(QRectF(area.left(), plot.top() + y - 10, LeftMargin - 6, 20),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(shown, 'g', 6));
    }
    // The time axis.
    const Micros timeStep =
        TimeStep(double(s.to - s.from) * MinTimeLabelSpacing / double(std::max(1, n)));
    // The first whole step at or after the left edge: 23 s with a step of 10 gives 30. Division
    // cuts towards zero, which already rounds a negative time up, so only a positive remainder
    // adds one: -23 gives -20.
    const Micros firstTick = (s.from / timeStep + (s.from % timeStep > 0 ? 1 : 0)) * timeStep;
    for (Micros t = firstTick; t <= s.to; t += timeStep) {
        const double x = xOf(t);
        // A tick right on s.to comes out at column n, one past the last, and Raster drops its line
        // while the label is still drawn.
        raster.column(int(x), 0, plot.height() - 1, grid);
        painter.drawText(QRectF(plot.left() + x - 60, plot.bottom() + 4, 120, BottomMargin - 4),
                         Qt::AlignHCenter | Qt::AlignTop, ClockText(t, timeStep));
    }

    // The legend across the top: each field in its colour, with its unit.
    double x = plot.left();
    for (const Drawn &line : drawn) {
        const PlotModel::Field &f = fields[line.field];
        const QString label = f.unit.empty()
                                  ? QString::fromStdString(f.name)
                                  : QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.name),
                                                                  QString::fromStdString(f.unit));
        painter.fillRect(QRectF(x, area.top() + 8, 10, 10), ColourOf(line.field));
        painter.drawText(QPointF(x + 14, area.top() + 17), label);
        // The next entry starts after the 10 px square with its gap, the text and 16 px of space.
        x += 14 + metrics.horizontalAdvance(label) + 16;
    }

    if (lines == Lines::Raster) {
        // Each column's run from its min to its max, reaching to where the column before
        // ended; over empty columns, a straight line from the last one.
        for (const Drawn &line : drawn) {
            const QRgb colour = ColourOf(line.field).rgb();
            // -1 means no column has been drawn for this field yet, so nothing is joined to the
            // left of its first value.
            int lastX = -1;
            int lastY = 0;
            for (int c = 0; c < n; ++c) {
                const PlotSeries::Column &col = line.columns[std::size_t(c)];
                if (col.empty)
                    continue;
                const int top = rowOf(col.max);
                const int bottom = rowOf(col.min);
                // The end nearer to where the line was is where it comes in.
                const bool fromTop = lastX < 0 || std::abs(lastY - top) <= std::abs(lastY - bottom);
                // If the line left the last column at row 40 and this one spans 10 to 50, row 50
                // is nearer: it comes in there, fills up to 10 and leaves at 10.
                const int in = fromTop ? top : bottom;
                const int out = fromTop ? bottom : top;
                // Fills only the empty columns: after column 5 with the next value in column 9 it
                // draws 6 to 8, and the two calls below draw column 9 itself.
                if (lastX >= 0 && c - lastX > 1)
                    raster.join(lastX, lastY, c - 1, in, colour);
                // Next to the last column, this closes the step between the two; otherwise it is
                // the single pixel at `in`.
                raster.column(c, lastX == c - 1 ? lastY : in, in, colour);
                raster.column(c, top, bottom, colour);
                lastX = c;
                lastY = out;
            }
        }
        painter.drawImage(plot.topLeft(), raster.image());
    } else {
        // On this path the raster holds only the background and the grid, so the lines stay
        // vectors on top of an image.
        painter.drawImage(plot.topLeft(), raster.image());
        // Vector lines (an SVG): through each column's range, entering it at the end nearer
        // to where the line was.
        painter.setClipRect(plot);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPolygonF points;
        for (const Drawn &line : drawn) {
            points.clear();
            double previous = 0;
            for (int c = 0; c < n; ++c) {
                const PlotSeries::Column &col = line.columns[std::size_t(c)];
                if (col.empty)
                    continue;
                // The middle of the pixel column. Empty columns add no point, and the polyline
                // crosses them in a straight line.
                const double px = plot.left() + c + 0.5;
                const double top = plot.top() + yOf(col.max);
                const double bottom = plot.top() + yOf(col.min);
                if (points.isEmpty() || std::abs(previous - top) < std::abs(previous - bottom)) {
                    points << QPointF(px, top);
                    if (bottom != top)
                        points << QPointF(px, bottom);
                    previous = bottom;
                } else {
                    points << QPointF(px, bottom) << QPointF(px, top);
                    previous = top;
                }
            }
            QPen pen(ColourOf(line.field), 1);
            pen.setCosmetic(true);
            painter.setPen(pen);
            // A polyline needs two points to show, so a field with one lone value is drawn as a
            // dot.
            if (points.size() == 1)
                painter.drawPoint(points.front());
            else
                painter.drawPolyline(points);
        }
        // The frame below lies one pixel outside the plot area, so a clip still in force would cut
        // it away.
        painter.setClipping(false);
    }
    painter.setPen(text);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot.adjusted(-1, -1, 0, 0));
    painter.restore();
}

bool PlotView::CanWriteSvg()
{
#ifdef HEXFRAME_HAVE_SVG
    return true;
#else
    return false;
#endif
}

// Writes the span now on screen, drawn anew at the size asked for rather than scaled. Without a
// usable size it takes the widget's, raised to at least 640 by 320: 500 by 400 becomes 640 by 400.
// The suffix svg, in either case, chooses SVG; any other name gets PNG data. The pointer's line is
// left out, as paintEvent() adds it.
void PlotView::exportTo(const QString &path, QSize size) const
{
    if (!size.isValid() || size.isEmpty())
        size = this->size().expandedTo(QSize(640, 320));
    const QRect area(QPoint(0, 0), size);
    if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
#ifdef HEXFRAME_HAVE_SVG
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(size);
        svg.setViewBox(area);
        svg.setTitle(QStringLiteral("Plot"));
        svg.setDescription(description());
        {
            // In a scope of its own so that the painter has finished before the file is looked for
            // below.
            QPainter painter;
            if (!painter.begin(&svg))
                throw std::runtime_error("cannot write " + path.toStdString());
            paintChart(painter, area, Lines::Vector);
        }
        if (!QFileInfo(path).isFile())
            throw std::runtime_error("cannot write " + path.toStdString());
        return;
#else
        throw std::runtime_error("this build cannot write SVG; choose PNG");
#endif
    }
    QImage image(size, QImage::Format_RGB32);
    {
        // The painter has to be gone before the image is saved, hence the inner scope.
        QPainter painter(&image);
        paintChart(painter, area);
    }
    if (!image.save(path, "PNG"))
        throw std::runtime_error("cannot write " + path.toStdString());
}

Micros PlotView::timeAt(int x) const
{
    const QRect plot = PlotArea(rect());
    const Span s = span();
    const double at = double(x - plot.left()) / double(std::max(1, plot.width()));
    // Not clamped: an x in the margins gives a time outside the span. With the plot 500 px wide
    // from 70 and 10 s across, x 320 is 5 s after the left edge.
    return s.from + Micros(at * double(s.to - s.from));
}

QString PlotView::readoutAt(int x) const
{
    const QRect plot = PlotArea(rect());
    if (x < plot.left() || x > plot.right())
        return {};
    const Span s = span();
    // The time one pixel column covers, at least 1 µs so that the search below has a width: 60 s
    // over 600 px is 100 ms, and points are looked for up to 400 ms to either side.
    const Micros column = std::max<Micros>(1, (s.to - s.from) / std::max(1, plot.width()));
    const Micros t = timeAt(x);
    QStringList values;
    std::optional<Micros> at;
    const std::vector<PlotModel::Field> &fields = m_model.fields();
    for (const PlotModel::Field &f : fields) {
        if (!f.ticked)
            continue;
        const QString name = QString::fromStdString(f.name);
        // The point nearest the pointer, within a few columns; else the range of the column
        // the summary still has there.
        const std::vector<PlotSeries::Point> near = f.series.points(t - 4 * column, t + 4 * column);
        if (!near.empty()) {
            const auto best =
                std::min_element(near.begin(), near.end(),
                                 [t](const PlotSeries::Point &a, const PlotSeries::Point &b) {
                                     return std::abs(a.time - t) < std::abs(b.time - t);
                                 });
            // The time shown is that of the first field's nearest point; the other fields' points
            // may lie a little apart from it. If only ranges were found, it is the pointer's own
            // time.
            if (!at)
                at = best->time;
            values << QStringLiteral("%1 %2").arg(name, ValueText(best->value, f.unit));
            continue;
        }
        const std::vector<PlotSeries::Column> range = f.series.columns(t, t + column, 1);
        if (!range.front().empty) {
            const QString unit =
                f.unit.empty() ? QString() : QLatin1Char(' ') + QString::fromStdString(f.unit);
            values << QStringLiteral("%1 %2 to %3%4")
                          .arg(name, QString::number(range.front().min, 'g', 7),
                               QString::number(range.front().max, 'g', 7), unit);
        }
    }
    // A step of 1 asks for microseconds however far the view is zoomed out.
    QString time = ClockText(at.value_or(t), 1);
    if (values.isEmpty())
        return time;
    return QStringLiteral("%1: %2").arg(time, values.join(QStringLiteral(", ")));
}

void PlotView::paintEvent(QPaintEvent *)
{
    QElapsedTimer clock;
    clock.start();
    QPainter painter(this);
    paintChart(painter, rect());
    // A moving average over the last few paints.
    m_paintMs += (double(clock.nsecsElapsed()) / 1e6 - m_paintMs) / 4;
    const QRect plot = PlotArea(rect());
    // leaveEvent() sets m_pointerX to -1, which lies left of the plot area and so hides the line.
    if (m_pointerX >= plot.left() && m_pointerX <= plot.right()) {
        QColor cursor = palette().color(QPalette::Text);
        cursor.setAlpha(120);
        painter.setPen(QPen(cursor, 1, Qt::DashLine));
        painter.drawLine(m_pointerX, plot.top(), m_pointerX, plot.bottom());
    }
}

void PlotView::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    if (angle.y() != 0) {
        // A wheel notch is 120 units: one up narrows the span to 0.8, one down widens it to 1.25
        // times. As a power, two half notches come to the same as a whole one.
        zoom(std::pow(0.8, double(angle.y()) / 120.0), timeAt(int(event->position().x())));
    } else if (angle.x() != 0) {
        // One notch sideways moves a tenth of the width; a positive angle goes to earlier times.
        pan(Micros(-double(angle.x()) / 120.0 * double(m_width) / 10.0));
    }
    event->accept();
}

void PlotView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragFrom = int(event->position().x());
    // Kept from the moment of the press, so that each move is worked out from here and rounding
    // does not add up over a long drag.
    m_dragEnd = span().to;
}

void PlotView::mouseMoveEvent(QMouseEvent *event)
{
    const int x = int(event->position().x());
    // A press without movement changes nothing, so a plain click does not stop the view from
    // following.
    if (m_dragFrom && x != *m_dragFrom) {
        const QRect plot = PlotArea(rect());
        stopFollowing();
        // Dragging right brings in earlier times, the chart moving with the pointer: 100 px on a
        // plot 600 wide with 60 s across ends the view 10 s earlier.
        m_end = m_dragEnd - Micros(double(x - *m_dragFrom) * double(m_width) /
                                   double(std::max(1, plot.width())));
        changed();
    }
    m_pointerX = x;
    update();
    emit readout(readoutAt(x));
}

void PlotView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragFrom.reset();
    QWidget::mouseReleaseEvent(event);
}

void PlotView::mouseDoubleClickEvent(QMouseEvent *)
{
    resetView();
}

void PlotView::keyPressEvent(QKeyEvent *event)
{
    const Span s = span();
    switch (event->key()) {
    case Qt::Key_Left: pan(-m_width / 10); break;
    case Qt::Key_Right: pan(m_width / 10); break;
    case Qt::Key_Plus:
    // Zooms around the middle, as a key has no pointer position. 0.8 and 1.25 undo each other, so
    // one press each way restores the width, short of the limits.
    case Qt::Key_Equal: zoom(0.8, (s.from + s.to) / 2); break;
    case Qt::Key_Minus: zoom(1.25, (s.from + s.to) / 2); break;
    case Qt::Key_Home: resetView(); break;
    // Returning here skips the accept() below, so keys not used by the chart can go on to the
    // parent.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void PlotView::leaveEvent(QEvent *event)
{
    m_pointerX = -1;
    update();
    // An empty text clears the readout, which would otherwise go on showing a value with no
    // pointer over it.
    emit readout(QString());
    QWidget::leaveEvent(event);
}

} // namespace hexframe
