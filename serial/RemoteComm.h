#pragma once
// RemoteComm: the serial control for a port on another machine, reached over TCP with Qt's
// network module (RemoteAddress.h names the two forms).
//
// How it works:
// - Opening connects in the background (connecting() is true meanwhile) and is over when the
//   port is usable: for socket://, once the connection stands; for rfc2217://, once the server
//   has agreed to the COM port option and confirmed the baud rate, data bits, parity, stop
//   bits and flow control it was asked for. A refusal, a setting the server changed, a reply
//   that does not read, or no answer within the address's timeout fails the open, with its
//   reason, through OnOpened.
// - Receiving is as the tty control's: the line's bytes (Telnet's commands taken out) go into
//   an input buffer that never holds more than InBufferSize. What does not fit waits in the
//   socket, whose own buffer is bounded, so TCP holds the sender back; as soon as the buffer is
//   read (Input(), InBufferCount = 0) the control takes again what waits. While receive is
//   paused the bytes wait in the socket. Nothing that arrives after the TCP connect is lost:
//   over rfc2217:// the bytes that come while the settings are agreed are kept too (beyond the
//   input buffer's room, up to HeldSize more, for the server's answers may come after them).
// - Nothing is told before OnOpened: what came before it is told right after it. Then every
//   arrival raises event 2 once, from the event loop.
// - Sending: bytes wait in the output queue and are handed to the socket when flushed or when
//   it has written what it had; a full queue raises 1010. A server's flow-control suspend
//   holds the queue until it resumes.
// - Over rfc2217:// DTR, RTS and the flow control are set on the far side as they change
//   here; purging asks the server to purge too; its modem-state notices are the modem lines,
//   and its line-state notices the line errors (framing 1004, parity 1009, overrun 1008,
//   break 1001). Every notice is parsed, but a server's flood of them is told coalesced: at
//   most one event of a kind per LineEventMs, one OnModemLines per ModemLinesMs, so that the
//   owner's answer to each (the link purges at a framing error) cannot flood in turn; and
//   reads that bring nothing but notices, close behind one another, are spaced NoticeHoldMs
//   apart, so that the event loop is not woken for each notice of a flood. Over socket:// the
//   line is the server's: settings and lines are kept but not sent, and no modem lines are
//   known.
// - The server closing the connection (or the connection failing) while open is a hang-up,
//   told once the bytes that came before it have been taken from the socket (at once, unless
//   the input buffer is full): those bytes are told of first and still read (Input(),
//   InBufferCount) after it; then it is reported through OnWriteError, as a write that failed,
//   and the lines become unknown. Later writes throw.
// - Closing releases the buffers a flood made grow.

#include "serial/CommControl.h"
#include "serial/LineSettings.h"
#include "serial/RemoteAddress.h"
#include "serial/Telnet.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

class QTcpSocket;
class QTimer;

namespace hexframe {

class RemoteComm : public CommControl
{
    Q_OBJECT
public:
    // What the socket itself holds at most, each way.
    static constexpr std::int64_t SocketBufferSize = 65536;
    // The line's bytes kept beyond the input buffer while an rfc2217:// open is agreed.
    static constexpr std::size_t HeldSize = 65536;
    // A server's notices are told at most once a kind in this long (the first at once).
    static constexpr int LineEventMs = 50;
    static constexpr int ModemLinesMs = 10;
    // Reads that bring only notices, one close behind another: the socket is left to gather
    // them this long, so that a server sending each notice on its own does not wake the
    // event loop for each.
    static constexpr int NoticeHoldMs = 2;

    explicit RemoteComm(QObject *parent = nullptr);
    ~RemoteComm() override;

    bool PortOpen() const override { return m_phase == Phase::Open || m_phase == Phase::Lost; }
    bool connecting() const override { return m_phase == Phase::Connecting; }
    bool remote() const override { return true; }

    // The connection was lost while open.
    bool hungUp() const override { return m_phase == Phase::Lost; }
    // The server's line-state and modem-state notices parsed since the control was made.
    std::uint64_t noticesTaken() const { return m_notices; }
    // The address being connected to or connected ("HOST:PORT"); empty while closed.
    std::string connectingTo() const override;

protected:
    void applyLine(const LineSettings &line) override;
    void applyHandshaking(const LineSettings &line) override;
    void applyDtr(bool on) override;
    void applyRts(bool on) override;

    void openPort() override;
    void closePort() override;
    // What the socket holds; what is to be told of it is told from the event loop.
    void readDevice() override;
    void inputTaken() override;
    void discardInput() override;
    void readingChanged() override { readLater(); } // what waited in the socket
    // The queue goes to the socket (handOver) from the event loop or when flushed; what the
    // socket has not written counts; a purge asks the server to purge too.
    void outputQueued() override;
    void handOutput() override { handOver(); }
    std::size_t driverQueued() override;
    void discardOutput() override;
    void throwIfGone() const override;
    void requireReadable(const char *what) const override; // or lost with bytes still to read

private:
    enum class Phase : std::uint8_t
    {
        Closed,
        Connecting,
        Open,
        Lost
    };
    // The settings an open waits to see confirmed, one bit each.
    enum Pending : std::uint8_t
    {
        PendingBaud = 1,
        PendingDataSize = 2,
        PendingParity = 4,
        PendingStopSize = 8,
        PendingFlow = 16,
    };

    void releaseBuffers();
    bool telnet() const { return m_address.kind == RemoteAddress::Kind::Rfc2217; }

    void onConnected();
    void onReadable();
    void holdNotices();
    void endHold();
    void onSocketError();
    void onBytesWritten();
    void openTimedOut();
    void failOpen(const std::string &why);
    void opened();
    void openTold(std::uint64_t session);
    void lose();

    // Takes what the socket holds (while the input buffer has room; all of it while an open
    // is agreed), decodes it and acts on the server's commands. Never calls the owner: what is
    // to be told waits for tell().
    void take();
    void takeSome();
    // At most `most` bytes the socket holds, in m_readBuffer.
    std::span<const std::uint8_t> readSocket(std::size_t most);
    // The line's bytes of one read, into the input buffer (or held, while an open is agreed).
    void put(std::span<const std::uint8_t> data, Micros time);
    std::size_t heldCount() const { return m_held.size() - m_heldAt; }
    void moveHeld(std::size_t most);
    void clearHeld();
    bool socketEmpty() const;
    void loseIfDrained();
    void command(const telnet::Command &c);
    void confirm(const telnet::Command &c);
    void sendLineSettings();
    void sendSettings(const LineSettings &line); // baud rate, data bits, parity, stop bits
    void sendComPort(telnet::ComCommand command, std::span<const std::uint8_t> value);
    void sendControl(std::uint8_t value);
    void sendRaw(std::span<const std::uint8_t> bytes);
    void handOver();
    void handOverTo(QTcpSocket *socket);

    // Tells the owner what waits to be told: the bytes' arrival, the line errors and the
    // modem lines (each coalesced), then a hang-up. Only from the event loop, never inside a
    // call of the owner's; tellLater() for those.
    void tell();
    void tellLater();
    void readLater();
    // Calls `work` from the event loop, unless `queued` says a call is waiting already.
    void queueOnce(bool &queued, std::function<void()> work);
    bool toTell() const;
    void raiseLater(std::int16_t code) override;

    Phase m_phase = Phase::Closed;
    bool m_unsentAtLoss = false; // bytes waited to be written when the server went away
    RemoteAddress m_address;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_openTimer = nullptr;
    bool m_tcpConnected = false;
    std::uint8_t m_pending = 0;
    telnet::TelnetDecoder m_decoder;
    telnet::TelnetOptions m_options;
    bool m_settingsSent = false;
    std::vector<std::uint8_t> m_decoded;     // scratch: one read's data
    std::vector<telnet::Command> m_commands; // scratch: one read's commands
    std::vector<std::uint8_t> m_encoded;     // scratch: what goes to the socket
    std::vector<std::uint8_t> m_command;     // scratch: a command of the COM port option
    std::vector<std::uint8_t> m_readBuffer;  // one read from the socket (while open)
    std::vector<std::uint8_t> m_chunk;       // scratch: what goes from the queue to the socket

    bool m_readQueued = false;
    bool m_handOverQueued = false;
    bool m_tellQueued = false;
    bool m_taking = false;
    // The line's bytes of an rfc2217:// open beyond the input buffer's room, from m_heldAt on,
    // and when the reads that brought them returned (each up to `end`).
    struct HeldRead
    {
        std::size_t end;
        Micros time;
    };
    std::vector<std::uint8_t> m_held;
    std::size_t m_heldAt = 0;
    std::vector<HeldRead> m_heldReads;
    bool m_suspended = false; // the server asked for a pause in what it is sent

    // What waits to be told.
    bool m_told = false;           // OnOpened has been told: the owner listens from then on
    bool m_arrived = false;        // bytes came into the input buffer
    std::uint8_t m_lineErrors = 0; // telnet::linestate bits, and Overrun for bytes not held
    bool m_linesChanged = false;
    bool m_lossTold = false;
    QTimer *m_lineTimer = nullptr;  // running: line errors wait
    QTimer *m_linesTimer = nullptr; // running: modem-line changes wait
    QTimer *m_holdTimer = nullptr;  // running: the socket gathers notices (NoticeHoldMs)
    Micros m_lastNoticeRead = 0;    // the last read that brought notices and no data

    bool m_peerGone = false; // the server closed; what it sent before is still being taken
    std::string m_goneWhy;

    std::uint64_t m_notices = 0;
};

} // namespace hexframe
