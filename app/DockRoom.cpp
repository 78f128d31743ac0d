/*
 * Works out how much room the docks get and how far the window may grow for them. ShareRoom is
 * plain arithmetic on sizes, while the other functions measure a window against its screen.
 * WindowGrowth joins them: it fits the new size with FitOnScreen, applies it, and has KeepOnScreen
 * move the window back inside.
 */
#include "app/DockRoom.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace hexframe {

DockRoom ShareRoom(QSize window, QSize top, int right, int list, int plot)
{
    DockRoom room;
    room.right = std::clamp(window.width() - top.width(), 0, right);
    const int below = std::max(0, window.height() - top.height());
    if (list + plot <= below) {
        room.list = list;
        room.plot = plot;
    } else {
        // With 300 below, a list of 200 and a plot of 400 get 100 and 200. The product is taken in
        // 64 bits so it cannot overflow, and the list takes the rounding remainder so both add up
        // exactly.
        room.plot = int(qint64(below) * plot / (list + plot));
        room.list = below - room.plot;
    }
    return room;
}

namespace {
// The room of the screen the window is on, and the frame the window manager puts around it.
bool ScreenRoom(const QWidget &window, QRect *available, QSize *frame)
{
    const QScreen *screen = window.screen();
    if (!screen)
        return false;
    *available = screen->availableGeometry();
    *frame = window.frameGeometry().size() - window.geometry().size();
    return true;
}
} // namespace

QSize FitOnScreen(const QWidget &window, QSize wanted, QSize least)
{
    QRect available;
    QSize frame;
    if (!ScreenRoom(window, &available, &frame))
        return wanted.expandedTo(least);
    // The least size is applied last, so it wins over the screen's limit.
    return wanted.boundedTo(available.size() - frame).expandedTo(least);
}

QWidget *InScrollArea(QWidget *body, QWidget *dock)
{
    auto *area = new QScrollArea(dock);
    area->setObjectName(QStringLiteral("dockScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(body);
    // Its scroll bars' own least size would hold the dock taller than the room it is given.
    area->setMinimumSize(1, 1);
    return area;
}

void KeepOnScreen(QWidget &window, QSize size)
{
    QRect available;
    QSize frame;
    // Before it is first shown, the window is centred on its screen as it shows.
    if (!window.isVisible() || !ScreenRoom(window, &available, &frame))
        return;
    QRect outer(window.frameGeometry().topLeft(), size + frame);
    if (outer.right() > available.right())
        outer.moveRight(available.right());
    if (outer.bottom() > available.bottom())
        outer.moveBottom(available.bottom());
    // Left and top come last, so a window larger than the screen keeps its top left corner in
    // view.
    if (outer.left() < available.left())
        outer.moveLeft(available.left());
    if (outer.top() < available.top())
        outer.moveTop(available.top());
    if (outer.topLeft() != window.frameGeometry().topLeft())
        window.move(outer.topLeft());
}

void WindowGrowth::growBy(QSize room)
{
    const QSize before = m_window.size() - m_grown;
    const QSize fitted = FitOnScreen(m_window, before + room, before);
    m_grown = fitted - before;
    if (!(m_window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        m_window.resize(fitted.expandedTo(QSize(1, 1)));
        KeepOnScreen(m_window, m_window.size());
    }
    // Sent by hand because a resize to the same size brings no resize event.
    QResizeEvent again(m_window.size(), m_window.size());
    QCoreApplication::sendEvent(&m_window, &again);
}

} // namespace hexframe
