#pragma once
// The serial link: the port's life (configure, open, close, reset), sending a frame, and what
// the port reports (received bytes, line errors). It drives the control through IMSComm and
// tells the window what to show through LinkHost; it knows nothing of widgets.
//
// PortOpened is true only while this program holds the port open and usable. Sending checks
// it; every event of the control is ignored while it is false. BaudRate is the rate of the
// last open attempt's line settings; it chooses the settle time before received bytes are read.
//
// Received bytes are read a settle time after they raise the event, so that a frame still
// arriving lands on one line. Whatever else acts on the port meanwhile (a line error, Open
// COM, Close, a failed write) first completes that read, so each chunk is shown, in order,
// before the next thing happens, as if the wait had blocked.
//
// A stream is different: once a settle wait has brought a whole line's worth (RecvBufSize),
// bytes are read as they come, without waiting, and shown in lines of RecvBufSize; what is
// left over waits for the rest of its line, and is shown as a shorter line once the port has
// been quiet for a settle time, which also ends the stream. Bytes left over count as a read
// still pending: what acts on the port shows them first.
//
// Read at once (setReadAtOnce), there is no settle wait: each receive event's bytes are shown
// as they were read, in lines of at most RecvBufSize, so that a program standing in for a
// device answers a frame as soon as the read that completes it has returned.
//
// Cut at silence (setSilence), for frames that end where the line falls silent: bytes are read
// as they come, and a line ends where the line was silent for the gap, and is shown once the
// gap has passed after its last read. The silence before a read is the time since the read
// before it less the time its bytes took at the line's rate (its character time: start bit,
// data bits, parity bit, stop bits): bytes that a driver or a busy thread handed on late, in
// a batch, were still arriving meanwhile, and cut nothing. Lines longer than RecvBufSize are
// shown in pieces of it. This overrides the settle wait, the stream and reading at once.

#include "serial/IMSComm.h"
#include "serial/LineSettings.h"

#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

class QTimer;

namespace hexframe {

// Where the port stands, and the change that put it there. Every change goes through one
// function of the link, which tells the host, so no path can leave the window showing an
// open port that is closed.
struct PortState
{
    enum class Change : std::uint8_t
    {
        None,         // nothing has happened yet
        Opened,       // Open COM worked
        OpenFailed,   // Open COM failed: the port, its settings or its lines
        Closed,       // closed by Close, by the window closing, or before a reopen
        WriteFailed,  // a write failed and the port was closed
        ReopenFailed, // the reset after a framing error could not reopen the port
        Connecting,   // Open COM of a port on another machine: connecting, not open yet
        HungUp,       // the device or its server went away while open; the port stays open
                      // until the next write fails or it is closed
    };

    bool opened = false; // PortOpened
    Change change = Change::None;
    int error = 0;  // the system's error code (errno) of a failure, 0 when it had none
    QString reason; // the system's words for a failure; while connecting, "HOST:PORT"
};

class LinkHost
{
public:
    virtual ~LinkHost() = default;
    virtual void AddLog(const QString &text) = 0; // guarded, selects
    // A "Rece Buffer" line, appended directly; `time` is when its first byte was read. The
    // bytes are a slice of what the control's Input() returned (or of a stream's bytes left
    // over), valid during the call only.
    virtual void appendReceived(Micros time, std::span<const std::uint8_t> bytes) = 0;
    virtual bool dtrChecked() const = 0;
    virtual bool rtsChecked() const = 0;
    // An error that no step of the link catches, raised where no caller is waiting (the
    // settle timer, a write the line failed later): for the application's default handler.
    virtual void unhandledError(const QString &message) = 0;
    // The port's state changed; called once for each change, after the link has taken it.
    virtual void portStateChanged(const PortState &state) = 0;
    // The control's modem input lines may read differently now (IMSComm::OnModemLines).
    virtual void modemLinesReported() = 0;
};

class PortLink
{
public:
    static constexpr std::size_t RecvBufSize = 2048;
    static constexpr std::uint16_t MaxWriteLength = 128;
    static constexpr std::int16_t QueueStopCount = 26;
    // The longest settle time of ReadDelayFor: after it, any chunk that raised an event is shown.
    static constexpr int MaxReadDelayMs = 50;

    // Takes the control's events (every callback of IMSComm) until it goes.
    PortLink(IMSComm &comm, LinkHost &host);
    ~PortLink();

    // The control's configuration when the window is created; the port stays closed.
    void configure();
    // True when the port is open. A port on another machine is not open yet when this returns:
    // the state is Connecting, and Opened or OpenFailed follows from the event loop (ClosePort
    // or another OpenPort ends the connect).
    // The control is given `line` whole: the baud rate, parity, data bits, stop bits and
    // handshaking; settings it refuses throw, with the port closed.
    bool OpenPort(std::uint8_t port, const LineSettings &line);
    void ClosePort();
    // Closes and reopens the port, emptying both ways; a port on another machine is emptied
    // both ways in place, since reopening it would drop its connection.
    void ResetPort();
    // Purges what the line has not sent yet, then writes. A program that must not lose a frame
    // it sent earlier (a script's send, a simulated device's replies) passes `purge` false:
    // the frame then follows what the line still holds.
    void WritePort(const std::uint8_t *data, std::uint16_t length, bool purge = true);
    // The control's OnComm: received bytes after the settle time, line errors as notices. An
    // error that escapes it when the control raises the event goes to the host's
    // unhandledError.
    void onCommEvent();
    void setReadAtOnce(bool atOnce) { m_readAtOnce = atOnce; }
    // Lines cut where the line fell silent for `chars` character times, and for at least
    // `atLeast` µs; both 0: not cut at silence. A line still open is shown first.
    void setSilence(double chars, Micros atLeast);
    // The silence that cuts a line at the last open attempt's line settings, µs (0: none).
    Micros silenceGap() const;
    // One character's time on a line of these settings, µs.
    static double CharMicros(const LineSettings &line);
    // While the host is given a line: when the read that brought the line's byte `i` returned.
    Micros receivedAt(std::size_t i) const;
    // Hands `bytes` to the host in lines of at most RecvBufSize, each a slice of them.
    void ShowReceived(std::span<const std::uint8_t> bytes);
    static int ReadDelayFor(std::int32_t baud);
    // The notice a line event is logged as; empty for an event that has none.
    static QString EventLine(std::int16_t code);

    // When the last WritePort's frame was handed to the driver; for a frame that was not
    // written (no port open, or the write failed), when WritePort was called.
    Micros sentAt() const { return m_sentAt; }

    bool PortOpened() const { return m_state.opened; }
    std::int32_t BaudRate() const { return m_line.baud; }
    // The settings of the last open attempt (none yet: 0 baud).
    const LineSettings &line() const { return m_line; }
    const PortState &state() const { return m_state; }

    // A chunk that waits out its settle time is read and shown now: for whatever acts on the
    // port from outside the link and must see everything that arrived before it.
    void completePendingRead();
    // A settle wait or a stream's quiet time runs: a read or a line is still to come.
    bool waiting() const;

    // Bytes thrown away because reading or showing them failed.
    std::uint64_t discardedBytes() const { return m_discarded; }

private:
    void setState(bool opened, PortState::Change change, const std::exception *failure = nullptr);
    void readAfterSettle();
    // After a read or its showing failed: empties the input, counting what is lost.
    void discardInput(std::size_t taken);
    // Input() and its lines shown; a read that fails is discarded and counted. After a settle
    // wait (`mayStream`), a whole line's worth starts a stream.
    void readAndShow(bool mayStream);
    void readStream();
    void showLeftOver();
    // One "Rece Buffer" line to the host: a slice of what Input() returned, not a copy.
    void showLine(Micros time, std::span<const std::uint8_t> line);
    void endStream();
    void writeFailed(const std::exception &failure);
    void hungUp(const std::exception &failure);
    // A receive event, or bytes the control already holds when it opens.
    void received();
    void startSettle();
    void connected(const std::exception *failure);
    // Cut at silence: Input() taken read by read into the line being gathered; the line
    // shown once the gap has passed after its last read (`quiet`: the timer's turn).
    void readSilent(bool quiet);
    void showSilent();

    IMSComm &m_comm;
    LinkHost &m_host;
    PortState m_state;
    std::uint64_t m_discarded = 0;
    Micros m_sentAt = 0;
    LineSettings m_line{.baud = 0};
    bool m_readAtOnce = false;
    bool m_openDtr = false; // the lines asked for at the last OpenPort
    bool m_openRts = false;
    // Where the line being shown starts in what the control's last Input() returned; npos
    // for a line of bytes left over, all read at m_leftOverTime; SilentLine for a line cut
    // at silence, whose reads are m_silentReads.
    static constexpr std::size_t SilentLine = std::size_t(-2);
    std::size_t m_lineOffset = 0;
    bool m_settlePending = false;
    std::unique_ptr<QTimer> m_settleTimer;
    // A stream: read at once, shown in whole lines; the bytes of a line not yet whole, and
    // when the first of them was read; the quiet time that ends it.
    bool m_streaming = false;
    std::vector<std::uint8_t> m_leftOver;
    Micros m_leftOverTime = 0;
    std::unique_ptr<QTimer> m_quietTimer;
    // Cut at silence: the gap, the line gathered (its bytes, where each read began in it and
    // when it returned), when the last read came by the control's clock and by this one.
    double m_silenceChars = 0;
    Micros m_silenceAtLeast = 0;
    std::vector<std::uint8_t> m_silent;
    struct Read
    {
        std::size_t offset;
        Micros time;
    };
    std::vector<Read> m_silentReads;
    Micros m_lastReadAt = 0;
    Micros m_lastReadSeen = 0;
    std::unique_ptr<QTimer> m_silenceTimer;
};

} // namespace hexframe
