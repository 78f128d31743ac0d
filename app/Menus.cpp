// The menu bar and what its choices do: File (save, open and export: Files.cpp), Port
// (devices, reconnect, line settings), View (the frame check, its header, the log's options)
// and Tools (Auto Reply). Each choice is kept in the settings as it is made.
#include "app/Main.h"

#include "app/AutoReplyDialog.h"
#include "app/DefaultHandler.h"
#include "app/DevicesDialog.h"
#include "app/FileJobs.h"
#include "app/LineSettingsDialog.h"
#include "app/LogView.h"
#include "app/StatusPanels.h"
#include "frame/HexByteText.h"
#include "serial/LineSettingsText.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include <stdexcept>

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

QString HexText(std::uint8_t b)
{
    using hexframe::HexSpacing;
    QString text(qsizetype(hexframe::HexBytesLength(1, HexSpacing::None)), Qt::Uninitialized);
    hexframe::WriteHexBytes(std::span(&b, 1), HexSpacing::None, text.data());
    return text;
}

std::u16string_view View(const QString &text)
{
    return {reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())};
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
    view->addSeparator();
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
        option("&Log Fills Window", "actionLogFillsWindow", &TForm1::setLogFillsWindow);

    QMenu *tools = m_menuBar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->setAccessibleName(QStringLiteral("Tools"));
    QAction *autoReply = tools->addAction(QStringLiteral("&Auto Reply..."), this,
                                          Guarded([this](bool) { showAutoReply(); }));
    autoReply->setObjectName(QStringLiteral("actionAutoReply"));
}

void TForm1::showAutoReply()
{
    if (!m_autoReplyDialog)
        m_autoReplyDialog = new hexframe::AutoReplyDialog(m_session->autoReply(), this);
    m_autoReplyDialog->show();
    m_autoReplyDialog->raise();
    m_autoReplyDialog->activateWindow();
}

// ---- View ------------------------------------------------------------------------------------

void TForm1::setFrameCheck(bool on)
{
    m_settings.write(hexframe::settings::FrameCheck, on);
    m_frameCheckAction->setChecked(on);
    m_status->setFrameCountsShown(on);
    ListBox1->setFrameMarksShown(on);
    m_session->setFrameCheck(on);
}

void TForm1::setFrameHeader(std::optional<std::uint8_t> header)
{
    m_settings.write(hexframe::settings::FrameHeader,
                     header ? HexText(*header) : QStringLiteral("none"));
    m_session->setFrameHeader(header);
    showFrameHeader();
}

void TForm1::showFrameHeader()
{
    const std::optional<std::uint8_t> header = frameHeader();
    m_noHeaderAction->setChecked(!header);
    m_headerByteAction->setChecked(bool(header));
    m_headerByteAction->setText(header ? QStringLiteral("&Header Byte: %1...").arg(HexText(*header))
                                       : QStringLiteral("&Header Byte..."));
}

void TForm1::chooseHeaderByte()
{
    const std::uint8_t current = frameHeader().value_or(hexframe::FrameScanner::DefaultHeader);
    bool accepted = false;
    const QString text =
        QInputDialog::getText(this, QStringLiteral("Frame Header"),
                              QStringLiteral("The byte every frame starts with (two hex digits):"),
                              QLineEdit::Normal, HexText(current), &accepted);
    if (!accepted) {
        showFrameHeader(); // the menu's check marks back as they were
        return;
    }
    const auto byte = hexframe::ParseHexByte(View(text.trimmed()));
    if (!byte) {
        showFrameHeader();
        throw std::invalid_argument("'" + text.toStdString() + "' is not a hex byte");
    }
    setFrameHeader(*byte);
}

void TForm1::setTimestamps(bool on)
{
    m_settings.write(hexframe::settings::Timestamps, on);
    m_timestampsAction->setChecked(on);
    ListBox1->setTimestampsShown(on);
}

void TForm1::setFollowNewLines(bool on)
{
    m_settings.write(hexframe::settings::FollowNewLines, on);
    m_followAction->setChecked(on);
    ListBox1->setFollowNewLines(on);
}

void TForm1::setLogFillsWindow(bool on)
{
    m_settings.write(hexframe::settings::LogFillsWindow, on);
    m_logFillsAction->setChecked(on);
    m_logFills = on;
    layOutLog();
}

// ---- Port ------------------------------------------------------------------------------------

void TForm1::setReconnect(bool on)
{
    m_settings.write(hexframe::settings::Reconnect, on);
    m_reconnectAction->setChecked(on);
    m_session->setReconnect(on);
}

void TForm1::setDevice(int port, const QString &path)
{
    if (path.isEmpty())
        m_settings.remove(hexframe::settings::Device(port));
    else
        m_settings.write(hexframe::settings::Device(port), path);
    m_session->devices().choose(port, path.toStdString());
    showPortStatus();
}

void TForm1::chooseDevices()
{
    hexframe::DevicesDialog dialog(m_deviceRoot, m_session->devices(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto choices = dialog.choices();
    for (int port = 1; port <= hexframe::DevicesDialog::Ports; ++port)
        setDevice(port, choices[std::size_t(port - 1)]);
}

void TForm1::setLineSettings(const hexframe::LineSettings &line)
{
    m_settings.write(hexframe::settings::Parity, hexframe::ParityName(line.parity));
    m_settings.write(hexframe::settings::DataBits, line.dataBits);
    m_settings.write(hexframe::settings::StopBits, hexframe::StopBitsNumber(line.stopTenths));
    m_settings.write(hexframe::settings::FlowControl, hexframe::FlowName(line.handshaking));
    m_session->setLineSettings(line);
}

void TForm1::chooseLineSettings()
{
    hexframe::LineSettingsDialog dialog(lineSettings(), this);
    if (dialog.exec() == QDialog::Accepted)
        setLineSettings(dialog.settings());
}
