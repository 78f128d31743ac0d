#pragma once
// Form1, hexframe's only window.
//
// How data flows:
//   byte fields --Edit0KeyPress/Edit0Change--> SendFrame (frame/) --checksum--> Edit25
//   Send / Timer1 --> WritePort (serial/) --> the line;  the frame as text --> EditSend, log
//   the line --> TMSComm --OnComm--> Comm1Comm --> PortLink (serial/) --> ListBox1 ("Rece Buffer")
//   "Rece Buffer" bytes --FrameScanner (frame/)--> frame marks in ListBox1, FramePanel counts
//   every line ListBox1 takes, with its time --RecordingWriter (record/)--> the session's file
//   "Rece Buffer" bytes --a FrameScanner of its own--> ReplyRules (frame/, Tools > Auto Reply)
//     --> WritePort, a "Send:" line
// The window owns the controls and forwards to the frame and the serial link; the rules live
// in frame/ and serial/ and are tested without a window. The described controls sit in the
// client area (590 x 452) under a menu bar that carries what hexframe adds.

#include "frame/FrameScanner.h"
#include "frame/SendFrame.h"
#include "log/ReplyTimes.h"
#include "record/Line.h"
#include "serial/PortLink.h"

#include <QElapsedTimer>
#include <QWidget>

#include "app/FileJob.h"

#include <array>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QSettings;
class QStatusBar;
class QTimer;

class QProgressBar;

namespace hexframe {
class AutoReply;
class AutoReplyDialog;
class DeviceWatcher;
class ElidedLabel;
class FileJob;
class IMSComm;
class LogView;
class RecordingWriter;
enum class SessionMark : std::uint8_t;
class RepeatTimer;
} // namespace hexframe

class TForm1 : public QWidget, private hexframe::LinkHost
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
    // The frame counts follow the bytes at most this often. Each showing repaints the panel
    // (some 100,000 instructions); at every screen frame that would cost a slow stream of
    // received bytes a quarter more than receiving it.
    static constexpr int FramePanelIntervalMs = 250;
    // File work that takes longer than this shows its progress in the status bar.
    static constexpr int ProgressDelayMs = 200;

    const hexframe::SendFrame::Bytes &SendBuf() const { return m_frame.SendBuf; }

    // The log: a notice through the guard, selecting the last line.
    void AddLog(const QString &text) override;

    hexframe::IMSComm &Comm1() const { return *m_comm; }
    // What COM1..COM4 open: the environment, Port > Devices…, the defaults.
    const hexframe::DeviceMap &devices() const { return *m_devices; }
    hexframe::PortLink &Link() { return *m_link; }
    bool PortOpened() const { return m_link->PortOpened(); }
    std::int32_t BaudRate() const { return m_link->BaudRate(); }

    // Handlers, public so that tests can drive them as the events would.
    void FormShow();
    void Edit0Change(QLineEdit *sender);
    void Edit25Change() {}
    void Edit0Exit(QLineEdit *sender);
    // The key filter; returns the character to let through, nullopt for "not a typed key".
    static std::optional<char16_t> TypedCharacter(const QKeyEvent &event);
    void FormCreate();
    void FormClose();
    void btnOpenClick();
    void btnCloseClick();
    void btnSendClick();
    void Timer1Timer() { btnSendClick(); }
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Comm1Comm() { m_link->onCommEvent(); }
    // 1 + the position of the list entry that cbPort's text names; 0 when it names none.
    int selectedPort() const;

    // The frame check (View menu): received bytes scanned for frames, marks in the log and
    // the counts in FramePanel. On by default, header AA; std::nullopt is "no header".
    bool frameCheck() const { return m_frameCheck; }
    void setFrameCheck(bool on);
    std::optional<std::uint8_t> frameHeader() const { return m_scanner.header(); }
    void setFrameHeader(std::optional<std::uint8_t> header);
    const hexframe::FrameCounts &frameCounts() const { return m_scanner.counts(); }
    // The text FramePanel shows for these counts.
    static QString FramePanelText(const hexframe::FrameCounts &counts);

    // The reply times since Open COM or Clear, and the text ReplyPanel shows for them.
    const hexframe::ReplyTimes &replyTimes() const { return m_replies; }
    static QString ReplyPanelText(const hexframe::ReplyTimes &replies);
    // View options, off by default: each line's time before its text; the newest line kept
    // in view as lines arrive; the log growing with the window from its top edge.
    void setTimestamps(bool on);
    void setFollowNewLines(bool on);
    void setLogFillsWindow(bool on);
    // Port > Line Settings: what Open COM sets besides the baud rate (8N1, no flow control
    // by default); from the next Open COM on.
    void setLineSettings(const hexframe::LineSettings &settings);
    // Port > Devices: the device COM<port> stands for (empty: its default), kept in the
    // settings; $HEXFRAME_COMn still wins.
    void setDevice(int port, const QString &path);
    // Port > Reconnect Automatically (off by default): after a failed write closed the port,
    // the same device is opened again as soon as it is back.
    void setReconnect(bool on);
    bool waitingForDevice() const { return m_waitingFor.has_value(); }
    // Where the Devices dialog lists devices from: "/" but in tests.
    void useDeviceRoot(const std::string &root) { m_deviceRoot = root; }
    const hexframe::LineSettings &lineSettings() const;

    // From now on the run is recorded (every line of the log, each Open COM and Close marked)
    // into a new file in `folder`; recordings beyond `capBytes` in all are removed, oldest
    // first, now. Without it (the default, and in tests), or with an empty folder, nothing is
    // recorded.
    void useRecordingFolder(const QString &folder, std::uint64_t capBytes);
    // The run's recording, while one is being written.
    const hexframe::RecordingWriter *recording() const { return m_recording.get(); }

    // The File menu's work, on a thread of its own with its progress in the status bar.
    // The log as it stands, to .txt or .csv (by the name's extension).
    void saveLogAs(const QString &path);
    // A recording shown in the log; the port is closed first, and Send and Timer stay off
    // until Open COM or Clear.
    void openRecording(const QString &path);
    void exportRecording(const QString &recording, const QString &output);
    bool fileJobRunning() const { return m_job != nullptr; }
    bool showingRecording() const { return m_showingRecording; }

    // Tools > Auto Reply: the rules received frames are answered by, and whether they are.
    hexframe::AutoReply &autoReply() { return *m_autoReply; }
    void showAutoReply();

    // Where the View menu's choices are kept between runs: they are read from it now and
    // written to it as they change. Without it (the default, and in tests) nothing is kept.
    void useSettings(QSettings *settings);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void createControls();
    void setTabOrder();
    bool Edit0KeyPress(QLineEdit *field, QKeyEvent *event);
    QLineEdit *byteField(QObject *object) const;
    void connectHandlers();
    void createMenus();
    void showPortStatus();
    void clearLog();
    void resetFrameCheck();
    void showFrameCounts();
    void resetReplyTimes();
    void showReplyTimes();
    void layOutLog();
    void showModemLines();
    void startRecording();
    void endRecording();
    // Records where a session began or ended (Open COM, Close, a port lost).
    void markSession(hexframe::SessionMark mark);
    void recordingFailed(const QString &message);
    // Runs `work` as the File menu's job; `done` runs on the window's thread when it has
    // ended well. A job that `loads` into the log is cancelled by whatever makes its result
    // stale (Clear, Open COM) or by the window closing; any other is finished first.
    void startJob(const QString &what, std::function<void(hexframe::FileJob::Progress &)> work,
                  bool loads, std::function<void()> done);
    void endJob();
    void cancelLoad();
    void showJobProgress();
    void leaveRecordingView();
    void chooseHeaderByte();
    void chooseLineSettings();
    void chooseDevices();
    void startWaiting();
    void stopWaiting();
    void tryReconnect();
    // While answering: the replies the rules give to the frames in a received line, each
    // written and logged as a send, until the port is no longer open.
    void answerFrames(const std::uint8_t *bytes, std::size_t n);
    void sendReply(const hexframe::SendFrame::Bytes &reply);
    // A frame sent, in the log (selected) and the recording.
    void logSend(hexframe::Micros time, const hexframe::SendFrame::Bytes &frame);
    // The table of the frames that end in a "Rece Buffer" row (Enter or a double click on it).
    void showFramesOf(qint64 row);

    // LinkHost
    void appendReceived(hexframe::Micros time, const std::uint8_t *bytes, std::size_t n) override;
    bool dtrChecked() const override;
    bool rtsChecked() const override;
    void unhandledError(const QString &message) override;
    void portStateChanged(const hexframe::PortState &state) override;

    // The controls. Tests and benchmarks find them as they would in any Qt window: by their
    // objectName, which is the member's name (the byte fields are Edit0..Edit25, the status
    // panels StatusPanel0..StatusPanel2).
    QComboBox *cbBaud = nullptr;
    QComboBox *cbPort = nullptr;
    QCheckBox *cbDTR = nullptr;
    QCheckBox *cbRTS = nullptr;
    QPushButton *btnOpen = nullptr;
    QPushButton *btnClose = nullptr;
    QPushButton *btnSend = nullptr;
    QLabel *Label30 = nullptr;
    QLineEdit *Edit26 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    std::array<QLabel *, hexframe::FrameLength> ByteLabels{};   // "01".."26" (Label3..Label28)
    std::array<QLineEdit *, hexframe::FrameLength> ByteEdits{}; // Edit0..Edit25
    QLabel *Label2 = nullptr;
    QLineEdit *EditSend = nullptr;
    QLabel *Label1 = nullptr;
    hexframe::LogView *ListBox1 = nullptr;
    QLabel *Label29 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    std::array<QLabel *, 3> StatusPanels{};
    hexframe::RepeatTimer *Timer1 = nullptr;

    QMenuBar *m_menuBar = nullptr;
    QWidget *m_client = nullptr; // the described window's client area, under the menu bar
    QLabel *FramePanel = nullptr;
    QAction *m_frameCheckAction = nullptr;
    QAction *m_noHeaderAction = nullptr;
    QAction *m_headerByteAction = nullptr;
    QTimer *m_framePanelTimer = nullptr; // the counts are shown at most every 250 ms
    qsizetype m_framePanelFits = 0;      // the longest text the panel was sized for
    hexframe::ElidedLabel *ReplyPanel = nullptr;
    std::array<QLabel *, 4> ModemPanels{}; // ModemCTS, ModemDSR, ModemDCD, ModemRI
    QTimer *m_replyPanelTimer = nullptr;   // the reply times are shown at most every 250 ms
    hexframe::ReplyTimes m_replies;
    QAction *m_timestampsAction = nullptr;
    QAction *m_followAction = nullptr;
    QAction *m_logFillsAction = nullptr;
    bool m_logFills = false;
    std::string m_deviceRoot = "/";
    QAction *m_reconnectAction = nullptr;
    int m_openedPort = 0; // the COMn of the last Open COM that worked, until Close
    struct Waiting
    {
        int port;
        std::int32_t baud;
        std::string path;
        hexframe::DeviceWatcher *watcher;
    };
    std::optional<Waiting> m_waitingFor; // a device gone, awaited
    bool m_reconnecting = false;
    hexframe::ElidedLabel *RecordPanel = nullptr; // why nothing is recorded, when it is not
    hexframe::ElidedLabel *JobPanel = nullptr;    // what the File menu's last job did
    QProgressBar *m_progress = nullptr;
    QTimer *m_progressTimer = nullptr;
    QList<QAction *> m_fileActions; // off while a job runs
    std::string m_recordingFolder;
    std::shared_ptr<hexframe::RecordingWriter> m_recording;
    int m_markedOpen = 0;        // the port whose Open COM is the last session mark recorded
    bool m_recordingOff = false; // a recording failed: the program goes on without
    std::thread m_prune;
    std::unique_ptr<hexframe::FileJob> m_job;
    QString m_jobWhat;
    bool m_jobLoads = false;
    std::uint64_t m_jobNumber = 0; // the latest job started
    QElapsedTimer m_jobClock;
    bool m_showingRecording = false;
    std::vector<std::future<void>> m_closingRecordings; // writers finishing their files
    hexframe::FrameScanner m_scanner;
    bool m_frameCheck = true;
    QSettings *m_settings = nullptr;
    std::unique_ptr<hexframe::AutoReply> m_autoReply;
    hexframe::AutoReplyDialog *m_autoReplyDialog = nullptr; // made when first asked for
    // Finds the frames to answer, with the frame check's header but apart from it: the check
    // may be off, and answering starts afresh when rules are loaded.
    hexframe::FrameScanner m_answerScanner;
    // The header the scanner had from each row on, so a row's frames can be found again.
    std::vector<std::pair<qint64, std::optional<std::uint8_t>>> m_headerFrom;

    hexframe::SendFrame m_frame;
    // COM1..COM4 to devices, for the control, the status bar and Port > Devices…
    std::shared_ptr<hexframe::DeviceMap> m_devices = std::make_shared<hexframe::DeviceMap>();
    std::unique_ptr<hexframe::IMSComm> m_comm;
    std::unique_ptr<hexframe::PortLink> m_link;
    bool m_shown = false;
    bool m_closing = false;
    // The exit check gives the focus back itself: that focus change is no one's exit.
    bool m_exitCheckMovingFocus = false;
    // Bumped each time an exit check gives the focus back: checks queued before it are for
    // fields the operator could not have left, had the check run at once.
    std::uint64_t m_exitCheckRound = 0;
};
