#include "app/PlotView.h"

#include "log/PlotModel.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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
    if (!(rough > 0) || !std::isfinite(rough))
        return 1;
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
    return Steps.back() * Micros(std::ceil(rough / double(Steps.back())));
}

// The local time of `time`: to the second, the millisecond or the microsecond.
QString ClockText(Micros time, Micros step)
{
    const auto [seconds, micros] = Split(time);
    const QDateTime at = QDateTime::fromSecsSinceEpoch(seconds);
    QString text = at.toString(step >= 86'400'000'000 ? QStringLiteral("yyyy-MM-dd")
                                                      : QStringLiteral("HH:mm:ss"));
    if (step < 1'000'000)
        text += QStringLiteral(".%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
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
    setMouseTracking(true);
    setMinimumSize(240, 120);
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
    return QColor(Colours[field % Colours.size()]);
}

void PlotView::modelGrew()
{
    if (!isVisible() || m_paused || m_repaint.isActive())
        return;
    // Only a view that shows the newest values changes with them.
    if (!m_follow && span().to < m_model.newest() - m_width)
        return;
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 60.0;
    m_repaint.start(std::max(4, int(std::ceil(1000.0 / std::max(rate, 1.0)))));
}

void PlotView::modelReset()
{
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
    const Micros to = std::max(m_model.newest(), m_model.start() + m_width);
    return {to - m_width, to};
}

PlotView::Span PlotView::span() const
{
    if (m_follow && !m_paused)
        return followedSpan();
    return {m_end - m_width, m_end};
}

void PlotView::stopFollowing()
{
    if (m_follow && !m_paused)
        m_end = followedSpan().to;
    m_follow = false;
}

void PlotView::setPaused(bool on)
{
    if (on == m_paused)
        return;
    if (on) {
        m_end = span().to;
        m_paused = true;
    } else {
        m_paused = false;
        m_follow = true;
    }
    changed();
}

void PlotView::zoom(double factor, Micros around)
{
    const Span s = span();
    const auto width =
        Micros(std::clamp(double(m_width) * factor, double(MinSpan), double(MaxSpan)));
    const double at = std::clamp(double(around - s.from) / double(s.to - s.from), 0.0, 1.0);
    stopFollowing();
    m_end = around - Micros(at * double(width)) + width;
    m_width = width;
    changed();
}

void PlotView::pan(Micros by)
{
    const Span s = span();
    stopFollowing();
    m_end = s.to + by;
    changed();
}

void PlotView::resetView()
{
    m_follow = true;
    m_width = DefaultSpan;
    if (m_paused)
        m_end = followedSpan().to;
    changed();
}

void PlotView::changed()
{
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
    const Micros step = TimeStep(double(m_width) / 8);
    text += QStringLiteral(", from %1 to %2").arg(ClockText(s.from, step), ClockText(s.to, step));
    return text + (m_paused ? QStringLiteral(", paused.") : QStringLiteral("."));
}

QRect PlotView::PlotArea(QRect area)
{
    return area.adjusted(LeftMargin, TopMargin, -RightMargin, -BottomMargin);
}

void PlotView::paintChart(QPainter &painter, QRect area) const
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
    struct Line
    {
        std::size_t field;
        std::vector<PlotSeries::Column> columns;
    };
    std::vector<Line> lines;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    const std::vector<PlotModel::Field> &fields = m_model.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i].ticked)
            continue;
        Line line{i, fields[i].series.columns(s.from, s.to, n)};
        for (const PlotSeries::Column &c : line.columns) {
            if (c.empty)
                continue;
            lo = std::min(lo, c.min);
            hi = std::max(hi, c.max);
        }
        lines.push_back(std::move(line));
    }
    if (lo > hi) {
        lo = 0;
        hi = 1;
    } else if (lo == hi) {
        lo -= 1;
        hi += 1;
    } else {
        const double pad = (hi - lo) * 0.05;
        lo -= pad;
        hi += pad;
    }
    const auto yOf = [&](double v) {
        return double(plot.bottom() + 1) - (v - lo) / (hi - lo) * double(plot.height());
    };
    const auto xOf = [&](Micros t) {
        return double(plot.left()) + double(t - s.from) * double(n) / double(s.to - s.from);
    };

    const QColor text = pal.color(QPalette::Text);
    QColor grid = pal.color(QPalette::Mid);
    grid.setAlpha(90);
    const QFontMetrics metrics(painter.font());

    // The value axis: its ticks, its grid, and the units of what is plotted.
    const double valueStep = NiceStep((hi - lo) / std::max(1, plot.height() / MinValueTickSpacing));
    for (double v = std::ceil(lo / valueStep) * valueStep; v <= hi; v += valueStep) {
        const double y = yOf(v);
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(text);
        const double shown = std::abs(v) < valueStep * 1e-9 ? 0.0 : v;
        painter.drawText(QRectF(area.left(), y - 10, LeftMargin - 6, 20),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(shown, 'g', 6));
    }
    // The time axis.
    const Micros timeStep =
        TimeStep(double(s.to - s.from) * MinTimeLabelSpacing / double(std::max(1, n)));
    const Micros firstTick = (s.from / timeStep + (s.from % timeStep > 0 ? 1 : 0)) * timeStep;
    for (Micros t = firstTick; t <= s.to; t += timeStep) {
        const double x = xOf(t);
        painter.setPen(grid);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(text);
        painter.drawText(QRectF(x - 60, plot.bottom() + 4, 120, BottomMargin - 4),
                         Qt::AlignHCenter | Qt::AlignTop, ClockText(t, timeStep));
    }
    painter.setPen(text);
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    // The legend across the top: each field in its colour, with its unit.
    double x = plot.left();
    for (const Line &line : lines) {
        const PlotModel::Field &f = fields[line.field];
        const QString label = f.unit.empty()
                                  ? QString::fromStdString(f.name)
                                  : QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.name),
                                                                  QString::fromStdString(f.unit));
        const QColor colour = ColourOf(line.field);
        painter.fillRect(QRectF(x, area.top() + 8, 10, 10), colour);
        painter.setPen(text);
        painter.drawText(QPointF(x + 14, area.top() + 17), label);
        x += 14 + metrics.horizontalAdvance(label) + 16;
    }

    // The lines, within the axes: through each column's range, entering it at the end
    // nearer to where the line was.
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF points;
    for (const Line &line : lines) {
        points.clear();
        double previous = 0;
        for (int c = 0; c < n; ++c) {
            const PlotSeries::Column &col = line.columns[std::size_t(c)];
            if (col.empty)
                continue;
            const double px = plot.left() + c + 0.5;
            const double top = yOf(col.max);
            const double bottom = yOf(col.min);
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
        QPen pen(ColourOf(line.field), 1.5);
        pen.setCosmetic(true);
        painter.setPen(pen);
        if (points.size() == 1)
            painter.drawPoint(points.front());
        else
            painter.drawPolyline(points);
    }
    painter.restore();
}

Micros PlotView::timeAt(int x) const
{
    const QRect plot = PlotArea(rect());
    const Span s = span();
    const double at = double(x - plot.left()) / double(std::max(1, plot.width()));
    return s.from + Micros(at * double(s.to - s.from));
}

QString PlotView::readoutAt(int x) const
{
    const QRect plot = PlotArea(rect());
    if (x < plot.left() || x > plot.right())
        return {};
    const Span s = span();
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
    const QString time = ClockText(at.value_or(t), 1);
    if (values.isEmpty())
        return time;
    return QStringLiteral("%1: %2").arg(time, values.join(QStringLiteral(", ")));
}

void PlotView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintChart(painter, rect());
    const QRect plot = PlotArea(rect());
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
        zoom(std::pow(0.8, double(angle.y()) / 120.0), timeAt(int(event->position().x())));
    } else if (angle.x() != 0) {
        pan(Micros(-double(angle.x()) / 120.0 * double(m_width) / 10.0));
    }
    event->accept();
}

void PlotView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragFrom = int(event->position().x());
    m_dragEnd = span().to;
}

void PlotView::mouseMoveEvent(QMouseEvent *event)
{
    const int x = int(event->position().x());
    if (m_dragFrom && x != *m_dragFrom) {
        const QRect plot = PlotArea(rect());
        stopFollowing();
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
    case Qt::Key_Equal: zoom(0.8, (s.from + s.to) / 2); break;
    case Qt::Key_Minus: zoom(1.25, (s.from + s.to) / 2); break;
    case Qt::Key_Home: resetView(); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void PlotView::leaveEvent(QEvent *event)
{
    m_pointerX = -1;
    update();
    emit readout(QString());
    QWidget::leaveEvent(event);
}

} // namespace hexframe
