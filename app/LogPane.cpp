/*
 * Places the log list within the client area and carries out what is asked of it. An option goes
 * to the settings, then to its check mark, then to the view or the layout. attach has to run
 * before any notice, clear or option change, because the pointers those use start out null.
 */
#include "app/LogPane.h"

#include "app/DefaultHandler.h"
#include "app/FrameTable.h"
#include "app/LogView.h"
#include "app/Placed.h"
#include "app/WindowMenus.h"
#include "log/LineFrames.h"
#include "session/Settings.h"
#include "session/TrafficSession.h"

#include <algorithm>

namespace hexframe {

LogPane::LogPane(QWidget *client, QRect place, int statusHeight, QObject *parent)
    : QObject(parent), m_client(client), m_view(Placed<LogView>(client, "ListBox1", place)),
      m_top(place.top()), m_height(place.height()), m_statusHeight(statusHeight)
{
    setObjectName(QStringLiteral("LogPane"));
}

void LogPane::attach(TrafficSession &session, WindowMenus &menus, Settings &settings)
{
    m_session = &session;
    m_menus = &menus;
    m_settings = &settings;
    connect(m_view, &LogView::rowActivated, this,
            Guarded([this](qint64 row) { showFramesOf(row); }));
}

void LogPane::notice(const QString &text)
{
    m_session->notice(text);
}

void LogPane::clear()
{
    m_view->clear();
    m_session->logCleared();
}

void LogPane::setTimestamps(bool on)
{
    m_settings->write(settings::Timestamps, on);
    m_menus->showTimestamps(on);
    m_view->setTimestampsShown(on);
}

void LogPane::setFollowNewLines(bool on)
{
    m_settings->write(settings::FollowNewLines, on);
    m_menus->showFollowNewLines(on);
    m_view->setFollowNewLines(on);
}

void LogPane::setLogFillsWindow(bool on)
{
    m_settings->write(settings::LogFillsWindow, on);
    m_menus->showLogFillsWindow(on);
    // Set before layOut, which reads it to choose the top edge.
    m_fills = on;
    layOut();
}

void LogPane::layOut()
{
    const int bottom = m_client->height() - m_statusHeight;
    // With m_top 40, m_height 200 and bottom 500, filling gives top 40 and height 460, otherwise
    // 300 and 200. At bottom 220, min picks 20, so the list never gets shorter than m_height.
    const int top = m_fills ? std::min(m_top, bottom - m_height) : bottom - m_height;
    m_view->setGeometry(0, top, m_client->width(), bottom - top);
}

void LogPane::showFramesOf(qint64 row)
{
    const TrafficLog &lines = m_view->lines();
    // The range is tested first, so the casts and kind() only meet a row that exists.
    if (row < 0 || row >= m_view->count() || lines.kind(std::size_t(row)) != LineKind::Received)
        return;
    const DefinitionPtr &definition = m_session->definitionOfRow(std::size_t(row));
    auto *table = new FrameTable(row, FramesEndingIn(lines, std::size_t(row), definition),
                                 *definition, m_view->window());
    table->setAttribute(Qt::WA_DeleteOnClose);
    table->show();
}

} // namespace hexframe
