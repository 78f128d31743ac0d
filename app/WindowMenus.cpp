/*
 * Builds the menu bar and turns what is picked in it into signals, holding no application state
 * beyond the check marks, texts and enabled states of its actions. The constructor creates the
 * menus, which sets the action pointers the show functions rely on. File items ask for their paths
 * first and emit nothing when a dialog is cancelled; the other items emit at once. The window
 * answers by calling the show functions, and for the items wired to toggled such a call emits the
 * item's signal again if the mark changes. The header items are wired to triggered instead, so
 * showing their state emits nothing.
 */
#include "app/WindowMenus.h"

#include "app/HexText.h"
#include "app/PlotView.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

namespace hexframe {

namespace {

// A .txt or .csv file to write, as the operator names it: without an extension, that of the
// type chosen. Empty when the dialog was cancelled.
QString AskTextFile(QWidget *parent, const QString &title, const QString &suggested)
{
    // Passed in, this preselects the type; the dialog then overwrites it with the type in use when
    // the operator accepted. It has to match an entry of the filter list word for word.
    QString filter = QStringLiteral("Text (*.txt)");
    QString path = QFileDialog::getSaveFileName(
        parent, title, suggested, QStringLiteral("Text (*.txt);;CSV (*.csv)"), &filter);
    // The suffix is what follows the last dot, so a typed extension wins over the chosen type.
    // With CSV chosen, "log" becomes "log.csv", while "log.txt" and "run.1" stay as typed. The
    // empty path is tested first, or a cancelled dialog would come back as ".txt" and pass the
    // callers' check for emptiness.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += filter.startsWith(QLatin1String("CSV")) ? QStringLiteral(".csv")
                                                        : QStringLiteral(".txt");
    return path;
}

// The plot's chart as PNG or SVG (where Qt can write it), or its fields as CSV; without an
// extension, that of the type chosen. Empty when the dialog was cancelled.
QString AskPlotFile(QWidget *parent)
{
    // Entries are joined by ";;", so each optional part brings its own separator and the CSV
    // entry, which closes the list, has none.
    QString filters = QStringLiteral("PNG image (*.png);;");
    if (PlotView::CanWriteSvg())
        filters += QStringLiteral("SVG image (*.svg);;");
    filters += QStringLiteral("CSV of the plotted fields (*.csv)");
    QString filter = QStringLiteral("PNG image (*.png)");
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export Plot"),
                                                QStringLiteral("plot"), filters, &filter);
    // The type is told by the first letters of its filter, so the wording of the entries above and
    // these tests must change together. PNG is the fallback: "plot" becomes "plot.png" unless CSV
    // or SVG was chosen.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += filter.startsWith(QLatin1String("CSV"))   ? QStringLiteral(".csv")
                : filter.startsWith(QLatin1String("SVG")) ? QStringLiteral(".svg")
                                                          : QStringLiteral(".png");
    return path;
}

// A checkable item whose toggling is `toggled`.
QAction *Option(QMenu *menu, const QString &text, const char *name, WindowMenus *menus,
                void (WindowMenus::*toggled)(bool))
{
    // The member pointer passed in is a signal, so the toggle is forwarded with its new state and
    // no slot between. It fires for setChecked as well as for a click, but not when the state
    // stays the same.
    QAction *action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    QObject::connect(action, &QAction::toggled, menus, toggled);
    return action;
}

} // namespace

WindowMenus::WindowMenus(QWidget *window, const std::function<QString()> &recordingsFolder)
    : QObject(window)
{
    setObjectName(QStringLiteral("WindowMenus"));
    m_menuBar = new QMenuBar(window);
    m_menuBar->setObjectName(QStringLiteral("MenuBar"));
    m_menuBar->setAccessibleName(QStringLiteral("Menu bar"));
    // The order of these calls is the order of the menus in the bar.
    createFile(window, recordingsFolder);
    createPort();
    createView();
    createTools();
}

void WindowMenus::createFile(QWidget *window, const std::function<QString()> &recordingsFolder)
{
    QMenu *file = m_menuBar->addMenu(QStringLiteral("&File"));
    // The lambda's context is this object, a child of the window, so the connection ends before
    // the captured window pointer could dangle.
    QAction *save = file->addAction(QStringLiteral("&Save Log As..."), this, [this, window] {
        const QString path = AskTextFile(window, QStringLiteral("Save Log As"), QString());
        if (!path.isEmpty())
            emit saveLogAs(path);
    });
    save->setObjectName(QStringLiteral("actionSaveLogAs"));
    save->setShortcut(QKeySequence::Save);
    const QString recordings = QStringLiteral("Recordings (*.hxrec);;All files (*)");
    // The folder function is captured by value, since the constructor's reference may be gone by
    // the time the item is used. It is called at each opening, so a folder that changes later is
    // followed.
    QAction *open = file->addAction(
        QStringLiteral("&Open Recording..."), this, [this, window, recordingsFolder, recordings] {
            const QString path = QFileDialog::getOpenFileName(
                window, QStringLiteral("Open Recording"), recordingsFolder(), recordings);
            if (!path.isEmpty())
                emit openRecording(path);
        });
    open->setObjectName(QStringLiteral("actionOpenRecording"));
    QAction *exportAction = file->addAction(
        QStringLiteral("&Export Recording..."), this, [this, window, recordingsFolder, recordings] {
            const QString input = QFileDialog::getOpenFileName(
                window, QStringLiteral("Export Recording"), recordingsFolder(), recordings);
            if (input.isEmpty())
                return;
            // The recording's name without its last extension is suggested: "run.hxrec" offers
            // "run", which becomes "run.csv" if CSV is chosen.
            const QString output = AskTextFile(window, QStringLiteral("Export Recording As"),
                                               QFileInfo(input).completeBaseName());
            if (!output.isEmpty())
                emit exportRecording(input, output);
        });
    exportAction->setObjectName(QStringLiteral("actionExportRecording"));
    QAction *exportPlotAction =
        file->addAction(QStringLiteral("Export &Plot..."), this, [this, window] {
            const QString path = AskPlotFile(window);
            if (!path.isEmpty())
                emit exportPlot(path);
        });
    exportPlotAction->setObjectName(QStringLiteral("actionExportPlot"));
    exportPlotAction->setStatusTip(
        QStringLiteral("The plot's chart as an image, or its fields' values as CSV"));
    // Export Plot is left out, so disabling this list leaves it usable.
    m_fileJobActions = {save, open, exportAction};
    file->addSeparator();
    QAction *quitAction = file->addAction(QStringLiteral("&Quit"), this, &WindowMenus::quit);
    quitAction->setObjectName(QStringLiteral("actionQuit"));
    quitAction->setShortcut(QKeySequence::Quit);
}

void WindowMenus::createPort()
{
    QMenu *port = m_menuBar->addMenu(QStringLiteral("&Port"));
    QAction *devices =
        port->addAction(QStringLiteral("&Devices..."), this, &WindowMenus::devicesAsked);
    devices->setObjectName(QStringLiteral("actionDevices"));
    m_reconnectAction = Option(port, QStringLiteral("&Reconnect Automatically"), "actionReconnect",
                               this, &WindowMenus::reconnectToggled);
    QAction *lineSettings =
        port->addAction(QStringLiteral("&Line Settings..."), this, &WindowMenus::lineSettingsAsked);
    lineSettings->setObjectName(QStringLiteral("actionLineSettings"));
}

void WindowMenus::createView()
{
    QMenu *view = m_menuBar->addMenu(QStringLiteral("&View"));
    m_frameCheckAction = view->addAction(QStringLiteral("&Frame Check"));
    m_frameCheckAction->setObjectName(QStringLiteral("actionFrameCheck"));
    m_frameCheckAction->setCheckable(true);
    connect(m_frameCheckAction, &QAction::toggled, this, &WindowMenus::frameCheckToggled);
    QAction *definition = view->addAction(QStringLiteral("Frame &Definition..."), this,
                                          &WindowMenus::definitionAsked);
    definition->setObjectName(QStringLiteral("actionFrameDefinition"));
    definition->setStatusTip(
        QStringLiteral("Which frames the frame check looks for: the default frame, an example or "
                       "a definition file"));
    view->addSeparator();
    // The default frame's header: while another definition is in force, it gives the header.
    view->setToolTipsVisible(true);
    // The text stays empty until showFrameHeader() fills it in, so that has to be called before
    // the menu is seen.
    m_headerByteAction = view->addAction(QString());
    m_headerByteAction->setObjectName(QStringLiteral("actionHeaderByte"));
    m_headerByteAction->setCheckable(true);
    // Triggered, not toggled: showFrameHeader() can move the mark without opening the byte dialog,
    // and a click on the item already checked still asks for another byte.
    connect(m_headerByteAction, &QAction::triggered, this, &WindowMenus::headerByteAsked);
    m_noHeaderAction = view->addAction(QStringLiteral("&No Header (checksum alone)"));
    m_noHeaderAction->setObjectName(QStringLiteral("actionNoHeader"));
    m_noHeaderAction->setCheckable(true);
    auto *headers = new QActionGroup(view); // one of the two: shown as a choice
    headers->addAction(m_headerByteAction);
    headers->addAction(m_noHeaderAction);
    connect(m_noHeaderAction, &QAction::triggered, this, &WindowMenus::noHeaderChosen);

    view->addSeparator();
    m_timestampsAction = Option(view, QStringLiteral("&Timestamps"), "actionTimestamps", this,
                                &WindowMenus::timestampsToggled);
    // The mnemonic is O because Frame Check has F in this menu; a letter shared by two items would
    // step between them instead of choosing one.
    m_followAction = Option(view, QStringLiteral("F&ollow New Lines"), "actionFollowNewLines", this,
                            &WindowMenus::followNewLinesToggled);
    m_logFillsAction = Option(view, QStringLiteral("Log Fills &Window"), "actionLogFillsWindow",
                              this, &WindowMenus::logFillsWindowToggled);
    view->addSeparator();
    m_sendListAction = Option(view, QStringLiteral("Send &List"), "actionSendList", this,
                              &WindowMenus::sendListToggled);
    // The docks' and the sequences' keys: F1..F12 are the send list's rows, Ctrl+S and Ctrl+Q
    // the File menu's, and the fields take the editing keys (Ctrl+A, C, V, X, Y, Z).
    m_sendListAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    m_sendListAction->setStatusTip(
        QStringLiteral("Named frames to send with a double click or F1 to F12, each once or "
                       "repeated"));
    m_plotAction =
        Option(view, QStringLiteral("&Plot"), "actionPlot", this, &WindowMenus::plotToggled);
    m_plotAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_plotAction->setStatusTip(
        QStringLiteral("The fields of the frames received, against time, as they come"));
}

void WindowMenus::createTools()
{
    QMenu *tools = m_menuBar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->setAccessibleName(QStringLiteral("Tools"));
    QAction *autoReply =
        tools->addAction(QStringLiteral("&Auto Reply..."), this, &WindowMenus::autoReplyAsked);
    autoReply->setObjectName(QStringLiteral("actionAutoReply"));
    QAction *sequence =
        tools->addAction(QStringLiteral("Run &Sequence..."), this, &WindowMenus::sequenceAsked);
    sequence->setObjectName(QStringLiteral("actionRunSequence"));
    sequence->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
}

// A change of the mark is passed on as frameCheckToggled. A handler that calls back here with the
// same value changes nothing and emits nothing, which ends the round.
void WindowMenus::showFrameCheck(bool on)
{
    m_frameCheckAction->setChecked(on);
}

void WindowMenus::showFrameHeader(std::optional<std::uint8_t> header)
{
    // The test is whether a header is set, not its value, so byte 0 still counts as one. A click
    // moves the mark before its signal goes out, so after a choice that came to nothing this call
    // is what puts it back.
    m_noHeaderAction->setChecked(!header);
    m_headerByteAction->setChecked(bool(header));
    m_headerByteAction->setText(header ? QStringLiteral("&Header Byte: %1...").arg(HexText(*header))
                                       : QStringLiteral("&Header Byte..."));
}

void WindowMenus::showHeaderChoice(bool own, const QString &tip)
{
    // Disabled items can't be triggered, so no header signal comes from the menu while another
    // definition is in force.
    for (QAction *action : {m_headerByteAction, m_noHeaderAction}) {
        action->setEnabled(own);
        action->setStatusTip(tip);
        action->setToolTip(tip); // the View menu shows it over the item it is kept from
    }
    // This has to follow the loop, which gave both items the caller's tip as status text. The
    // tooltip keeps that tip; when it is empty, Qt falls back to the item's own text.
    if (own) {
        m_headerByteAction->setStatusTip(
            QStringLiteral("The byte every frame of the default frame starts with"));
        m_noHeaderAction->setStatusTip(
            QStringLiteral("Frames of the default frame found by their checksum alone"));
    }
}

void WindowMenus::showTimestamps(bool on)
{
    m_timestampsAction->setChecked(on);
}

void WindowMenus::showFollowNewLines(bool on)
{
    m_followAction->setChecked(on);
}

void WindowMenus::showLogFillsWindow(bool on)
{
    m_logFillsAction->setChecked(on);
}

void WindowMenus::showReconnect(bool on)
{
    m_reconnectAction->setChecked(on);
}

void WindowMenus::showSendList(bool on)
{
    m_sendListAction->setChecked(on);
}

void WindowMenus::showPlot(bool on)
{
    m_plotAction->setChecked(on);
}

} // namespace hexframe
