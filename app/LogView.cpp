#include "app/LogView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <unordered_map>

namespace hexframe {

namespace {

// ---- accessibility: the list and its rows -------------------------------------------------

// What the gutter's mark says, for those who cannot see it; empty where there is no mark.
QString FrameMarkDescription(FrameMark mark)
{
    if (mark.frames == 0)
        return {};
    QString text = mark.failed ? QStringLiteral("checksum error") : QStringLiteral("frame ok");
    if (mark.frames >= FrameMark::MaxFrames) // the log stops counting there
        text += QStringLiteral(" (%1 or more frames)").arg(FrameMark::MaxFrames);
    else if (mark.frames > 1)
        text += QStringLiteral(" (%1 frames)").arg(mark.frames);
    return text;
}

class LogRowAccessible;

class LogViewAccessible : public QAccessibleWidget
{
public:
    explicit LogViewAccessible(LogView *view) : QAccessibleWidget(view, QAccessible::List) {}
    ~LogViewAccessible() override { forgetRows(); }

    LogView *view() const { return static_cast<LogView *>(widget()); }

    int childCount() const override { return int(std::min<qint64>(view()->count(), INT_MAX)); }
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!view()->viewport()->rect().contains(local))
            return nullptr;
        const qint64 row = view()->topIndex() + local.y() / view()->rowHeight();
        return row < view()->count() ? child(int(row)) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const qint64 row = view()->itemIndex();
        return row >= 0 && view()->hasFocus() ? child(int(row)) : nullptr;
    }

    void forgetRows()
    {
        for (const auto &[row, id] : m_rows)
            QAccessible::deleteAccessibleInterface(id);
        m_rows.clear();
        m_made.clear();
    }

    // The rows a screen reader asked for last. Every line that arrives selected, or is
    // announced, is asked for once: a week at 1 ms is hundreds of millions of rows, so older
    // ones are released (a client that asks for one again gets a new interface).
    static constexpr std::size_t KeptRows = 256;

private:
    void keepFew() const;

    mutable std::unordered_map<int, QAccessible::Id> m_rows;
    mutable std::deque<int> m_made; // the rows of m_rows, oldest first
};

class LogRowAccessible : public QAccessibleInterface
{
public:
    LogRowAccessible(LogViewAccessible *list, int row) : m_list(list), m_row(row) {}

    bool isValid() const override { return m_row < m_list->view()->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list->window(); }
    QAccessibleInterface *parent() const override { return m_list; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    int row() const { return m_row; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        LogView *view = m_list->view();
        if (t == QAccessible::Description)
            return view->frameMarksShown()
                       ? FrameMarkDescription(view->lines().frameMark(std::size_t(m_row)))
                       : QString();
        if (t != QAccessible::Name && t != QAccessible::Value)
            return {};
        return view->lineText(m_row);
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        LogView *view = m_list->view();
        const QRect local = view->rowRect(m_row);
        return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        LogView *view = m_list->view();
        s.selectable = true;
        s.focusable = true;
        s.selected = view->itemIndex() == m_row;
        s.focused = s.selected && view->hasFocus();
        const QRect r = view->rowRect(m_row);
        s.invisible = s.offscreen = !view->viewport()->rect().intersects(r);
        return s;
    }

private:
    LogViewAccessible *m_list;
    int m_row;
};

QAccessibleInterface *LogViewAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    const auto found = m_rows.find(index);
    if (found != m_rows.end())
        return QAccessible::accessibleInterface(found->second);
    auto *row = new LogRowAccessible(const_cast<LogViewAccessible *>(this), index);
    m_rows.emplace(index, QAccessible::registerAccessibleInterface(row));
    m_made.push_back(index);
    keepFew();
    return row;
}

void LogViewAccessible::keepFew() const
{
    // The oldest go first, but never the selected row, which a screen reader holds as the
    // focus, nor the row just made, which the caller is about to use.
    const int selected = view()->itemIndex() <= INT_MAX ? int(view()->itemIndex()) : -1;
    std::size_t kept = 0;
    while (m_rows.size() > KeptRows && kept < m_made.size()) {
        const int row = m_made.front();
        m_made.pop_front();
        if (row == selected || m_made.empty()) {
            m_made.push_back(row);
            ++kept;
            continue;
        }
        const auto found = m_rows.find(row);
        if (found != m_rows.end()) {
            QAccessible::deleteAccessibleInterface(found->second);
            m_rows.erase(found);
        }
    }
}

int LogViewAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child || child->parent() != this || child->role() != QAccessible::ListItem)
        return -1;
    return static_cast<const LogRowAccessible *>(child)->row();
}

QAccessibleInterface *LogAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("hexframe::LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView *>(object));
    return nullptr;
}

} // namespace

// ---- the view ---------------------------------------------------------------------------

LogView::LogView(QWidget *parent) : QAbstractScrollArea(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LogAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
    m_rowHeight = std::max(1, fontMetrics().height());
    m_syncTimer = new QTimer(this);
    m_syncTimer->setSingleShot(true);
    connect(m_syncTimer, &QTimer::timeout, this, &LogView::syncScrollBar);
    m_barTimer = new QTimer(this);
    m_barTimer->setSingleShot(true);
    m_barTimer->setInterval(ScrollBarIntervalMs);
    connect(m_barTimer, &QTimer::timeout, this, &LogView::syncBar);
    m_sinceSync.start();
}

LogView::~LogView()
{
    // Rows hold a pointer to the list's interface, which goes with the widget.
    if (auto *iface =
            dynamic_cast<LogViewAccessible *>(QAccessible::queryAccessibleInterface(this)))
        iface->forgetRows();
}

void LogView::appendSend(Micros time, const std::uint8_t *bytes, std::size_t length,
                         const RecordPlace &at)
{
    m_lines.appendSend(time, bytes, length, at);
    rowsAppended();
}

void LogView::appendReceived(Micros time, const std::uint8_t *bytes, std::size_t length,
                             FrameMark mark, const RecordPlace &at)
{
    m_lines.appendReceived(time, bytes, length, mark, at);
    rowsAppended();
}

void LogView::appendText(Micros time, QStringView text)
{
    m_lines.appendText(time, text);
    rowsAppended();
}

void LogView::appendLine(LineKind kind, Micros time, std::span<const std::uint8_t> bytes,
                         const RecordPlace &at)
{
    m_lines.appendLine(kind, time, bytes.data(), bytes.size(), {}, at);
    rowsAppended();
}

void LogView::appendReceived(Micros time, std::span<const std::uint8_t> bytes, FrameMark mark,
                             const RecordPlace &at)
{
    appendReceived(time, bytes.data(), bytes.size(), mark, at);
}

void LogView::appendSend(Micros time, std::span<const std::uint8_t> frame, const RecordPlace &at)
{
    appendSend(time, frame.data(), frame.size(), at);
    setItemIndex(count() - 1);
}

void LogView::appendNotice(Micros time, std::span<const std::uint8_t> text, const RecordPlace &at)
{
    try {
        appendLine(LineKind::Text, time, text, at);
    } catch (const std::exception &) {
        // The list cannot take the line: it is emptied, the notice is lost, the program goes on.
        emit lineRefused();
    }
    setItemIndex(count() - 1);
}

QString LogView::lineText(qint64 row) const
{
    const QString text = m_lines.text(std::size_t(row));
    return m_timestampsShown ? stampText(row) + text : text;
}

QString LogView::stampText(qint64 row) const
{
    const std::optional<Micros> previous =
        row > 0 ? std::optional<Micros>(m_lines.time(std::size_t(row - 1))) : std::nullopt;
    return QString::fromStdString(StampText(m_lines.time(std::size_t(row)), previous));
}

void LogView::setTimestampsShown(bool shown)
{
    if (shown == m_timestampsShown)
        return;
    m_timestampsShown = shown;
    viewport()->update();
    // The selected row's text changed with it; a screen reader reads it again.
    if (m_selected >= 0)
        notifyAccessibility(QAccessible::NameChanged, m_selected);
}

void LogView::setLines(TrafficLog &&lines)
{
    clear();
    m_lines = std::move(lines);
    scheduleSync();
}

void LogView::showEnd()
{
    m_top = maxTop();
    scheduleSync();
}

void LogView::rowsAppended()
{
    scheduleSync();
    notifyAccessibility(QAccessible::ObjectCreated, count() - 1);
}

void LogView::scheduleSync()
{
    if (m_syncPending)
        return;
    m_syncPending = true;
    // The first change after a quiet spell shows at once; a stream of them, once a frame.
    const qint64 since = m_sinceSync.elapsed();
    m_syncTimer->start(int(std::max<qint64>(0, SyncIntervalMs - since)));
}

void LogView::syncScrollBar()
{
    m_syncPending = false;
    m_syncTimer->stop();
    m_sinceSync.restart();
    // Following, a view that showed the newest line goes on showing it.
    if (m_follow && count() > m_shownCount && !m_clearedSinceSync &&
        m_top >= std::max<qint64>(0, m_shownCount - m_fullRows))
        m_top = maxTop();
    m_top = std::clamp<qint64>(m_top, 0, maxTop());
    // The scroll bar follows the lines at most every ScrollBarIntervalMs: rows arriving below
    // the view, or the view following them, would otherwise repaint the bar (and what lies
    // under it) for each line. The operator's own moves with the keyboard, a range that
    // shrinks and a new page size take the bar along at once.
    const QScrollBar *bar = verticalScrollBar();
    const int range = int(std::min<qint64>(maxTop(), INT_MAX));
    const int value = int(std::min<qint64>(m_top, INT_MAX));
    if (m_barNow || bar->pageStep() != m_fullRows || range < bar->maximum())
        syncBar();
    else if ((range != bar->maximum() || value != bar->value()) && !m_barTimer->isActive())
        m_barTimer->start();
    showTop();

    // Repaint only what changed: rows appended since the last sync that are in view, and the
    // rows that lost or gained the selection.
    QWidget *port = viewport();
    if (m_clearedSinceSync || m_shownCount > count()) {
        m_clearedSinceSync = false;
        port->update();
    } else {
        const qint64 firstNew = std::max(m_shownCount, m_shownTop);
        const qint64 lastInView = std::min(count() - 1, m_shownTop + m_fullRows);
        if (firstNew <= lastInView)
            port->update(pixelRect(firstNew).united(pixelRect(lastInView)));
    }
    if (m_shownSelected != m_selected) {
        if (m_shownSelected >= 0)
            port->update(pixelRect(m_shownSelected));
        if (m_selected >= 0)
            port->update(pixelRect(m_selected));
    }
    m_shownCount = count();
    m_shownSelected = m_selected;
}

void LogView::syncBar()
{
    m_barTimer->stop();
    m_barNow = false;
    QScrollBar *bar = verticalScrollBar();
    m_syncing = true;
    bar->setPageStep(m_fullRows);
    bar->setRange(0, int(std::min<qint64>(maxTop(), INT_MAX)));
    bar->setValue(int(std::min<qint64>(m_top, INT_MAX)));
    m_syncing = false;
}

void LogView::showTop()
{
    const qint64 delta = m_top - m_shownTop;
    if (delta == 0)
        return;
    // A short scroll moves the pixels already there and paints only the rows uncovered.
    if (delta > -m_fullRows && delta < m_fullRows)
        viewport()->scroll(0, int(-delta * m_rowHeight));
    else
        viewport()->update();
    m_shownTop = m_top;
}

void LogView::clear()
{
    m_lines.clear();
    m_selected = -1;
    m_top = 0;
    m_clearedSinceSync = true; // rows shown may come back with other lines before the sync
    if (auto *iface =
            dynamic_cast<LogViewAccessible *>(QAccessible::queryAccessibleInterface(this)))
        iface->forgetRows();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
    scheduleSync();
}

void LogView::setItemIndex(qint64 row)
{
    if (row < 0 || row >= count())
        row = -1;
    const bool changed = row != m_selected;
    m_selected = row;
    if (row >= 0) {
        // Scroll as little as needed to show the whole row.
        if (row < m_top)
            m_top = row;
        else if (row >= m_top + m_fullRows)
            m_top = row - m_fullRows + 1;
    }
    if (changed || row >= 0)
        scheduleSync();
    if (row < 0)
        return;
    notifyAccessibility(QAccessible::Selection, row);
    if (hasFocus())
        notifyAccessibility(QAccessible::Focus, row);
}

void LogView::setFrameMarksShown(bool shown)
{
    if (shown == m_frameMarksShown)
        return;
    m_frameMarksShown = shown;
    viewport()->update();
    // The selected row's description changed with it; a screen reader reads it again.
    if (m_selected >= 0)
        notifyAccessibility(QAccessible::DescriptionChanged, m_selected);
}

QRect LogView::rowRect(qint64 row) const
{
    const qint64 y = (row - m_top) * m_rowHeight;
    const qint64 clamped = std::clamp<qint64>(y, -m_rowHeight, viewport()->height() + m_rowHeight);
    return QRect(0, int(clamped), viewport()->width(), m_rowHeight);
}

QRect LogView::pixelRect(qint64 row) const
{
    const qint64 y = (row - m_shownTop) * m_rowHeight;
    const qint64 clamped = std::clamp<qint64>(y, -m_rowHeight, viewport()->height() + m_rowHeight);
    return QRect(0, int(clamped), viewport()->width(), m_rowHeight);
}

void LogView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    const qint64 top = m_shownTop;
    const qint64 first = top + area.top() / m_rowHeight;
    const qint64 last = std::min(count() - 1, top + area.bottom() / m_rowHeight);
    const int textLeft = (m_frameMarksShown ? GutterWidth : 0) + 2;
    // No glyph of the log is narrower than two pixels: this many characters fill any row.
    const std::size_t maxChars = std::size_t(viewport()->width()) / 2 + 2;
    const QPalette &pal = palette();
    for (qint64 row = first; row <= last; ++row) {
        const QRect r = pixelRect(row);
        const bool selected = row == m_shownSelected;
        if (selected) {
            painter.fillRect(r, pal.brush(hasFocus() ? QPalette::Active : QPalette::Inactive,
                                          QPalette::Highlight));
            painter.setPen(pal.color(hasFocus() ? QPalette::Active : QPalette::Inactive,
                                     QPalette::HighlightedText));
        } else {
            painter.setPen(pal.color(QPalette::Text));
        }
        const QString text = m_lines.text(std::size_t(row), maxChars);
        painter.drawText(r.adjusted(textLeft, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         m_timestampsShown ? stampText(row) + text : text);
        if (m_frameMarksShown)
            paintFrameMark(painter, r, m_lines.frameMark(std::size_t(row)), selected);
        if (selected && hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = r;
            option.backgroundColor = pal.color(QPalette::Highlight);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
}

void LogView::paintFrameMark(QPainter &painter, const QRect &row, FrameMark mark,
                             bool selected) const
{
    if (mark.frames == 0)
        return;
    // Drawn once into a pixmap for each look and then copied: a screen of marks costs a few
    // blits rather than a few dozen antialiased strokes at every repaint.
    const qreal dpr = devicePixelRatioF();
    const QRgb base = palette().color(QPalette::Base).rgba();
    if (m_markHeight != row.height() || m_markDpr != dpr || m_markBase != base) {
        m_markHeight = row.height();
        m_markDpr = dpr;
        m_markBase = base;
        for (int i = 0; i < 4; ++i)
            m_markPixmaps[std::size_t(i)] = renderFrameMark(row.height(), dpr, i & 1, i & 2);
    }
    const QPixmap &pixmap = m_markPixmaps[std::size_t((mark.failed ? 1 : 0) | (selected ? 2 : 0))];
    if (!pixmap.isNull())
        painter.drawPixmap(row.topLeft(), pixmap);
}

QPixmap LogView::renderFrameMark(int height, qreal dpr, bool failed, bool selected) const
{
    // Dark enough to stand out on the base colour; on the highlight a halo of the base colour
    // keeps them clear of whatever colour the highlight is.
    static const QColor Ok(0x13, 0x73, 0x33);
    static const QColor Failed(0xC5, 0x22, 0x1F);
    const qreal side = std::min(GutterWidth - 4, height - 4);
    if (side < 4) // too small a font to draw anything readable
        return {};
    QPixmap pixmap(QSize(GutterWidth, height) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QPointF at((GutterWidth - side) / 2.0, (height - side) / 2.0);
    const auto point = [&](qreal x, qreal y) { return at + QPointF(x * side, y * side); };
    painter.setRenderHint(QPainter::Antialiasing);
    const auto stroke = [&](const QColor &color, qreal width) {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (failed) {
            painter.drawLine(point(0.1, 0.1), point(0.9, 0.9));
            painter.drawLine(point(0.9, 0.1), point(0.1, 0.9));
        } else {
            const QPointF tick[] = {point(0.05, 0.55), point(0.38, 0.88), point(0.95, 0.12)};
            painter.drawPolyline(tick, 3);
        }
    };
    if (selected)
        stroke(palette().color(QPalette::Base), 4.5);
    stroke(failed ? Failed : Ok, 2);
    return pixmap;
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_fullRows = std::max(1, viewport()->height() / m_rowHeight);
    syncScrollBar();
    viewport()->update();
}

qint64 LogView::rowAtPixel(int y) const
{
    return m_shownTop + y / m_rowHeight;
}

void LogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const qint64 row = rowAtPixel(int(event->position().y()));
        if (row < count())
            setItemIndex(row);
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void LogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const qint64 row = rowAtPixel(int(event->position().y()));
        if (row >= 0 && row < count()) {
            setItemIndex(row);
            emit rowActivated(row);
            return;
        }
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void LogView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        if (m_selected >= 0)
            QApplication::clipboard()->setText(lineText(m_selected));
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_selected >= 0) {
        emit rowActivated(m_selected);
        return;
    }
    if (count() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const qint64 current = m_selected < 0 ? topIndex() : m_selected;
    qint64 target = -1;
    switch (event->key()) {
    case Qt::Key_Up: target = current - 1; break;
    case Qt::Key_Down: target = m_selected < 0 ? current : current + 1; break;
    case Qt::Key_PageUp: target = current - fullRows(); break;
    case Qt::Key_PageDown: target = current + fullRows(); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count() - 1; break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    m_barNow = true;
    setItemIndex(std::clamp<qint64>(target, 0, count() - 1));
}

void LogView::scrollContentsBy(int, int)
{
    // The operator moved the scroll bar (or the wheel did): that is the new top row.
    if (m_syncing)
        return;
    m_top = verticalScrollBar()->value();
    showTop();
}

void LogView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_rowHeight = std::max(1, fontMetrics().height());
        m_fullRows = std::max(1, viewport()->height() / m_rowHeight);
        syncScrollBar();
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

void LogView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LogView::notifyAccessibility(int eventType, qint64 row)
{
    if (!QAccessible::isActive() || row > INT_MAX)
        return;
    QAccessibleEvent event(this, QAccessible::Event(eventType));
    event.setChild(int(row));
    QAccessible::updateAccessibility(&event);
}

} // namespace hexframe
