// How soon the traffic log's window shows what was appended: a LogView the window's size,
// shown, lines appended (a received line at a time) with the event loop running, timed from the
// append until the view has caught up (its sync done) and its repaint has reached the window's
// pixels, as a fresh painting of it shows them. Twice: one line after a quiet spell (the first
// change shows at once, within a frame), and a line every millisecond (shown once a frame,
// at most three frames late). Then the screen's catching up after a clear and new lines.

#include "BenchCommon.h"
#include "app/LogView.h"
#include "tests/support/WaitUntil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using hexframe::LogView;

// When the viewport was last painted with the view caught up (every line appended shown), on
// `clock`.
class PaintClock : public QObject
{
public:
    PaintClock(LogView &view, const QElapsedTimer &clock) : m_view(view), m_clock(clock)
    {
        view.viewport()->installEventFilter(this);
    }
    qint64 lastNs = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_view.caughtUp())
            lastNs = m_clock.nsecsElapsed();
        return false;
    }

private:
    LogView &m_view;
    const QElapsedTimer &m_clock;
};

// ms from the append until the viewport has painted it.
double AppendToShown(LogView &view, PaintClock &paints, const QElapsedTimer &clock,
                     const std::uint8_t *frame)
{
    const qint64 at = clock.nsecsElapsed();
    view.appendReceived(0, frame, 26);
    view.showEnd();
    WaitUntil([&] { return paints.lastNs > at; }, 5000);
    return double(paints.lastNs - at) / 1e6;
}

// The median and the worst of `ms`.
std::pair<double, double> Spread(std::vector<double> ms)
{
    if (ms.empty())
        return {-1, -1};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LogView view;
    view.resize(590, 257);
    view.show();
    bench::Idle(100);
    QElapsedTimer clock;
    clock.start();
    PaintClock paints(view, clock);
    std::uint8_t frame[26] = {0xAA, 0x00, 0x1A};

    // After a quiet spell of two frames each time.
    std::vector<double> quiet;
    for (int i = 0; i < 100; ++i) {
        bench::Idle(2 * LogView::SyncIntervalMs);
        frame[3] = std::uint8_t(i);
        quiet.push_back(AppendToShown(view, paints, clock, frame));
    }
    const auto [quietMedian, quietWorst] = Spread(quiet);
    bench::Row("logsync", "a line after a quiet spell to the pixels: median",
               bench::Fmt("%.2f ms", quietMedian), "<= 16 ms", quietMedian <= 16);
    bench::Row("logsync", "  the same, worst of 100", bench::Fmt("%.2f ms", quietWorst));

    // A line every millisecond: each timed from its append to the pixels showing it.
    std::vector<double> stream;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    std::vector<qint64> appended; // ns of each append not yet shown
    QObject::connect(&tick, &QTimer::timeout, [&] {
        frame[3] = std::uint8_t(appended.size());
        view.appendReceived(0, frame, 26);
        view.showEnd();
        appended.push_back(clock.nsecsElapsed());
    });
    // Each paint with the view caught up shows every line appended before it.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        std::erase_if(appended, [&](qint64 at) {
            if (paints.lastNs <= at)
                return false;
            stream.push_back(double(paints.lastNs - at) / 1e6);
            return true;
        });
    });
    tick.start(1);
    look.start(1);
    bench::Idle(3000);
    tick.stop();
    look.stop();
    const auto [streamMedian, streamWorst] = Spread(stream);
    bench::Row("logsync", "1 ms stream, append to the pixels: median",
               bench::Fmt("%.2f ms", streamMedian));
    bench::Row("logsync", "  the same, worst of " + std::to_string(stream.size()),
               bench::Fmt("%.2f ms", streamWorst), "<= 48 ms", streamWorst <= 48);

    // Cleared and new lines before the screen catches up: the old pixels gone.
    std::vector<double> cleared;
    int stale = 0; // clears whose old pixels stood once painted
    for (int i = 0; i < 50; ++i) {
        const qint64 at = clock.nsecsElapsed();
        view.clear();
        for (int k = 0; k < 5; ++k)
            view.appendText(0, u"x");
        WaitUntil([&] { return paints.lastNs > at; }, 5000);
        cleared.push_back(double(paints.lastNs - at) / 1e6);
        QCoreApplication::sendPostedEvents();
        stale += view.screen()->grabWindow(view.winId()).toImage() == view.grab().toImage() ? 0 : 1;
        for (int k = 0; k < 300; ++k)
            view.appendText(0, u"old line that is long");
        bench::Idle(2 * LogView::SyncIntervalMs);
    }
    const auto [clearMedian, clearWorst] = Spread(cleared);
    bench::Row("logsync", "clear and 5 lines to the pixels: median",
               bench::Fmt("%.2f ms", clearMedian));
    bench::Row("logsync", "  the same, worst of 50", bench::Fmt("%.2f ms", clearWorst), "<= 48 ms",
               clearWorst <= 48);
    bench::Row("logsync", "  pixels unlike a fresh painting once painted", std::to_string(stale),
               "0", stale == 0);
    return 0;
}
