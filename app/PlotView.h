#pragma once
// The plot's chart: the ticked fields of a PlotModel against time, each line in its field's
// colour, the units on the value axis, painted with Qt's own painter from each series'
// min/max per pixel column (log/PlotSeries.h), so that a paint costs the same however many
// points there are.
//
// The view follows the newest values: its right edge is the newest point (or its left edge
// the start, until a span's worth has come). The mouse wheel zooms the time axis about the
// pointer, a drag moves it, and either stops the following; a double click, Home or Reset
// View follows again. The keys do what the mouse does: Left and Right move, + and - zoom.
// A pause freezes the view where it is while the model goes on collecting; resuming follows
// again.
//
// New points repaint at most at the screen's rate (less often when a paint is slow: PaintShare),
// and only a view that shows the newest values does.

#include "clock/Clock.h"

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>

class QPainter;

namespace hexframe {

class PlotModel;

class PlotView : public QWidget
{
    Q_OBJECT
public:
    static constexpr Micros DefaultSpan = 10'000'000; // what a fresh view shows: 10 s
    static constexpr Micros MinSpan = 1'000;          // 1 ms across the whole chart
    static constexpr Micros MaxSpan = Micros(366) * 24 * 3600 * 1'000'000;
    // New points repaint at most at the screen's rate, and no more often than keeps the time
    // spent painting under this share of a core.
    static constexpr double PaintShare = 0.02;

    explicit PlotView(const PlotModel &model, QWidget *parent = nullptr);

    // The colour of the model's field `i`.
    static QColor ColourOf(std::size_t field);

    // The model has new points: a repaint follows, at most at the screen's rate.
    void modelGrew();
    // The model started afresh or was replaced: the view follows it from its start.
    void modelReset();
    // The ticked fields changed.
    void fieldsChanged();

    struct Span
    {
        Micros from;
        Micros to;
    };
    // The time shown now.
    Span span() const;
    bool following() const { return m_follow && !m_paused; }
    bool paused() const { return m_paused; }
    void setPaused(bool on);
    // The time axis zoomed by `factor` (below 1: closer) about the time `around`.
    void zoom(double factor, Micros around);
    void pan(Micros by);
    // Follows the newest values again, at the default span.
    void resetView();

    // The chart as painted, into `area` of any paint device: the lines as pixels (the screen,
    // a PNG), or as vector lines (an SVG).
    enum class Lines : std::uint8_t
    {
        Raster,
        Vector,
    };
    void paintChart(QPainter &painter, QRect area, Lines lines = Lines::Raster) const;
    // The chart into an image file of `size` (none: the view's, at least 640 x 320): PNG (any
    // name but .svg) or SVG. Throws std::runtime_error with the reason when it cannot be
    // written.
    void exportTo(const QString &path, QSize size = {}) const;
    // Whether SVG can be written (this build has Qt's SVG module).
    static bool CanWriteSvg();
    // The inside of the axes within `area`, where the lines are.
    static QRect PlotArea(QRect area);
    // The time at x (a widget coordinate), and what the ticked fields are there: their
    // values, with their units, and that time.
    Micros timeAt(int x) const;
    QString readoutAt(int x) const;
    // What is plotted, in words (the accessible description).
    QString description() const;

signals:
    // The span, the following or the pause changed (not by a new point alone).
    void viewChanged();
    // The value under the pointer, as text; empty when it leaves the chart.
    void readout(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // The span `width` wide that ends at the newest point, or starts at the start.
    Span followedSpan() const;
    void stopFollowing();
    void changed();

    const PlotModel &m_model;
    bool m_follow = true;
    bool m_paused = false;
    Micros m_width = DefaultSpan;
    Micros m_end = 0; // the right edge, when not following
    std::optional<int> m_dragFrom;
    Micros m_dragEnd = 0;
    int m_pointerX = -1;
    QTimer m_repaint;
    double m_paintMs = 0; // what a paint has taken lately
};

} // namespace hexframe
