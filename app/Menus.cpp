// What the menu bar's items (WindowMenus.h) do: File (save, open and export: Files.cpp), Port
// (PortChoices.cpp), View (ViewOptions.cpp, and the docks: SendListDock.h, PlotDock.h) and
// Tools (Auto Reply and Run Sequence, whose dialogs are made when first asked for, as View >
// Frame Definition's is).
#include "app/Main.h"

#include "app/AutoReplyDialog.h"
#include "app/DefaultHandler.h"
#include "app/DefinitionDialog.h"
#include "app/DefinitionFiles.h"
#include "app/FileJobs.h"
#include "app/LogPane.h"
#include "app/PlotDock.h"
#include "app/SendListDock.h"
#include "app/SequenceDialog.h"
#include "app/WindowMenus.h"

using hexframe::Guarded;

// Runs once from the constructor, after the session, the status panels, the file jobs and the
// definition reader are made, and before the send list, the plot dock and connectSession. Handlers
// connected here may name parts that don't exist yet, because they look them up through `this`
// only when an item is chosen.
void TForm1::createMenus()
{
    using hexframe::WindowMenus;
    // The folder is asked for through a callback because useRecordingFolder can set it after the
    // window is built.
    m_menus = new WindowMenus(
        this, [this] { return QString::fromStdString(m_session->recordingFolder()); });
    // Set before frameCheckToggled is connected below, so this first check mark can't come back as
    // a toggle.
    m_menus->showFrameCheck(m_session->frameCheck());
    m_jobs->setActions(m_menus->fileJobActions());
    // Wraps each handler in Guarded and ties the connection to the window, so it ends when the
    // window does.
    const auto handle = [this](auto signal, auto handler) {
        connect(m_menus, signal, this, Guarded(std::move(handler)));
    };
    handle(&WindowMenus::saveLogAs, [this](const QString &path) { saveLogAs(path); });
    handle(&WindowMenus::openRecording, [this](const QString &path) { openRecording(path); });
    handle(&WindowMenus::exportRecording, [this](const QString &recording, const QString &output) {
        exportRecording(recording, output);
    });
    handle(&WindowMenus::exportPlot, [this](const QString &path) { exportPlot(path); });
    // Connected without Guarded: close() leads to closeEvent, which runs FormClose under
    // DefaultHandler itself.
    connect(m_menus, &WindowMenus::quit, this, [this] { close(); });
    handle(&WindowMenus::devicesAsked, [this] { chooseDevices(); });
    handle(&WindowMenus::reconnectToggled, [this](bool on) { setReconnect(on); });
    handle(&WindowMenus::lineSettingsAsked, [this] { chooseLineSettings(); });
    handle(&WindowMenus::frameCheckToggled, [this](bool on) {
        // A toggle that only repeats the session's state stops here, so setFrameCheck runs for
        // real changes alone.
        if (on != m_session->frameCheck())
            setFrameCheck(on);
    });
    handle(&WindowMenus::definitionAsked, [this] { showFrameDefinition(); });
    handle(&WindowMenus::headerByteAsked, [this] { chooseHeaderByte(); });
    handle(&WindowMenus::noHeaderChosen, [this] { setFrameHeader(std::nullopt); });
    setFrameHeader(hexframe::FrameScanner::DefaultHeader);
    // Called directly because definitionChanged is not connected to showDefinition until
    // connectSession, later in the constructor.
    showDefinition();
    handle(&WindowMenus::timestampsToggled, [this](bool on) { m_log->setTimestamps(on); });
    handle(&WindowMenus::followNewLinesToggled, [this](bool on) { m_log->setFollowNewLines(on); });
    handle(&WindowMenus::logFillsWindowToggled, [this](bool on) { m_log->setLogFillsWindow(on); });
    handle(&WindowMenus::sendListToggled, [this](bool on) { m_sendList->setListShown(on); });
    handle(&WindowMenus::plotToggled, [this](bool on) { m_plot->setPlotShown(on); });
    handle(&WindowMenus::autoReplyAsked, [this] { showAutoReply(); });
    handle(&WindowMenus::sequenceAsked, [this] { showSequence(); });
}

void TForm1::showSequence()
{
    // Made once and then reused. The send list's names come through a callback, so the dialog can
    // ask for them as they are at that moment.
    if (!m_sequenceDialog)
        m_sequenceDialog =
            new hexframe::SequenceDialog(*m_session, this, [this] { return m_sendList->names(); });
    m_sequenceDialog->show();
    // show() does nothing for a dialog already visible, so these two bring it forward when the
    // item is chosen again.
    m_sequenceDialog->raise();
    m_sequenceDialog->activateWindow();
}

void TForm1::showFrameDefinition()
{
    if (!m_definitionDialog) {
        // The default definition is built on request from the session's current header, so a
        // header changed after the dialog was made is still followed.
        m_definitionDialog = new hexframe::DefinitionDialog(
            [this] { return hexframe::DefaultDefinition(m_session->frameHeader()); }, this);
        connect(m_definitionDialog, &hexframe::DefinitionDialog::chosen, this,
                Guarded([this](const QString &path, const hexframe::DefinitionPtr &definition) {
                    // What the settings named at start is overtaken by the operator's choice.
                    m_definitionReader->drop();
                    useDefinition(path, definition);
                }));
    }
    // The dialog outlives each use while the definition can change elsewhere, such as at start or
    // by a new header, so it is refreshed before every opening.
    m_definitionDialog->showInForce(m_session->definitionFile(), m_session->chosenDefinition());
    // open() is window-modal and returns at once, so the choice arrives later through the chosen
    // signal.
    m_definitionDialog->open();
    m_definitionDialog->raise();
    m_definitionDialog->activateWindow();
}

void TForm1::showAutoReply()
{
    // The dialog works on the session's own AutoReply object, which is why the destructor deletes
    // it before resetting the session.
    if (!m_autoReplyDialog)
        m_autoReplyDialog = new hexframe::AutoReplyDialog(m_session->autoReply(), this);
    m_autoReplyDialog->show();
    m_autoReplyDialog->raise();
    m_autoReplyDialog->activateWindow();
}
