#pragma once
// A traffic session: one port's traffic as hexframe sees it, the same for the window and for
// hexframe-cli. It owns the serial link, makes the log's lines (notices, "Send:" lines,
// "Rece Buffer" lines with their frame marks), checks the frames received (by the frame
// definition in force, noting the one each row of the log was scanned with), times the
// replies, answers by the rules of Tools > Auto Reply, records the run (and the definitions it
// was checked with) and waits for a device that went away to come back. Whoever
// shows it gives it a SessionLog for the lines and follows its signals for the rest; it
// knows nothing of widgets.
//
// A received byte goes: the control (IMSComm) --OnComm--> PortLink (the settle wait or a
// stream's lines) --> appendReceived here: the frame check's mark, the line into the
// recording and then into the SessionLog with its place in the recording's file, the reply
// times, then the answers, each written, recorded and logged as a send.
//
// Everything happens on the thread the session was made on; a recording's failure, reported
// from the writer's thread, reaches it through the event loop.

#include "frame/FrameScanner.h"
#include "frame/SendFrame.h"
#include "log/ReplyCheck.h"
#include "log/ReplyTimes.h"
#include "log/TrafficLog.h"
#include "record/Line.h"
#include "serial/DeviceMap.h"
#include "serial/PortLink.h"
#include "session/AutoReply.h"
#include "session/SessionLog.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QTimer;

namespace hexframe {

class DeviceWatcher;
class RecordingWriter;

class TrafficSession : public QObject, private LinkHost
{
    Q_OBJECT
public:
    // `comm` and `log` outlive the session. The session configures nothing yet: see configure().
    TrafficSession(IMSComm &comm, SessionLog &log, QObject *parent = nullptr);
    ~TrafficSession() override; // a recording still being finished is waited for

    // ---- the port ----
    // COM1..COM4 to devices: the environment, the operator's choice, the defaults. Handed to
    // the control, and read for the status bar, the recording's marks and the reconnect.
    DeviceMap &devices() { return *m_devices; }
    const DeviceMap &devices() const { return *m_devices; }
    void useDevices(std::shared_ptr<DeviceMap> devices);

    // The control's configuration at start; the port stays closed.
    void configure() { m_link.configure(); }
    // What Open COM sets DTR and RTS to, this time and at each reopen.
    void setWantedLines(bool dtr, bool rts)
    {
        m_dtr = dtr;
        m_rts = rts;
    }
    // Open COM: a new session, its frame counts, reply times and answers from nothing. Port 0
    // (no such port) opens nothing and changes nothing. An error of the settings escapes; one
    // of the port itself is the port's state (false). `line` is the whole line: its baud rate,
    // parity, data bits, stop bits and handshaking.
    bool open(int port, const LineSettings &line);
    // Close, and what the window's closing does: nothing is awaited any more.
    void close();
    // Send: nothing unsent is purged first unless `purge`; the frame is logged as a send
    // (whether or not it could be written) and its reply is timed.
    void send(std::span<const std::uint8_t> frame, bool purge = true);
    // What the control's OnComm does (the link takes the control's events itself).
    void onCommEvent() { m_link.onCommEvent(); }
    // A chunk still settling is read and shown now.
    void completePendingRead() { m_link.completePendingRead(); }
    // Stands in for a device from now on: received bytes read at once, and every frame
    // answered by `rules` (from the file `path`) as soon as the read that completes it has
    // returned. Line events are handled as ever: a framing error resets the port, a full
    // transmit buffer is purged.
    void respondBy(ReplyRules rules, const QString &path);
    // Received bytes shown as each read brings them, without the settle wait (a script that
    // reacts to frames: respondBy does the same).
    void setReadAtOnce(bool on) { m_link.setReadAtOnce(on); }
    // A notice in the log.
    void notice(const QString &text);
    // A mark in the recording (a test sequence's start, verdicts and end), not a line of the
    // log; nothing without a recording.
    void markRecording(const QString &text);
    // DTR or RTS of the open port, now (a script's step; Open COM sets the wanted ones).
    // False when no port is open.
    bool setDtr(bool on);
    bool setRts(bool on);
    // While a received line is handed out (bytesReceived), when its byte `i` was read.
    Micros receivedAt(std::size_t i) const { return m_link.receivedAt(i); }

    bool PortOpened() const { return m_link.PortOpened(); }
    std::int32_t BaudRate() const { return m_link.BaudRate(); }
    const PortState &portState() const { return m_link.state(); }
    Micros sentAt() const { return m_link.sentAt(); }
    // Received bytes thrown away because reading or showing them failed.
    std::uint64_t discardedBytes() const { return m_link.discardedBytes(); }
    // The line chosen for the next Open COM besides its baud rate (the window's Port > Line
    // Settings): kept here for whoever builds the settings open() is given.
    void setLineSettings(const LineSettings &settings) { m_chosenLine = settings; }
    const LineSettings &lineSettings() const { return m_chosenLine; }

    // ---- reconnect ----
    // After a failed write closed the port, the same device is opened again as soon as it is
    // back (off by default).
    void setReconnect(bool on);
    // The device awaited, while one is.
    std::optional<std::string> awaitedDevice() const;
    // True while an attempt to reopen an awaited device runs.
    bool reconnecting() const { return m_reconnecting; }

    // ---- the frame check ----
    // On by default. The frames are the definition's in force: the one chosen, or (none
    // chosen) the default frame with the header of View > Frame Header (AA; std::nullopt is
    // "no header"). Changing any of these counts afresh; answering follows the definition
    // too, and a recording notes it.
    bool frameCheck() const { return m_frameCheck; }
    void setFrameCheck(bool on);
    std::optional<std::uint8_t> frameHeader() const { return m_header; }
    void setFrameHeader(std::optional<std::uint8_t> header);
    // The definition chosen (null: the default frame), read from `file` (empty: none, or not
    // read from a file). The same frames as the ones chosen already go on being counted.
    const DefinitionPtr &chosenDefinition() const { return m_chosen; }
    void setDefinition(DefinitionPtr definition, const QString &file = QString());
    const QString &definitionFile() const { return m_definitionFile; }
    // The definition in force: the one chosen, or the default frame with the header. The
    // scanners and the rules' answers go by it; definitionChanged tells each change.
    const DefinitionPtr &definition() const { return m_inForce; }
    const FrameCounts &frameCounts() const { return m_scanner.counts(); }
    // The definition the log's row `row` was scanned with.
    const DefinitionPtr &definitionOfRow(std::size_t row) const;
    // From which row on each definition was in force, in order; the first from row 0.
    using DefinitionHistory = std::vector<std::pair<std::size_t, DefinitionPtr>>;
    const DefinitionHistory &definitionHistory() const { return m_definitionFrom; }
    // The log was cleared: the counts, the bytes held, the reply times and the answers' scan
    // go with its lines.
    void logCleared();
    // The log now shows lines read from a recording, scanned by `scanner` with the check given
    // and the definitions of `history`, and timed as `replies`: the session goes on from
    // there, unless its frame check or definition differs (then it counts afresh from the
    // rows that follow).
    void logReplaced(bool check, DefinitionHistory history, const FrameScanner &scanner,
                     const ReplyTimes &replies);

    // Called for every good frame the check finds in a received line, with the line's time,
    // the definition that found it (a plot's) and the frame's kind in it (-1: none); nothing by
    // default. The bytes are valid during the call only.
    using FrameSink = std::function<void(Micros time, std::span<const std::uint8_t>,
                                         const DefinitionPtr &, int kind)>;
    void setFrameSink(FrameSink sink) { m_frameSink = std::move(sink); }
    // Called for every frame the check finds in a received line, good or bad (`ok`), before
    // the frame sink and the line's log, with the same time, definition and kind (hexframe-cli
    // monitor --print-frames); nothing by default. The bytes are valid during the call only.
    using CheckedFrameSink = std::function<void(Micros time, std::span<const std::uint8_t>, bool ok,
                                                const DefinitionPtr &, int kind)>;
    void setCheckedFrameSink(CheckedFrameSink sink) { m_checkedSink = std::move(sink); }

    // ---- the reply times ----
    const ReplyTimes &replyTimes() const { return m_replies; }

    // ---- the replies awaited ----
    // From now on each frame send() writes awaits a frame back within `timeoutMs`, found by
    // the frame check (on for this): the oldest frame waiting takes the next one found, good
    // or bad (ReplyCheck). 0: none is awaited. The counts start afresh at each Open COM.
    void awaitReplies(std::uint32_t timeoutMs);
    const ReplyCheck &replyCheck() const { return m_replyCheck; }
    // Nothing more is waited for: the frames still waiting are missing.
    void abandonReplies() { m_replyCheck.abandon(); }

    // ---- answering (Tools > Auto Reply) ----
    AutoReply &autoReply() { return m_autoReply; }
    const AutoReply &autoReply() const { return m_autoReply; }
    // Since the port opened: frames answered, how long after the read that completed each
    // one its answer was written, frames that failed the check, those no rule matched.
    struct AnswerCounts
    {
        ReplyTimes delays;
        std::uint64_t bad = 0;
        std::uint64_t unmatched = 0;
    };
    const AnswerCounts &answerCounts() const { return m_answers; }

    // ---- the recording ----
    // The run is recorded from now on into a new file in `folder` (none: nothing is), marked
    // at each Open COM and Close; recordings beyond `capBytes` in all are removed, oldest
    // first, on a thread of their own.
    void recordInto(const std::string &folder, std::uint64_t capBytes);
    const std::string &recordingFolder() const { return m_recordingFolder; }
    // The run is recorded into the file at `path`, with no marks: a command line's run is one
    // session, and its file converts to exactly the lines it showed.
    void recordAt(const std::string &path);
    const RecordingWriter *recording() const { return m_recording.get(); }
    // The recording is closed (its end written on a thread of its own).
    void endRecording();

signals:
    // The port's state changed (after the session took it: marks, waiting).
    void portChanged(const hexframe::PortState &state);
    // The frame counts grew; frameCheckReset: they started afresh (or the check changed).
    void framesCounted();
    void frameCheckReset();
    // A reply was timed; replyTimesReset: the times started afresh or were replaced.
    void replyTimed();
    void replyTimesReset();
    // A frame sent got its reply, a bad one, or none in time (replyCheck()).
    void repliesChecked();
    // A device is awaited, or no longer.
    void awaitingChanged();
    // The awaited device was opened again.
    void reconnected();
    // The recording failed: nothing more is recorded in this run.
    void recordingFailed(const QString &message);
    // An error no caller waits for (the settle timer, a reply's write, a line event's reset):
    // for the operator.
    void errorRaised(const QString &message);
    // The port's modem input lines may read differently now (the control's modemLines()).
    void modemLinesChanged();
    // Another definition is in force.
    void definitionChanged();
    // A received line was logged (and checked): its bytes, valid during the call only. For
    // whoever watches the traffic (a test sequence); connect directly.
    void bytesReceived(hexframe::Micros time, std::span<const std::uint8_t> bytes);

private:
    // LinkHost
    void AddLog(const QString &text) override { notice(text); }
    void appendReceived(Micros time, std::span<const std::uint8_t> line) override;
    bool dtrChecked() const override { return m_dtr; }
    bool rtsChecked() const override { return m_rts; }
    void unhandledError(const QString &message) override { emit errorRaised(message); }
    void portStateChanged(const PortState &state) override;
    void modemLinesReported() override { emit modemLinesChanged(); }

    void resetCounts();
    void armReplyDeadline();
    void replyDeadlinePassed();
    void answer(const std::uint8_t *bytes, std::size_t n);
    // The end of the run of bytes, from `from` on, that one read brought (times are in order).
    std::size_t readEnd(std::size_t from, std::size_t n) const;
    void markSession(SessionMark mark);
    // Into the recording, if there is one: a line (where it went), a mark.
    RecordPlace record(LineKind kind, Micros time, std::span<const std::uint8_t> bytes);
    void recordMark(SessionMark mark, const QString &text);
    // The definition in force became another: scanners, history, answering, recording.
    void applyDefinition();
    void recordDefinition();
    void startRecording();
    void failRecording(const QString &message);
    void startAwaiting();
    void stopAwaiting();
    void tryReconnect();
    void reconnectEnded(bool opened);

    IMSComm &m_comm;
    SessionLog &m_log;
    std::shared_ptr<DeviceMap> m_devices = std::make_shared<DeviceMap>();
    PortLink m_link;
    bool m_dtr = true;
    bool m_rts = false;
    int m_openedPort = 0;
    LineSettings m_chosenLine;

    bool m_reconnect = false;
    struct Awaited
    {
        int port;
        LineSettings line;
        std::string path;
        DeviceWatcher *watcher; // a local device: its folder
        QTimer *retry;          // one on another machine: the next try
        int retryMs;
    };
    // The pauses between tries to reach a server again: doubling from the first to the last.
    static constexpr int FirstRetryMs = 250;
    static constexpr int LastRetryMs = 8000;
    std::optional<Awaited> m_awaited;
    bool m_reconnecting = false;

    bool m_frameCheck = true;
    FrameSink m_frameSink;
    CheckedFrameSink m_checkedSink;
    std::optional<std::uint8_t> m_header = FrameScanner::DefaultHeader;
    DefinitionPtr m_chosen;
    QString m_definitionFile;
    DefinitionPtr m_inForce = DefaultDefinition(m_header);
    FrameScanner m_scanner{m_inForce};
    // The definition the scanner had from each row on, so a row's frames can be found again.
    DefinitionHistory m_definitionFrom;
    ReplyTimes m_replies;
    std::uint32_t m_replyTimeoutMs = 0;
    ReplyCheck m_replyCheck;
    QTimer *m_replyDeadline = nullptr; // the earliest deadline of a frame waiting

    AutoReply m_autoReply{[this] { return m_inForce; }};
    // Finds the frames to answer, by the frame check's definition but apart from it: the check
    // may be off, and answering starts afresh when rules are loaded.
    FrameScanner m_answerScanner{m_inForce};
    AnswerCounts m_answers;

    std::string m_recordingFolder;
    std::string m_recordingPath; // a file of its own, which has no marks (recordAt)
    bool m_recordingOff = false; // a recording failed: the run goes on without
    std::shared_ptr<RecordingWriter> m_recording;
    int m_markedOpen = 0; // the port whose Open COM is the last mark recorded
    std::thread m_prune;
    std::vector<std::future<void>> m_closingRecordings; // writers finishing their files
};

} // namespace hexframe
