#pragma once
// The window's menu bar: File (save the log, open and export a recording, export the plot,
// quit), Port (Devices, Reconnect Automatically, Line Settings), View (the frame check, its
// definition and the default frame's header, the log's options, the docks) and Tools (Auto
// Reply, Run Sequence). Each item says what the operator chose through a signal, with the file
// named in its dialog; the window makes the choice and shows its state back here.

#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QMenuBar;
class QString;
class QWidget;

namespace hexframe {

class WindowMenus : public QObject
{
    Q_OBJECT
public:
    // The menu bar, made in `window`; File's dialogs start in `recordingsFolder()`.
    WindowMenus(QWidget *window, const std::function<QString()> &recordingsFolder);

    QMenuBar *menuBar() const { return m_menuBar; }
    // Save Log As, Open Recording and Export Recording: off while a file job runs.
    QList<QAction *> fileJobActions() const { return m_fileJobActions; }

    // The check marks, as the window's state has them.
    void showFrameCheck(bool on);
    // The default frame's header (nullopt: none), in the Header Byte item's text.
    void showFrameHeader(std::optional<std::uint8_t> header);
    // Whether the header items choose (the default frame in force), else `tip` says why not.
    void showHeaderChoice(bool own, const QString &tip);
    void showTimestamps(bool on);
    void showFollowNewLines(bool on);
    void showLogFillsWindow(bool on);
    void showReconnect(bool on);
    void showSendList(bool on);
    void showPlot(bool on);

signals:
    void saveLogAs(const QString &path);
    void openRecording(const QString &path);
    void exportRecording(const QString &recording, const QString &output);
    void exportPlot(const QString &path);
    void quit();
    void devicesAsked();
    void reconnectToggled(bool on);
    void lineSettingsAsked();
    void frameCheckToggled(bool on);
    void definitionAsked();
    void headerByteAsked();
    void noHeaderChosen();
    void timestampsToggled(bool on);
    void followNewLinesToggled(bool on);
    void logFillsWindowToggled(bool on);
    void sendListToggled(bool on);
    void plotToggled(bool on);
    void autoReplyAsked();
    void sequenceAsked();

private:
    void createFile(QWidget *window, const std::function<QString()> &recordingsFolder);
    void createPort();
    void createView();
    void createTools();

    QMenuBar *m_menuBar = nullptr;
    QList<QAction *> m_fileJobActions;
    QAction *m_frameCheckAction = nullptr;
    QAction *m_noHeaderAction = nullptr;
    QAction *m_headerByteAction = nullptr;
    QAction *m_timestampsAction = nullptr;
    QAction *m_followAction = nullptr;
    QAction *m_logFillsAction = nullptr;
    QAction *m_reconnectAction = nullptr;
    QAction *m_sendListAction = nullptr;
    QAction *m_plotAction = nullptr;
};

} // namespace hexframe
