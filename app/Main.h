#pragma once
// Form1, hexframe's only window: the described controls, their handlers, and the parts they
// are composed of. What the window shows happens in a TrafficSession (session/), which
// hexframe-cli runs as well.
//
// How data flows:
//   byte fields --Edit0KeyPress/Edit0Change (FrameEditor)--> SendFrame (frame/)
//     --checksum--> Edit25
//   Send / Timer1 --btnSendClick--> TrafficSession::send --> PortLink::WritePort (serial/)
//     --> the control --> the line;  the frame as text --> EditSend; a "Send:" line --> the log
//   the line --> the control (TMSComm) --OnComm--> PortLink (serial/: the settle wait, line
//     events) --> TrafficSession::appendReceived: the frame check's mark (FrameScanner,
//     frame/), the line --> RecordingWriter (record/), then with its place in the file -->
//     ListBox1 (LogView, the session's SessionLog) --> its TrafficLog (log/), the reply
//     times, then the answers of Tools > Auto Reply, each written and logged as a send
//   the session's signals --> StatusPanels (the status bar), the buttons, the log's notices
// The rules live in frame/, serial/ and session/ and are tested with the fake control and no
// window (tst_session, tst_link, tst_frame...); the window's tests drive it as the operator
// would. The described controls sit in the client area (590 x 452) under a menu bar that
// carries what hexframe adds.
//
// Where the window's parts are: Controls.cpp (the controls and their layout), PortControls.h
// (the port's controls), RepeatControls.h (Timer, Stop and Timer1), FrameEditor.h (the byte
// fields, their key filter and exit check, the frame they compose), LogPane.h (ListBox1, the
// log's notices, Clear, the View menu's log options, the frame table), StatusPanels.h,
// WindowMenus.h (the menu bar), Menus.cpp, ViewOptions.cpp and PortChoices.cpp (what its
// items do), DefinitionDialog.h and
// DefinitionFiles.h (View > Frame Definition: the dialog, the examples, reading a file),
// Settings.h (what is kept between runs), FileJobs.h and Files.cpp (save, open and export).

#include "frame/SendFrame.h"
#include "record/Line.h"
#include "serial/IMSComm.h"
#include "session/TrafficSession.h"

#include <QWidget>

#include "session/Settings.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace hexframe {
class AutoReplyDialog;
class SequenceDialog;
class DefinitionDialog;
class DefinitionReader;
class FileJobs;
class FrameEditor;
class LogPane;
class RepeatControls;
class PlotDock;
class PortControls;
class SendListDock;
class StatusPanels;
class WindowMenus;
} // namespace hexframe

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // The serial control defaults to the real one (TMSComm); tests pass a fake.
    explicit TForm1(std::unique_ptr<hexframe::IMSComm> comm = nullptr, QWidget *parent = nullptr);
    ~TForm1() override;

    static constexpr int ClientWidth = 590;
    static constexpr int ClientHeight = 452;
    static constexpr int LogHeight = 257;
    static constexpr int LogTop = 176; // where the log starts in the client area
    static constexpr int StatusHeight = 19;

    // The log: a notice through the guard, selecting the last line.
    void AddLog(const QString &text);

    // The engine behind what the window shows, read only: the one view of it that tests and
    // benchmarks have, for what nothing on screen shows. Nothing writes through it.
    const hexframe::TrafficSession &session() const { return *m_session; }

    // Where the Devices dialog lists devices from: "/" but in tests.
    void useDeviceRoot(const std::string &root) { m_deviceRoot = root; }

    // From now on the run is recorded (every line of the log, each Open COM and Close marked)
    // into a new file in `folder`; recordings beyond `capBytes` in all are removed, oldest
    // first, now. Without it (the default, and in tests), or with an empty folder, nothing is
    // recorded.
    void useRecordingFolder(const QString &folder, std::uint64_t capBytes);

    // The File menu's work, on a thread of its own with its progress in the status bar.
    // The log as it stands, to .txt or .csv (by the name's extension).
    void saveLogAs(const QString &path);
    // A recording shown in the log; the port is closed first, and Send and Timer stay off
    // until Open COM or Clear.
    void openRecording(const QString &path);
    void exportRecording(const QString &recording, const QString &output);

    // File > Export Plot...: the chart as PNG or SVG, or the plotted fields as CSV (a file
    // job: the log's lines from where the plot starts, with a row for each frame).
    void exportPlot(const QString &path);

    // Where the View menu's choices are kept between runs: they are read from it now and
    // written to it as they change. Without it (the default, and in tests) nothing is kept.
    void useSettings(QSettings *settings);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The described handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void btnOpenClick();
    void btnCloseClick();
    void btnSendClick();
    void Timer1Timer() { btnSendClick(); }
    // A send list row's frame, sent as Send sends the byte fields' frame.
    void sendRow(std::span<const std::uint8_t> frame);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Comm1Comm() { m_session->onCommEvent(); }

    // Controls.cpp
    void createControls();
    void setTabOrder();
    // Main.cpp
    void connectHandlers();
    void connectSession();
    void portChanged(const hexframe::PortState &state);
    void showPortStatus();
    void showModemLines();
    // Clear's work: a recording still being opened dropped, the log emptied, the plot's rows
    // from the start.
    void clearLog();
    // Menus.cpp: what the menus' items do (the log's options are the log pane's).
    void createMenus();
    // The frame check (View menu): received bytes scanned for frames, marks in the log and
    // the counts in FramePanel. On by default, header AA; std::nullopt is "no header".
    void setFrameCheck(bool on);
    void setFrameHeader(std::optional<std::uint8_t> header);
    // View > Frame Definition…: the frames the check looks for (the file of the definition in
    // force is kept in the settings; none: the default frame, with the header above).
    void showFrameDefinition();
    // Port > Line Settings: what Open COM sets besides the baud rate (8N1, no flow control
    // by default); from the next Open COM on.
    void setLineSettings(const hexframe::LineSettings &settings);
    // Port > Devices: the device COM<port> stands for (empty: its default), kept in the
    // settings; $HEXFRAME_COMn still wins.
    void setDevice(int port, const QString &path);
    // Port > Reconnect Automatically (off by default): after a failed write closed the port,
    // the same device is opened again as soon as it is back.
    void setReconnect(bool on);
    // Tools > Auto Reply: the rules received frames are answered by, and whether they are.
    void showAutoReply();
    void showSequence(); // Tools > Run Sequence...
    void showFrameHeader();
    void chooseHeaderByte();
    // ViewOptions.cpp: the definition read from `path` (empty, and null: the default frame)
    // in force and kept; what the window shows of it.
    void useDefinition(const QString &path, const hexframe::DefinitionPtr &definition);
    void showDefinition();
    // The definition the settings name, read at start (empty: the default frame).
    void readDefinitionAtStart(const QString &path);
    void chooseLineSettings();
    void chooseDevices();

    // The controls. Tests and benchmarks find them as they would in any Qt window: by their
    // objectName, which is the member's name (the byte fields are Edit0..Edit25, the status
    // panels StatusPanel0..StatusPanel2).
    // cbBaud, cbPort, cbDTR, cbRTS, btnOpen, btnClose and what they choose.
    hexframe::PortControls *m_port = nullptr;
    QPushButton *btnSend = nullptr;
    // Label30, Edit26, Button1, Button2 and Timer1, the repeat that ticks on it.
    hexframe::RepeatControls *m_repeat = nullptr;
    QPushButton *Button3 = nullptr;
    // The byte fields Edit0..Edit25, their labels, the frame they compose, and EditSend.
    hexframe::FrameEditor *m_editor = nullptr;
    QLabel *Label1 = nullptr;
    // ListBox1, the log's notices and the View menu's log options.
    hexframe::LogPane *m_log = nullptr;
    QLabel *Label29 = nullptr;

    // The menu bar, its items and their check marks.
    hexframe::WindowMenus *m_menus = nullptr;
    QWidget *m_client = nullptr; // the described window's client area, under the menu bar
    hexframe::StatusPanels *m_status = nullptr; // StatusBar1 and its panels
    hexframe::FileJobs *m_jobs = nullptr;
    hexframe::AutoReplyDialog *m_autoReplyDialog = nullptr;   // made when first asked for
    hexframe::SequenceDialog *m_sequenceDialog = nullptr;     // the same
    hexframe::DefinitionDialog *m_definitionDialog = nullptr; // the same
    hexframe::SendListDock *m_sendList = nullptr;
    hexframe::PlotDock *m_plot = nullptr;
    // The log's row the plot starts at: the first after Open COM, or a recording's first.
    std::size_t m_plotFromRow = 0;
    // Reads the definition the settings name at start; a choice made meanwhile drops it.
    hexframe::DefinitionReader *m_definitionReader = nullptr;
    std::string m_deviceRoot = "/";
    hexframe::Settings m_settings;

    std::unique_ptr<hexframe::IMSComm> m_comm;
    std::unique_ptr<hexframe::TrafficSession> m_session;
    bool m_shown = false;
};
