#pragma once
// The room the docks take beside and below the client area, which keeps its place and size
// whatever the window's: each dock its own width or height where the window has room for it,
// a share of what there is where it has not (a screen too small for the window and its docks),
// and the window no larger than its screen.

#include <QSize>

class QWidget;

namespace hexframe {

struct DockRoom
{
    int right = 0; // the send list beside the client area
    int list = 0;  // the send list below it
    int plot = 0;  // the plot along the window's bottom
};

// The room in a window of size `window` whose client area, with the menu bar above it, is of
// size `top`; `right`, `list` and `plot` are what each dock asks for, 0 for one not shown.
// Below the client area, the two docks share what there is in proportion to what they ask.
DockRoom ShareRoom(QSize window, QSize top, int right, int list, int plot);

// The size `window` may take when it wants to be `wanted`: no larger than the room its screen
// has for it (with its frame), and no smaller than `least`.
QSize FitOnScreen(const QWidget &window, QSize wanted, QSize least);

// A dock's body in a frameless scroll area: given less room than its controls need, the dock
// shrinks to it and scrolls, rather than reaching over the client area or off the window.
QWidget *InScrollArea(QWidget *body, QWidget *dock);

// Moves a window shown at size `size` back inside its screen's room where it would stick out.
void KeepOnScreen(QWidget &window, QSize size);

// What the window grew by to give a dock its room. Growing by a room (0 x 0 as the dock hides)
// first takes back what it grew before, then grows as far as its screen lets it; a maximized or
// full-screen window keeps its size. Either way the window's layout runs again, so every dock takes
// its place in the new size.
class WindowGrowth
{
public:
    explicit WindowGrowth(QWidget &window) : m_window(window) {}
    void growBy(QSize room);
    QSize grown() const { return m_grown; }

private:
    QWidget &m_window;
    QSize m_grown{0, 0}; // less than a room asked for on a small screen
};

} // namespace hexframe
