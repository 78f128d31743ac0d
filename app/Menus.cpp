// The menu bar: File (save, open and export: Files.cpp), Port (PortChoices.cpp), View
// (ViewOptions.cpp, and the send list's dock: SendListDock.h) and Tools (Auto Reply, whose
// dialog is made when first asked for, as View > Frame Definition's is).
#include "app/Main.h"

#include "app/AutoReplyDialog.h"
#include "app/DefaultHandler.h"
#include "app/DefinitionDialog.h"
#include "app/DefinitionFiles.h"
#include "app/FileJobs.h"
#include "app/PlotDock.h"
#include "app/PlotView.h"
#include "app/SendListDock.h"
#include "app/SequenceDialog.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

using hexframe::Guarded;

namespace {

// A .txt or .csv file to write, as the operator names it: without an extension, that of the
// type chosen. Empty when the dialog was cancelled.
QString AskTextFile(QWidget *parent, const QString &title, const QString &suggested)
{
    QString filter = QStringLiteral("Text (*.txt)");
    QString path = QFileDialog::getSaveFileName(
        parent, title, suggested, QStringLiteral("Text (*.txt);;CSV (*.csv)"), &filter);
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += filter.startsWith(QLatin1String("CSV")) ? QStringLiteral(".csv")
                                                        : QStringLiteral(".txt");
    return path;
}

} // namespace

void TForm1::createMenus()
{
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("MenuBar"));
    m_menuBar->setAccessibleName(QStringLiteral("Menu bar"));

    QMenu *file = m_menuBar->addMenu(QStringLiteral("&File"));
    QAction *save = file->addAction(QStringLiteral("&Save Log As..."), this, Guarded([this](bool) {
                                        const QString path = AskTextFile(
                                            this, QStringLiteral("Save Log As"), QString());
                                        if (!path.isEmpty())
                                            saveLogAs(path);
                                    }));
    save->setObjectName(QStringLiteral("actionSaveLogAs"));
    save->setShortcut(QKeySequence::Save);
    const auto recordingsFolder = [this] {
        return QString::fromStdString(m_session->recordingFolder());
    };
    const QString recordings = QStringLiteral("Recordings (*.hxrec);;All files (*)");
    QAction *open = file->addAction(QStringLiteral("&Open Recording..."), this,
                                    Guarded([this, recordingsFolder, recordings](bool) {
                                        const QString path = QFileDialog::getOpenFileName(
                                            this, QStringLiteral("Open Recording"),
                                            recordingsFolder(), recordings);
                                        if (!path.isEmpty())
                                            openRecording(path);
                                    }));
    open->setObjectName(QStringLiteral("actionOpenRecording"));
    QAction *exportAction = file->addAction(
        QStringLiteral("&Export Recording..."), this,
        Guarded([this, recordingsFolder, recordings](bool) {
            const QString input = QFileDialog::getOpenFileName(
                this, QStringLiteral("Export Recording"), recordingsFolder(), recordings);
            if (input.isEmpty())
                return;
            const QString output = AskTextFile(this, QStringLiteral("Export Recording As"),
                                               QFileInfo(input).completeBaseName());
            if (!output.isEmpty())
                exportRecording(input, output);
        }));
    exportAction->setObjectName(QStringLiteral("actionExportRecording"));
    QAction *exportPlotAction = file->addAction(
        QStringLiteral("Export &Plot..."), this, Guarded([this](bool) {
            QString filters = QStringLiteral("PNG image (*.png);;");
            if (hexframe::PlotView::CanWriteSvg())
                filters += QStringLiteral("SVG image (*.svg);;");
            filters += QStringLiteral("CSV of the plotted fields (*.csv)");
            QString filter = QStringLiteral("PNG image (*.png)");
            QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Plot"),
                                                        QStringLiteral("plot"), filters, &filter);
            if (path.isEmpty())
                return;
            if (QFileInfo(path).suffix().isEmpty())
                path += filter.startsWith(QLatin1String("CSV"))   ? QStringLiteral(".csv")
                        : filter.startsWith(QLatin1String("SVG")) ? QStringLiteral(".svg")
                                                                  : QStringLiteral(".png");
            exportPlot(path);
        }));
    exportPlotAction->setObjectName(QStringLiteral("actionExportPlot"));
    exportPlotAction->setStatusTip(
        QStringLiteral("The plot's chart as an image, or its fields' values as CSV"));
    m_jobs->setActions({save, open, exportAction});
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("&Quit"), this, [this] { close(); });
    quit->setObjectName(QStringLiteral("actionQuit"));
    quit->setShortcut(QKeySequence::Quit);

    QMenu *port = m_menuBar->addMenu(QStringLiteral("&Port"));
    QAction *devices = port->addAction(QStringLiteral("&Devices..."), this,
                                       Guarded([this](bool) { chooseDevices(); }));
    devices->setObjectName(QStringLiteral("actionDevices"));
    m_reconnectAction = port->addAction(QStringLiteral("&Reconnect Automatically"));
    m_reconnectAction->setObjectName(QStringLiteral("actionReconnect"));
    m_reconnectAction->setCheckable(true);
    connect(m_reconnectAction, &QAction::toggled, this,
            Guarded([this](bool on) { setReconnect(on); }));
    QAction *lineSettings = port->addAction(QStringLiteral("&Line Settings..."), this,
                                            Guarded([this](bool) { chooseLineSettings(); }));
    lineSettings->setObjectName(QStringLiteral("actionLineSettings"));

    QMenu *view = m_menuBar->addMenu(QStringLiteral("&View"));
    m_frameCheckAction = view->addAction(QStringLiteral("&Frame Check"));
    m_frameCheckAction->setObjectName(QStringLiteral("actionFrameCheck"));
    m_frameCheckAction->setCheckable(true);
    m_frameCheckAction->setChecked(frameCheck());
    connect(m_frameCheckAction, &QAction::toggled, this, Guarded([this](bool on) {
                if (on != frameCheck())
                    setFrameCheck(on);
            }));
    QAction *definition = view->addAction(QStringLiteral("Frame &Definition..."), this,
                                          Guarded([this](bool) { showFrameDefinition(); }));
    definition->setObjectName(QStringLiteral("actionFrameDefinition"));
    definition->setStatusTip(
        QStringLiteral("Which frames the frame check looks for: the default frame, an example or "
                       "a definition file"));
    view->addSeparator();
    // The default frame's header: while another definition is in force, it gives the header.
    view->setToolTipsVisible(true);
    m_headerByteAction = view->addAction(QString());
    m_headerByteAction->setObjectName(QStringLiteral("actionHeaderByte"));
    m_headerByteAction->setCheckable(true);
    connect(m_headerByteAction, &QAction::triggered, this,
            Guarded([this](bool) { chooseHeaderByte(); }));
    m_noHeaderAction = view->addAction(QStringLiteral("&No Header (checksum alone)"));
    m_noHeaderAction->setObjectName(QStringLiteral("actionNoHeader"));
    m_noHeaderAction->setCheckable(true);
    auto *headers = new QActionGroup(view); // one of the two: shown as a choice
    headers->addAction(m_headerByteAction);
    headers->addAction(m_noHeaderAction);
    connect(m_noHeaderAction, &QAction::triggered, this,
            Guarded([this](bool) { setFrameHeader(std::nullopt); }));
    setFrameHeader(hexframe::FrameScanner::DefaultHeader);
    showDefinition();

    view->addSeparator();
    const auto option = [&](const char *text, const char *name, void (TForm1::*set)(bool)) {
        QAction *action = view->addAction(QString::fromUtf8(text));
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        connect(action, &QAction::toggled, this,
                Guarded([this, set](bool on) { (this->*set)(on); }));
        return action;
    };
    m_timestampsAction = option("&Timestamps", "actionTimestamps", &TForm1::setTimestamps);
    m_followAction =
        option("F&ollow New Lines", "actionFollowNewLines", &TForm1::setFollowNewLines);
    m_logFillsAction =
        option("Log Fills &Window", "actionLogFillsWindow", &TForm1::setLogFillsWindow);
    view->addSeparator();
    m_sendListAction = view->addAction(QStringLiteral("Send &List"));
    m_sendListAction->setObjectName(QStringLiteral("actionSendList"));
    m_sendListAction->setCheckable(true);
    // The docks' and the sequences' keys: F1..F12 are the send list's rows, Ctrl+S and Ctrl+Q
    // the File menu's, and the fields take the editing keys (Ctrl+A, C, V, X, Y, Z).
    m_sendListAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    m_sendListAction->setStatusTip(
        QStringLiteral("Named frames to send with a double click or F1 to F12, each once or "
                       "repeated"));
    connect(m_sendListAction, &QAction::toggled, this,
            Guarded([this](bool on) { m_sendList->setListShown(on); }));
    m_plotAction = view->addAction(QStringLiteral("&Plot"));
    m_plotAction->setObjectName(QStringLiteral("actionPlot"));
    m_plotAction->setCheckable(true);
    m_plotAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_plotAction->setStatusTip(
        QStringLiteral("The fields of the frames received, against time, as they come"));
    connect(m_plotAction, &QAction::toggled, this,
            Guarded([this](bool on) { m_plot->setPlotShown(on); }));

    QMenu *tools = m_menuBar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->setAccessibleName(QStringLiteral("Tools"));
    QAction *autoReply = tools->addAction(QStringLiteral("&Auto Reply..."), this,
                                          Guarded([this](bool) { showAutoReply(); }));
    autoReply->setObjectName(QStringLiteral("actionAutoReply"));
    QAction *sequence = tools->addAction(QStringLiteral("Run &Sequence..."), this,
                                         Guarded([this](bool) { showSequence(); }));
    sequence->setObjectName(QStringLiteral("actionRunSequence"));
    sequence->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
}

void TForm1::showSequence()
{
    if (!m_sequenceDialog)
        m_sequenceDialog =
            new hexframe::SequenceDialog(*m_session, this, [this] { return m_sendList->names(); });
    m_sequenceDialog->show();
    m_sequenceDialog->raise();
    m_sequenceDialog->activateWindow();
}

void TForm1::showFrameDefinition()
{
    if (!m_definitionDialog) {
        m_definitionDialog = new hexframe::DefinitionDialog(
            [this] { return hexframe::DefaultDefinition(frameHeader()); }, this);
        connect(m_definitionDialog, &hexframe::DefinitionDialog::chosen, this,
                Guarded([this](const QString &path, const hexframe::DefinitionPtr &definition) {
                    // What the settings named at start is overtaken by the operator's choice.
                    m_definitionReader->drop();
                    useDefinition(path, definition);
                }));
    }
    m_definitionDialog->showInForce(m_session->definitionFile(), m_session->chosenDefinition());
    m_definitionDialog->open();
    m_definitionDialog->raise();
    m_definitionDialog->activateWindow();
}

void TForm1::showAutoReply()
{
    if (!m_autoReplyDialog)
        m_autoReplyDialog = new hexframe::AutoReplyDialog(m_session->autoReply(), this);
    m_autoReplyDialog->show();
    m_autoReplyDialog->raise();
    m_autoReplyDialog->activateWindow();
}
