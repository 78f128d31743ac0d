#include "app/Main.h"

#include "app/HexText.h"

#include "app/AutoReplyDialog.h"
#include "app/CaretBlink.h"
#include "app/DefaultHandler.h"
#include "app/DefinitionDialog.h"
#include "app/DefinitionFiles.h"
#include "app/FileJobs.h"
#include "app/FrameEditor.h"
#include "app/LogPane.h"
#include "app/LogView.h"
#include "app/PlotDock.h"
#include "app/PortControls.h"
#include "app/RepeatControls.h"
#include "app/SendListDock.h"
#include "app/SequenceDialog.h"
#include "app/StatusPanels.h"
#include "app/WindowMenus.h"
#include "frame/Framing.h"
#include "frame/HexByteText.h"
#include "frame/IntegerText.h"
#include "serial/PortComm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>

#include <chrono>
#include <thread>

using hexframe::View;

using hexframe::DefaultHandler;
using hexframe::Guarded;

// ---- composition ---------------------------------------------------------------------------

TForm1::TForm1(std::unique_ptr<hexframe::IMSComm> comm, QWidget *parent)
    : QWidget(parent), m_comm(comm ? std::move(comm) : std::make_unique<hexframe::PortComm>())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    QFont face;
    face.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    face.setPixelSize(13);
    face.setWeight(QFont::Normal);
    setFont(face);

    createControls();
    // The session's lines go straight into the log pane's ListBox1, which goes after the
    // session (a child, deleted after the members).
    m_session = std::make_unique<hexframe::TrafficSession>(*m_comm, *m_log->ListBox1());
    m_repeat->sendBy(*m_session,
                     hexframe::Guarded([this](std::span<const std::uint8_t>) { Timer1Timer(); }));
    // A notice the log could not take: it is emptied, and the rest of the window with it.
    connect(m_log->ListBox1(), &hexframe::LogView::lineRefused, this, [this] { clearLog(); });
    m_status =
        new hexframe::StatusPanels(m_client, {0, 433, ClientWidth, StatusHeight}, *m_session);
    m_jobs = new hexframe::FileJobs(*m_status, this);
    m_definitionReader = new hexframe::DefinitionReader(this);
    m_definitionReader->setObjectName(QStringLiteral("startDefinitionReader"));
    createMenus();
    m_log->attach(*m_session, *m_menus, m_settings);
    // The send list's dock: hidden until View > Send List, then beside the client area.
    m_sendList =
        new hexframe::SendListDock(*m_session,
                                   {[this](std::span<const std::uint8_t> frame) { sendRow(frame); },
                                    [this] { return m_editor->frameBytes(); }},
                                   this);
    m_sendList->attach(m_menus->menuBar(), m_client, QSize(ClientWidth, ClientHeight),
                       {m_status->StatusBar1(), m_log->ListBox1()});
    // The plot's dock: hidden until View > Plot, then along the bottom.
    m_plot = new hexframe::PlotDock(*m_session, this);
    m_plot->attach(m_sendList);
    setTabOrder();
    m_log->ListBox1()->setFrameMarksShown(m_session->frameCheck());
    m_status->showFrameCounts();
    resize(ClientWidth, m_menus->menuBar()->sizeHint().height() + ClientHeight);
    connectSession();
    connectHandlers();
    new hexframe::CaretBlink(this);
    DefaultHandler::run([this] { FormCreate(); });
    showPortStatus();
}

TForm1::~TForm1()
{
    // The dialogs go before the rules they show and the session a sequence runs on.
    delete m_autoReplyDialog;
    delete m_sequenceDialog;
    // Everything logged reaches its file before the window goes: a save or export the
    // operator asked for, then the session's recording. A recording being opened is dropped.
    delete m_jobs;
    // The plot takes the session's frames until it goes.
    delete m_plot;
    m_plot = nullptr;
    m_session.reset();
}

void TForm1::connectHandlers()
{
    connect(m_port->btnOpen(), &QPushButton::clicked, this,
            Guarded([this](bool) { btnOpenClick(); }));
    connect(m_port->btnClose(), &QPushButton::clicked, this,
            Guarded([this](bool) { btnCloseClick(); }));
    connect(btnSend, &QPushButton::clicked, this, Guarded([this](bool) { btnSendClick(); }));
    connect(m_repeat->Button1(), &QPushButton::clicked, this,
            Guarded([this](bool) { Button1Click(); }));
    connect(m_repeat->Button2(), &QPushButton::clicked, this,
            Guarded([this](bool) { Button2Click(); }));
    connect(Button3, &QPushButton::clicked, this, Guarded([this](bool) { Button3Click(); }));
    connect(m_port, &hexframe::PortControls::portChanged, this, [this] { showPortStatus(); });
    connect(m_session.get(), &hexframe::TrafficSession::modemLinesChanged, this,
            [this] { showModemLines(); });
}

void TForm1::connectSession()
{
    using hexframe::TrafficSession;
    TrafficSession *session = m_session.get();
    // Open COM and every reopen set DTR and RTS as the boxes are checked then.
    const auto wantLines = [this] { m_session->setWantedLines(m_port->dtr(), m_port->rts()); };
    connect(m_port, &hexframe::PortControls::linesChanged, this, wantLines);
    wantLines();
    connect(session, &TrafficSession::portChanged, this,
            [this](const hexframe::PortState &state) { portChanged(state); });
    connect(session, &TrafficSession::awaitingChanged, this, [this] { showPortStatus(); });
    connect(session, &TrafficSession::reconnected, this, [this] {
        btnSend->setEnabled(true);
        m_repeat->portBack();
        showPortStatus();
    });
    connect(session, &TrafficSession::framesCounted, m_status,
            &hexframe::StatusPanels::framesCounted);
    connect(session, &TrafficSession::frameCheckReset, m_status,
            &hexframe::StatusPanels::showFrameCounts);
    connect(session, &TrafficSession::replyTimed, m_status, &hexframe::StatusPanels::replyTimed);
    connect(session, &TrafficSession::replyTimesReset, m_status,
            &hexframe::StatusPanels::showReplyTimes);
    connect(session, &TrafficSession::recordingFailed, this, [this](const QString &message) {
        m_status->showRecordingStopped(message);
        // The log holds what it takes from here on in memory, as it did before the file.
        AddLog(QStringLiteral("<Error> Recording stopped: ") + message +
               QStringLiteral(" (the log keeps its lines in memory from here on)"));
    });
    connect(session, &TrafficSession::errorRaised, this, &DefaultHandler::showException);
    connect(session, &TrafficSession::definitionChanged, this, [this] { showDefinition(); });
    connect(m_definitionReader, &hexframe::DefinitionReader::definitionRead, this,
            Guarded([this](const QString &path, const hexframe::DefinitionPtr &definition) {
                useDefinition(path, definition);
            }));
    connect(m_definitionReader, &hexframe::DefinitionReader::refused, this,
            [](const QString &, const QString &problem) {
                DefaultHandler::showException(
                    QStringLiteral("The frame definition chosen last was not read: ") + problem +
                    QStringLiteral("\nThe frame check looks for the default frame."));
            });
    connect(&session->autoReply(), &hexframe::AutoReply::loadStarted, this,
            [this](const QString &path) { m_settings.write(hexframe::settings::RulesFile, path); });
    using hexframe::SendListDock;
    connect(m_sendList, &SendListDock::shownChanged, this, [this](bool shown) {
        m_menus->showSendList(shown);
        m_settings.write(hexframe::settings::SendListShown, shown);
    });
    connect(m_sendList, &SendListDock::placeChanged, this, [this](SendListDock::Place place) {
        m_settings.write(hexframe::settings::SendListPlace, SendListDock::PlaceName(place));
    });
    connect(m_sendList, &SendListDock::fileChanged, this, [this](const QString &path) {
        m_settings.write(hexframe::settings::SendListFile, path);
    });
    connect(m_plot, &hexframe::PlotDock::shownChanged, this, [this](bool shown) {
        m_menus->showPlot(shown);
        m_settings.write(hexframe::settings::PlotShown, shown);
    });
    connect(m_plot, &hexframe::PlotDock::untickedChanged, this, [this](const QStringList &names) {
        m_settings.write(hexframe::settings::PlotUnticked, names);
    });
    connect(m_sendList, &SendListDock::refusedAtStart, this, [](const QString &problem) {
        DefaultHandler::showException(QStringLiteral("The send list was not read: ") + problem +
                                      QStringLiteral("\nThe list is empty."));
    });
}

void TForm1::useRecordingFolder(const QString &folder, std::uint64_t capBytes)
{
    m_session->recordInto(folder.toStdString(), capBytes);
}

// ---- the log -------------------------------------------------------------------------------

void TForm1::AddLog(const QString &text)
{
    m_log->notice(text);
}

void TForm1::clearLog()
{
    // A recording still being opened would bring back what the operator just cleared.
    m_jobs->cancelLoad();
    m_log->clear();
    m_plotFromRow = 0;
}

// ---- the window's life ---------------------------------------------------------------------

void TForm1::FormCreate()
{
    m_port->chooseDefaults();
    m_session->configure();
}

void TForm1::FormShow()
{
    m_editor->resetFrame();
}

void TForm1::FormClose()
{
    m_session->close();
    m_session->endRecording();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(available.center());
        move(frame.topLeft());
    }
    m_port->cbPort()->setFocus(Qt::OtherFocusReason);
    DefaultHandler::run([this] { FormShow(); });
}

bool TForm1::event(QEvent *event)
{
    // A menu item's status tip, in the status bar while the pointer is on it.
    if (event->type() == QEvent::StatusTip) {
        m_status->StatusBar1()->showMessage(static_cast<QStatusTipEvent *>(event)->tip());
        return true;
    }
    return QWidget::event(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    m_editor->windowClosing();
    m_repeat->halt();                       // nothing is sent once the window is going
    m_session->autoReply().windowClosing(); // nor are rules loaded
    m_definitionReader->drop();             // nor a definition
    m_sendList->windowClosing();            // nor a send list row, nor its file
    if (m_autoReplyDialog)
        m_autoReplyDialog->close();
    if (m_definitionDialog)
        m_definitionDialog->close();
    if (m_sequenceDialog) {
        m_sequenceDialog->stop(); // its end is in the recording before the port closes
        m_sequenceDialog->close();
    }
    DefaultHandler::run([this] { FormClose(); });
    QWidget::closeEvent(event);
}

// ---- the port ------------------------------------------------------------------------------

void TForm1::btnOpenClick()
{
    hexframe::LineSettings line = m_session->lineSettings();
    line.baud = hexframe::StrToInt(View(m_port->baudText()));
    const int port = m_port->selectedPort();
    if (port != 0) {
        // The plot starts afresh with the port.
        m_plotFromRow = std::size_t(m_log->ListBox1()->count());
        m_plot->restart(hexframe::Now());
    }
    const bool opened = m_session->open(port, line);
    if (port != 0) {
        // The log stops showing a recording.
        m_jobs->cancelLoad();
    }
    btnSend->setEnabled(opened);
    m_repeat->setStartable(btnSend->isEnabled());
}

void TForm1::btnCloseClick()
{
    m_repeat->halt();
    m_session->close();
    m_repeat->disable();
}

void TForm1::portChanged(const hexframe::PortState &state)
{
    using Change = hexframe::PortState::Change;
    if (m_session->reconnecting()) {
        // An attempt to reopen a device that went away: a failure leaves everything as the
        // failed write left it, and the status still says what is awaited.
        showModemLines();
        return;
    }
    // A port closed by Close, or before a reopen, takes Send with it; one that Open COM could
    // not open leaves nothing to send on, even when the attempt ended in an error box. A
    // failed write or reset leaves the buttons as they are.
    if (state.change == Change::Closed || state.change == Change::OpenFailed ||
        state.change == Change::Connecting)
        btnSend->setEnabled(false);
    if (state.change == Change::OpenFailed || state.change == Change::Connecting)
        m_repeat->setStartable(false);
    // A port on another machine opens after Open COM has returned: Send comes with it, as it
    // does with a port that opens at once.
    if (state.change == Change::Opened) {
        btnSend->setEnabled(true);
        m_repeat->setStartable(true);
    }
    showPortStatus();
    showModemLines();
}

void TForm1::showPortStatus()
{
    m_status->showPort(m_port->selectedPort());
}

void TForm1::showModemLines()
{
    const bool open = m_session->PortOpened();
    m_status->showModemLines(open, open ? m_comm->modemLines() : std::nullopt);
}

// ---- sending -------------------------------------------------------------------------------

void TForm1::btnSendClick()
{
    m_status->showBaudRate(m_session->BaudRate());
    const hexframe::SendFrame::Bytes &frame = m_editor->frame();
    m_session->send(frame);
    m_editor->showSent(frame);
}

void TForm1::sendRow(std::span<const std::uint8_t> frame)
{
    m_status->showBaudRate(m_session->BaudRate());
    // A row is a frame of the definition in force: a framed one goes out encoded, as the
    // command line's and a sequence's sends do, and is logged as it went.
    m_session->send(hexframe::EncodeFrame(m_session->definition()->framing, frame));
}

void TForm1::Button1Click()
{
    m_repeat->Button1Click([this] { clearLog(); });
}

void TForm1::Button2Click()
{
    m_repeat->Button2Click();
}

void TForm1::Button3Click()
{
    clearLog();
}
