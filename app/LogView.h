#pragma once
// ListBox1, the traffic log on screen: a list that paints only the rows in view.
//
// Lines live in a TrafficLog; the view keeps the index of the top row and of the selected
// row (at most one, -1 for none). Appending a line costs the same however many lines there
// are, and next to nothing: the top row is plain arithmetic, and the scroll bar and the
// viewport catch up at most once a frame (SyncIntervalMs), however many lines came in
// meanwhile: at a 1 ms timer the screen shows every line without painting a thousand times
// a second.
// With frame marks shown, a gutter at the left of every row holds a received line's mark: a
// tick when every frame that ends in it is whole, a cross when one failed its checksum. Enter,
// Return or a double click on a row asks for its frames (rowActivated).
// With timestamps shown, each row starts with its line's local time to the microsecond and
// the time since the line before it; a screen reader reads them as part of the row.
// Following new lines, a view that shows the newest line keeps showing it as lines arrive,
// without moving the selection; one that the operator scrolled up stays where it is.
// Screen readers reach the rows through the accessible interface in LogView.cpp.

#include "log/TrafficLog.h"
#include "session/SessionLog.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cstdint>

class QPainter;
class QTimer;

namespace hexframe {

// The session's SessionLog: a notice or a frame sent selects the last line, as the log always
// has; a chunk received does not.
class LogView : public QAbstractScrollArea, public SessionLog
{
    Q_OBJECT
public:
    static constexpr int SyncIntervalMs = 16;
    // The scroll bar's range follows rows appended below the view at most this often.
    static constexpr int ScrollBarIntervalMs = 250;
    static constexpr int GutterWidth = 14; // the frame marks' column, when shown

    explicit LogView(QWidget *parent = nullptr);
    ~LogView() override;

    qint64 count() const { return qint64(m_lines.size()); }
    // The row as shown: its timestamps, when they are, then the line's text.
    QString lineText(qint64 row) const;
    const TrafficLog &lines() const { return m_lines; }

    // Appends without touching the selection or the scroll position; throw std::bad_alloc
    // with the log unchanged.
    // `at` is where the line was recorded (see TrafficLog).
    void appendSend(Micros time, const std::uint8_t *bytes, std::size_t length,
                    const RecordPlace &at = {});
    void appendReceived(Micros time, const std::uint8_t *bytes, std::size_t length,
                        FrameMark mark = {}, const RecordPlace &at = {});
    void appendText(Micros time, QStringView text);
    // A line as it was made elsewhere: a text line's bytes are its UTF-8.
    void appendLine(LineKind kind, Micros time, std::span<const std::uint8_t> bytes,
                    const RecordPlace &at = {});
    void clear();
    // SessionLog: the session's lines, each with where it was recorded.
    void appendReceived(Micros time, std::span<const std::uint8_t> bytes, FrameMark mark,
                        const RecordPlace &at) override;
    void appendSend(Micros time, std::span<const std::uint8_t> frame,
                    const RecordPlace &at) override;
    // A notice the log cannot take (std::bad_alloc) is lost: lineRefused, and the last line
    // is selected all the same.
    void appendNotice(Micros time, std::span<const std::uint8_t> text,
                      const RecordPlace &at) override;
    std::size_t lineCount() const override { return std::size_t(count()); }
    // Shows these lines in place of the log's; nothing is selected, the top row shown.
    void setLines(TrafficLog &&lines);
    // Scrolls to show the last rows, the selection left as it is.
    void showEnd();

    // The selected row, -1 for none. Setting it scrolls the row into view; values outside
    // the list select nothing.
    qint64 itemIndex() const { return m_selected; }
    void setItemIndex(qint64 row);

    qint64 topIndex() const { return m_top; }
    // Whether the scroll position and the viewport have caught up with every change (no sync
    // pending); the scroll bar's range may still follow later (ScrollBarIntervalMs).
    bool caughtUp() const { return !m_syncPending; }
    int rowHeight() const { return m_rowHeight; }
    // Rows that fit entirely in the viewport (at least 1).
    int fullRows() const { return m_fullRows; }
    QRect rowRect(qint64 row) const; // in viewport coordinates

    // Off by default: the log then looks as it did before frames were checked.
    bool frameMarksShown() const { return m_frameMarksShown; }
    void setFrameMarksShown(bool shown);
    bool timestampsShown() const { return m_timestampsShown; }
    void setTimestampsShown(bool shown);
    bool followNewLines() const { return m_follow; }
    void setFollowNewLines(bool follow) { m_follow = follow; }

    // "15:42:18.123456 +12.345 ms " for a row: its local time and the time since the row
    // before (none for the first).
    QString stampText(qint64 row) const;
signals:
    // Enter or Return with a row selected, or a double click on a row (which selects it).
    void rowActivated(qint64 row);
    // A notice could not be taken: the window empties the log (and what goes with its lines).
    void lineRefused();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void rowsAppended();
    void scheduleSync();
    void syncScrollBar();
    void syncBar();
    void showTop();
    QRect pixelRect(qint64 row) const; // where the row's pixels are now
    qint64 rowAtPixel(int y) const;    // the row whose pixels are at y (maybe none: check)
    void paintFrameMark(QPainter &painter, const QRect &row, FrameMark mark, bool selected) const;
    QPixmap renderFrameMark(int height, qreal dpr, bool failed, bool selected) const;
    qint64 maxTop() const { return std::max<qint64>(0, count() - m_fullRows); }
    void notifyAccessibility(int eventType, qint64 row);

    TrafficLog m_lines;
    qint64 m_selected = -1;
    qint64 m_top = 0;
    // What the viewport's pixels show: the top row, the selected row and the number of rows
    // as of the last sync. Painting and scrolling work from these, so a repaint between two
    // syncs never mixes two scroll positions.
    qint64 m_shownTop = 0;
    qint64 m_shownSelected = -1;
    qint64 m_shownCount = 0;
    bool m_clearedSinceSync = false;
    int m_rowHeight = 1;
    int m_fullRows = 1;
    bool m_syncPending = false;
    QTimer *m_syncTimer = nullptr;
    QTimer *m_barTimer = nullptr;
    bool m_barNow = false; // the operator moved the view: the bar goes along at the next sync
    QElapsedTimer m_sinceSync;
    bool m_syncing = false;
    bool m_frameMarksShown = false;
    bool m_timestampsShown = false;
    bool m_follow = false;
    // The marks as drawn for the current row height, pixel ratio and base colour: ok, failed,
    // and each on the selected row.
    mutable std::array<QPixmap, 4> m_markPixmaps;
    mutable int m_markHeight = -1;
    mutable qreal m_markDpr = 0;
    mutable QRgb m_markBase = 0;
};

} // namespace hexframe
