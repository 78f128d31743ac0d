#pragma once
// The log pane: ListBox1 (the LogView the session logs into) along the client area's bottom
// edge, the log's notices, Clear, the frames of a row (Enter or a double click on a "Rece
// Buffer" row shows the frames that end in it), and the View menu's log options: each line's
// time before its text, the newest line kept in view, the log growing with the window from
// its top edge. Each option is off by default and kept in the settings as it is chosen.

#include <QObject>
#include <QRect>

class QString;
class QWidget;

namespace hexframe {

class LogView;
class Settings;
class TrafficSession;
class WindowMenus;

class LogPane : public QObject
{
    Q_OBJECT
public:
    // ListBox1, made in `client` at `place` (the described window's), kept above the bottom
    // `statusHeight` of the client area.
    LogPane(QWidget *client, QRect place, int statusHeight, QObject *parent = nullptr);
    // Once the session that logs into ListBox1 and the menu bar are made, before anything is
    // logged or chosen: the options' check marks are shown in `menus` and written to
    // `settings` (the window's, whatever store it is given later) as they change.
    void attach(TrafficSession &session, WindowMenus &menus, Settings &settings);

    LogView *ListBox1() const { return m_view; }

    // A notice through the session: logged, and recorded with the lines.
    void notice(const QString &text);
    // Clear: the lines go, and with them the frame counts and the bytes the scanner holds.
    void clear();

    void setTimestamps(bool on);
    void setFollowNewLines(bool on);
    void setLogFillsWindow(bool on);
    // The log at the client area's bottom edge across its width (after a resize); filling the
    // window, its top edge also stays where the described window has it.
    void layOut();

private:
    void showFramesOf(qint64 row);

    QWidget *m_client;
    LogView *m_view;
    int m_top;
    int m_height;
    int m_statusHeight;
    bool m_fills = false;
    TrafficSession *m_session = nullptr;
    WindowMenus *m_menus = nullptr;
    Settings *m_settings = nullptr;
};

} // namespace hexframe
