#include "serial/RemoteComm.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace hexframe {

namespace {

std::system_error SystemError(int error, const std::string &what)
{
    return {std::error_code(error, std::generic_category()), what};
}

std::uint8_t ParityValue(char parity)
{
    using namespace telnet::parity;
    switch (parity) {
    case 'o': return Odd;
    case 'e': return Even;
    case 'm': return Mark;
    case 's': return Space;
    default: return None;
    }
}

std::uint8_t StopValue(int stopTenths)
{
    using namespace telnet::stopsize;
    return stopTenths == 20 ? Two : stopTenths == 15 ? OneAndHalf : One;
}

std::uint8_t FlowValue(std::int16_t handshaking)
{
    using namespace telnet::control;
    switch (handshaking) {
    case comXOnXoff: return FlowXonXoff;
    case comRTS:
    case comRTSXOnXOff: return FlowHardware; // the option has no name for both at once
    default: return FlowNone;
    }
}

// What a confirmed value is called when the server set another.
std::string ParityName(std::uint8_t value)
{
    static const char *const names[] = {"?", "no", "odd", "even", "mark", "space"};
    return std::string(value < 6 ? names[value] : "unknown") + " parity";
}

} // namespace

RemoteComm::RemoteComm(QObject *parent)
    : CommControl(parent), m_openTimer(new QTimer(this)), m_lineTimer(new QTimer(this)),
      m_linesTimer(new QTimer(this)), m_holdTimer(new QTimer(this))
{
    m_openTimer->setSingleShot(true);
    connect(m_openTimer, &QTimer::timeout, this, &RemoteComm::openTimedOut);
    // The end of a wait between two reports of a kind: what came meanwhile is told now.
    for (QTimer *timer : {m_lineTimer, m_linesTimer}) {
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &RemoteComm::tell);
    }
    m_lineTimer->setInterval(LineEventMs);
    m_linesTimer->setInterval(ModemLinesMs);
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setInterval(NoticeHoldMs);
    connect(m_holdTimer, &QTimer::timeout, this, &RemoteComm::endHold);
}

RemoteComm::~RemoteComm()
{
    stopReporting();
    if (m_socket)
        m_socket->abort();
}

void RemoteComm::applyLine(const LineSettings &line)
{
    if (m_phase != Phase::Open || !telnet())
        return;
    sendSettings(line);
    if (line.handshaking != m_settings.handshaking)
        sendControl(FlowValue(line.handshaking));
}

void RemoteComm::sendSettings(const LineSettings &line)
{
    using telnet::ComCommand;
    const auto baud = telnet::BaudValue(std::uint32_t(line.baud));
    sendComPort(ComCommand::SetBaudRate, baud);
    const auto data = std::uint8_t(line.dataBits);
    sendComPort(ComCommand::SetDataSize, {&data, 1});
    const std::uint8_t parity = ParityValue(line.parity);
    sendComPort(ComCommand::SetParity, {&parity, 1});
    const std::uint8_t stop = StopValue(line.stopTenths);
    sendComPort(ComCommand::SetStopSize, {&stop, 1});
}

void RemoteComm::applyHandshaking(const LineSettings &line)
{
    if (m_phase == Phase::Open && telnet())
        sendControl(FlowValue(line.handshaking));
}

void RemoteComm::applyDtr(bool on)
{
    if (m_phase == Phase::Open && telnet())
        sendControl(on ? telnet::control::DtrOn : telnet::control::DtrOff);
}

void RemoteComm::applyRts(bool on)
{
    if (m_phase == Phase::Open && telnet())
        sendControl(on ? telnet::control::RtsOn : telnet::control::RtsOff);
}

std::string RemoteComm::connectingTo() const
{
    return m_phase == Phase::Closed ? std::string() : m_address.hostPort();
}

void RemoteComm::openPort()
{
    m_path = m_devices->path(m_commPort);
    std::string error;
    const std::optional<RemoteAddress> address = ParseRemoteAddress(m_path, &error);
    if (!address)
        throw std::invalid_argument("Cannot open " + portName() + ": " + error);
    m_address = *address;
    ++m_session;
    m_in.clear();
    m_times.reset();
    clearHeld();
    m_out.clear();
    m_decoder.reset();
    m_options = {};
    m_pending = 0;
    m_settingsSent = false;
    m_tcpConnected = false;
    m_suspended = false;
    m_paused = false;
    // A report queued for the last open no longer stands for this one's.
    m_readQueued = m_handOverQueued = m_tellQueued = false;
    m_told = m_arrived = m_linesChanged = m_lossTold = m_peerGone = false;
    m_lineErrors = 0;
    m_lastNoticeRead = 0;
    m_goneWhy.clear();
    m_lines.reset();
    m_readBuffer.resize(std::size_t(SocketBufferSize));
    m_phase = Phase::Connecting;

    m_socket = new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(SocketBufferSize);
    connect(m_socket, &QTcpSocket::connected, this, &RemoteComm::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &RemoteComm::onReadable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &RemoteComm::onBytesWritten);
    // Queued: a socket may tell of its failure inside a write of ours, with the owner in the
    // middle of a call.
    const std::uint64_t session = m_session;
    const auto failed = [this, session] {
        if (m_session == session)
            onSocketError();
    };
    connect(m_socket, &QTcpSocket::errorOccurred, this, failed, Qt::QueuedConnection);
    connect(m_socket, &QTcpSocket::disconnected, this, failed, Qt::QueuedConnection);
    m_openTimer->start(m_address.timeoutMs);
    m_socket->connectToHost(QString::fromStdString(m_address.host), m_address.port);
}

void RemoteComm::closePort()
{
    m_openTimer->stop();
    ++m_session;
    if (m_socket) {
        // What waits still goes (a close does not cut a frame off), then the connection ends
        // in the background; the socket is nobody's any more.
        QTcpSocket *socket = std::exchange(m_socket, nullptr);
        socket->disconnect(this);
        if (m_phase == Phase::Open && !m_out.empty() && !m_suspended)
            handOverTo(socket);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(m_address.timeoutMs, socket, [socket] { socket->abort(); });
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    m_phase = Phase::Closed;
    m_lineTimer->stop();
    m_linesTimer->stop();
    m_holdTimer->stop();
    m_told = m_arrived = m_linesChanged = m_peerGone = false;
    m_lineErrors = 0;
    m_lines.reset();
    releaseBuffers();
    linesClosed();
}

void RemoteComm::releaseBuffers()
{
    // A flood grows them; a closed port holds nothing.
    std::vector<std::uint8_t>().swap(m_in);
    m_times.reset();
    std::vector<std::uint8_t>().swap(m_held);
    std::vector<HeldRead>().swap(m_heldReads);
    m_heldAt = 0;
    std::deque<std::uint8_t>().swap(m_out);
    std::vector<std::uint8_t>().swap(m_encoded);
    std::vector<std::uint8_t>().swap(m_command);
    std::vector<std::uint8_t>().swap(m_chunk);
    if (m_taking)
        return; // in use by take(), which releases them when it is over
    std::vector<std::uint8_t>().swap(m_decoded);
    std::vector<telnet::Command>().swap(m_commands);
    std::vector<std::uint8_t>().swap(m_readBuffer);
}

void RemoteComm::onConnected()
{
    m_tcpConnected = true;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (!telnet()) {
        opened();
        return;
    }
    sendRaw(m_options.start());
}

void RemoteComm::sendLineSettings()
{
    using telnet::ComCommand;
    m_settingsSent = true;
    m_pending = PendingBaud | PendingDataSize | PendingParity | PendingStopSize | PendingFlow;
    sendSettings(m_settings);
    const std::uint8_t flow = FlowValue(m_settings.handshaking);
    sendComPort(ComCommand::SetControl, {&flow, 1});
    // Told of every line error and every modem line.
    using namespace telnet::linestate;
    const std::uint8_t lineMask = Overrun | Parity | Framing | Break;
    sendComPort(ComCommand::SetLineStateMask, {&lineMask, 1});
    const std::uint8_t modemMask = 0xFF;
    sendComPort(ComCommand::SetModemStateMask, {&modemMask, 1});
}

void RemoteComm::confirm(const telnet::Command &c)
{
    using telnet::ComCommand;
    const auto one = [&](std::uint8_t asked, Pending bit, const std::string &what,
                         const std::string &set, const std::string &wanted) {
        if (!(m_pending & bit))
            return;
        if (c.value.size() != 1 || c.value[0] != asked) {
            failOpen("the server set " + (c.value.size() == 1 ? set : "something else") + ", not " +
                     wanted + " (" + what + ")");
            return;
        }
        m_pending = std::uint8_t(m_pending & ~bit);
    };
    switch (c.command) {
    case ComCommand::SetBaudRate: {
        if (!(m_pending & PendingBaud))
            return;
        // Four bytes, most significant first; anything else is no baud rate at all.
        if (c.value.size() != 4) {
            failOpen("the server's reply does not read: a malformed reply to the baud rate (" +
                     std::to_string(c.value.size()) + " bytes, not 4)");
            return;
        }
        const std::uint32_t baud = telnet::BaudOf(c.value);
        if (baud != std::uint32_t(m_settings.baud)) {
            failOpen("the server set " + std::to_string(baud) + " baud, not " +
                     std::to_string(m_settings.baud));
            return;
        }
        m_pending = std::uint8_t(m_pending & ~PendingBaud);
        break;
    }
    case ComCommand::SetDataSize: {
        const auto asked = std::uint8_t(m_settings.dataBits);
        one(asked, PendingDataSize, "data bits",
            c.value.empty() ? std::string() : std::to_string(c.value[0]) + " data bits",
            std::to_string(asked) + " data bits");
        break;
    }
    case ComCommand::SetParity: {
        const std::uint8_t asked = ParityValue(m_settings.parity);
        one(asked, PendingParity, "parity",
            c.value.empty() ? std::string() : ParityName(c.value[0]), ParityName(asked));
        break;
    }
    case ComCommand::SetStopSize: {
        const std::uint8_t asked = StopValue(m_settings.stopTenths);
        const auto stopName = [](std::uint8_t v) {
            return std::string(v == 2   ? "2 stop bits"
                               : v == 3 ? "1.5 stop bits"
                               : v == 1 ? "1 stop bit"
                                        : "unknown stop bits");
        };
        one(asked, PendingStopSize, "stop bits",
            c.value.empty() ? std::string() : stopName(c.value[0]), stopName(asked));
        break;
    }
    case ComCommand::SetControl: {
        // Only the flow control's answer is waited for; DTR and RTS are set after the open.
        if (c.value.size() != 1 || c.value[0] < 1 || c.value[0] > 3)
            return;
        const std::uint8_t asked = FlowValue(m_settings.handshaking);
        static const char *const flows[] = {"", "no flow control", "XON/XOFF flow control",
                                            "RTS/CTS flow control"};
        one(asked, PendingFlow, "flow control", flows[c.value[0]], flows[asked]);
        break;
    }
    default: return;
    }
    if (m_phase == Phase::Connecting && m_pending == 0)
        opened();
}

void RemoteComm::opened()
{
    m_openTimer->stop();
    m_phase = Phase::Open;
    m_linesOpened = true;
    // Told after the call that noticed it has returned: the owner may act on the port then.
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this, [this, session] { openTold(session); }, Qt::QueuedConnection);
}

void RemoteComm::openTold(std::uint64_t session)
{
    if (m_session != session || !PortOpen())
        return;
    // The owner listens from now on; what came before is told now, after the open. A hang-up
    // before it too: the open, the bytes, then the hang-up.
    m_told = true;
    m_linesChanged = false; // the open's report tells the lines as they are
    tellOpened(nullptr);
    if (m_session != session || !PortOpen())
        return;
    tellModemLines();
    if (m_session != session || !PortOpen())
        return;
    if (!m_paused)
        take();
    m_arrived = !m_in.empty();
    tell();
}

void RemoteComm::failOpen(const std::string &why)
{
    if (m_phase != Phase::Connecting)
        return;
    const std::string message = "Cannot open " + portName() + ": " + why;
    closePort();
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session, message] {
            const std::runtime_error failure(message);
            if (m_session == session && m_phase == Phase::Closed)
                tellOpened(&failure);
        },
        Qt::QueuedConnection);
}

void RemoteComm::openTimedOut()
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", double(m_address.timeoutMs) / 1000.0);
    if (!m_tcpConnected)
        failOpen("no connection to " + m_address.hostPort() + " within " + std::string(seconds) +
                 " s");
    else if (!m_options.comPortAccepted())
        failOpen(m_address.hostPort() + " did not take the COM port option (RFC 2217) within " +
                 std::string(seconds) + " s");
    else
        failOpen(m_address.hostPort() + " did not confirm the line settings within " +
                 std::string(seconds) + " s");
}

void RemoteComm::onSocketError()
{
    if (!m_socket || m_peerGone)
        return;
    const std::string reason = m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
                                       m_socket->state() == QAbstractSocket::UnconnectedState
                                   ? std::string("the server closed the connection")
                                   : m_socket->errorString().toStdString();
    if (m_phase == Phase::Connecting) {
        failOpen(m_tcpConnected ? reason : m_socket->errorString().toStdString());
        return;
    }
    if (m_phase != Phase::Open)
        return;
    // What the server sent before it went is the line's all the same: the hang-up comes once
    // it has been taken (at once, unless the input buffer is full).
    m_peerGone = true;
    m_goneWhy = reason;
    if (!m_paused)
        take();
    loseIfDrained();
    tell();
}

bool RemoteComm::socketEmpty() const
{
    return heldCount() == 0 && (!m_socket || m_socket->bytesAvailable() <= 0);
}

void RemoteComm::loseIfDrained()
{
    if (m_peerGone && m_phase == Phase::Open && socketEmpty())
        lose();
}

void RemoteComm::lose()
{
    // The port is gone: told (by tell()) as a hang-up, as a device that hangs up is; bytes the
    // line had taken and could not hand over are a failed write besides, told now rather than
    // at the next write, which may never come. From now on every write fails. What the input
    // buffer holds can still be read.
    m_phase = Phase::Lost;
    m_unsentAtLoss = !m_out.empty();
    m_out.clear();
    m_lines.reset();
    m_linesChanged = false;
    m_lineErrors = 0;
}

void RemoteComm::throwIfGone() const
{
    if (m_phase == Phase::Lost)
        throw SystemError(ECONNRESET, portName() + " is gone: the connection to " +
                                          m_address.hostPort() + " was lost");
}

void RemoteComm::requireReadable(const char *what) const
{
    if (m_phase == Phase::Lost && !m_in.empty())
        return; // what came before the hang-up
    requireOpen(what);
}

// ---- receiving ---------------------------------------------------------------------------

void RemoteComm::onReadable()
{
    // While paused the bytes wait in the socket (the server's notices with them), and so they
    // do while notices are gathered.
    if (m_phase == Phase::Open && (m_paused || m_holdTimer->isActive()))
        return;
    const std::uint64_t notices = m_notices;
    const bool arrived = m_arrived;
    m_arrived = false;
    take();
    const bool onlyNotices = !m_arrived && m_notices != notices;
    m_arrived = m_arrived || arrived;
    tell();
    if (onlyNotices && m_phase == Phase::Open)
        holdNotices();
}

void RemoteComm::holdNotices()
{
    // A notice now and then is read as it comes; the second of two close together starts the
    // wait. The socket then buffers no more than it has (at most a byte), so that Qt stops
    // reading it and the system gathers what comes until the wait is over.
    const Micros now = Now();
    const bool close = now - m_lastNoticeRead < Micros(NoticeHoldMs) * 1000;
    m_lastNoticeRead = now;
    if (!close || !m_socket)
        return;
    m_socket->setReadBufferSize(std::max<qint64>(1, m_socket->bytesAvailable()));
    m_holdTimer->start();
}

void RemoteComm::endHold()
{
    if (!m_socket)
        return;
    m_socket->setReadBufferSize(SocketBufferSize); // reading goes on
    if (m_phase != Phase::Open || m_paused)
        return;
    take();
    tell();
}

std::span<const std::uint8_t> RemoteComm::readSocket(std::size_t most)
{
    const qint64 got = m_socket->read(reinterpret_cast<char *>(m_readBuffer.data()),
                                      qint64(std::min(most, m_readBuffer.size())));
    return {m_readBuffer.data(), std::size_t(std::max<qint64>(got, 0))};
}

void RemoteComm::take()
{
    // A failed open closes the port from inside the loop: its scratch is released after it.
    m_taking = true;
    takeSome();
    m_taking = false;
    if (m_phase == Phase::Closed)
        releaseBuffers();
}

void RemoteComm::takeSome()
{
    const std::uint64_t session = m_session;
    while (m_socket && (m_phase == Phase::Connecting || m_phase == Phase::Open)) {
        const bool connecting = m_phase == Phase::Connecting;
        const std::size_t room = InBufferSize - std::min(InBufferSize, m_in.size());
        // The bytes held while the open was agreed go first: they came first.
        if (!connecting && heldCount() > 0) {
            if (room == 0)
                break;
            moveHeld(room);
            continue;
        }
        // Once the buffer is full, the rest waits in the socket (TCP holds the sender back);
        // while an open is agreed the server's answers may come behind the bytes, so all is
        // read then.
        if ((!connecting && room == 0) || m_socket->bytesAvailable() <= 0)
            break;
        // Never more than the input buffer has room for: data never grows in decoding.
        const std::span<const std::uint8_t> raw =
            readSocket(connecting ? m_readBuffer.size() : room);
        if (raw.empty())
            break;
        const Micros now = Now();
        m_commands.clear();
        if (telnet()) {
            m_decoded.clear();
            m_decoder.feed(raw, m_decoded, m_commands);
            put(m_decoded, now);
        } else {
            put(raw, now);
        }
        for (const telnet::Command &c : m_commands) {
            command(c);
            if (m_session != session || m_phase == Phase::Closed)
                return;
        }
    }
    loseIfDrained();
}

void RemoteComm::put(std::span<const std::uint8_t> data, Micros time)
{
    if (data.empty())
        return;
    const std::size_t room = InBufferSize - std::min(InBufferSize, m_in.size());
    const std::size_t n = heldCount() > 0 ? 0 : std::min(room, data.size());
    if (n > 0) {
        m_times.arrived(m_in.size(), time);
        m_in.insert(m_in.end(), data.begin(), data.begin() + std::ptrdiff_t(n));
        m_arrived = true;
    }
    // Only while an open is agreed does more come than there is room for.
    const std::span<const std::uint8_t> rest = data.subspan(n);
    if (rest.empty())
        return;
    const std::size_t keep = std::min(rest.size(), HeldSize - std::min(HeldSize, heldCount()));
    if (keep > 0) {
        m_held.insert(m_held.end(), rest.begin(), rest.begin() + std::ptrdiff_t(keep));
        m_heldReads.push_back({m_held.size(), time});
    }
    if (keep < rest.size())
        m_lineErrors |= telnet::linestate::Overrun; // the rest is lost, as a driver's overrun
}

void RemoteComm::moveHeld(std::size_t most)
{
    std::size_t n = std::min(most, heldCount());
    while (n > 0 && !m_heldReads.empty()) {
        const HeldRead read = m_heldReads.front();
        const std::size_t k = std::min(n, read.end - m_heldAt);
        m_times.arrived(m_in.size(), read.time);
        m_in.insert(m_in.end(), m_held.begin() + std::ptrdiff_t(m_heldAt),
                    m_held.begin() + std::ptrdiff_t(m_heldAt + k));
        m_heldAt += k;
        n -= k;
        m_arrived = true;
        if (m_heldAt == read.end)
            m_heldReads.erase(m_heldReads.begin());
    }
    if (heldCount() == 0)
        clearHeld();
}

void RemoteComm::clearHeld()
{
    m_held.clear();
    m_heldReads.clear();
    m_heldAt = 0;
}

void RemoteComm::readLater()
{
    // Bytes that waited for room or for the pause to end: read, and told of, from the event
    // loop, as bytes arriving would be.
    if (m_readQueued || m_phase != Phase::Open || socketEmpty())
        return;
    queueOnce(m_readQueued, [this] {
        if (m_paused)
            return;
        take();
        tell();
    });
}

void RemoteComm::queueOnce(bool &queued, std::function<void()> work)
{
    // One call at a time waits in the event loop; one queued for an open since ended is
    // dropped, its flag with it (the next open starts with its own).
    queued = true;
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session, &queued, work = std::move(work)] {
            if (m_session != session)
                return;
            queued = false;
            work();
        },
        Qt::QueuedConnection);
}

void RemoteComm::command(const telnet::Command &c)
{
    using telnet::ComCommand;
    if (c.kind == telnet::Command::Kind::Negotiation) {
        std::vector<std::uint8_t> answer;
        m_options.answer(c.verb, c.option, answer);
        if (!answer.empty())
            sendRaw(answer);
        if (m_phase == Phase::Connecting) {
            if (m_options.comPortRefused())
                failOpen(m_address.hostPort() +
                         " refused the COM port option (RFC 2217): it is no port server of that "
                         "kind, or its port is raw (socket://)");
            else if (m_options.comPortAccepted() && !m_settingsSent)
                sendLineSettings();
        }
        return;
    }
    switch (c.command) {
    case ComCommand::SetBaudRate:
    case ComCommand::SetDataSize:
    case ComCommand::SetParity:
    case ComCommand::SetStopSize:
    case ComCommand::SetControl:
        if (m_phase == Phase::Connecting)
            confirm(c);
        return;
    case ComCommand::NotifyLineState: {
        if (c.value.empty())
            return;
        ++m_notices;
        // Told as the tty's line errors are, coalesced (tell()).
        using namespace telnet::linestate;
        if (m_phase == Phase::Open)
            m_lineErrors |= std::uint8_t(c.value[0] & (Framing | Parity | Overrun | Break));
        return;
    }
    case ComCommand::NotifyModemState: {
        if (c.value.empty())
            return;
        ++m_notices;
        using namespace telnet::modemstate;
        const std::uint8_t v = c.value[0];
        const ModemLines lines{(v & Cts) != 0, (v & Dsr) != 0, (v & Dcd) != 0, (v & Ri) != 0};
        // A ring pulse told only by its trailing edge (bit 2) is a change all the same.
        const bool changed = !m_lines || *m_lines != lines || (v & 0x04);
        m_lines = lines;
        if (changed && m_phase == Phase::Open)
            m_linesChanged = true;
        return;
    }
    case ComCommand::FlowControlSuspend: m_suspended = true; return;
    case ComCommand::FlowControlResume:
        m_suspended = false;
        if (m_phase == Phase::Open)
            handOver();
        return;
    default: return;
    }
}

void RemoteComm::readDevice()
{
    take();
    tellLater();
}

void RemoteComm::discardInput()
{
    // What the socket holds goes too, but the server's commands among it still count.
    const std::uint64_t session = m_session;
    for (;;) {
        clearHeld();
        if (m_phase != Phase::Open || socketEmpty())
            break;
        take();
        if (m_session != session)
            return;
        clearInput();
    }
    m_arrived = false;
    tellLater(); // the notices among what was purged, a hang-up behind it
    if (m_phase == Phase::Open && telnet()) {
        const std::uint8_t what = telnet::purge::Receive;
        sendComPort(telnet::ComCommand::PurgeData, {&what, 1});
    }
}

void RemoteComm::inputTaken()
{
    m_arrived = false;
    tellLater();
}

// ---- telling the owner ---------------------------------------------------------------------

bool RemoteComm::toTell() const
{
    return m_told && (m_arrived || m_lineErrors != 0 || m_linesChanged ||
                      (m_phase == Phase::Lost && !m_lossTold));
}

void RemoteComm::tellLater()
{
    if (m_tellQueued || !toTell())
        return;
    queueOnce(m_tellQueued, [this] { tell(); });
}

void RemoteComm::tell()
{
    if (!m_told)
        return; // told after OnOpened (openTold)
    const std::uint64_t session = m_session;
    const auto gone = [this, session] { return m_session != session || !PortOpen(); };
    // The bytes first: an error or a hang-up comes after what arrived before it.
    if (std::exchange(m_arrived, false) && !m_in.empty() && !m_paused &&
        m_values.rThreshold() > 0) {
        raise(comEvReceive);
        if (gone())
            return;
    }
    // Line errors: once a kind at most, then none for LineEventMs (what comes meanwhile is
    // told when it is over), so that a flood of notices is a few events, not one a notice.
    if (m_lineErrors != 0 && !m_lineTimer->isActive() && m_phase == Phase::Open) {
        using namespace telnet::linestate;
        const std::uint8_t errors = std::exchange(m_lineErrors, 0);
        m_lineTimer->start();
        for (const auto &[bit, code] :
             {std::pair{Framing, comEventFrame}, std::pair{Parity, comEventRxParity},
              std::pair{Overrun, comEventRxOver}, std::pair{Break, comEventBreak}}) {
            if (!(errors & bit))
                continue;
            raise(code);
            if (gone())
                return;
        }
    }
    if (m_linesChanged && !m_linesTimer->isActive() && m_phase == Phase::Open) {
        m_linesChanged = false;
        m_linesTimer->start();
        tellModemLines();
        if (gone())
            return;
    }
    if (m_phase == Phase::Lost && !m_lossTold) {
        m_lossTold = true;
        m_lineTimer->stop();
        m_linesTimer->stop();
        tellModemLines(); // unknown now
        if (gone())
            return;
        if (m_unsentAtLoss) {
            tellWriteError(SystemError(ECONNRESET, "Writing to " + m_path + ": " + m_goneWhy));
            if (gone())
                return;
        }
        tellHangUp(SystemError(ECONNRESET, m_path + ": " + m_goneWhy));
    }
}

// ---- sending -----------------------------------------------------------------------------

std::size_t RemoteComm::driverQueued()
{
    return std::size_t(m_socket ? m_socket->bytesToWrite() : 0);
}

void RemoteComm::discardOutput()
{
    m_out.clear();
    // What the socket has taken is on its way; the server drops what its line has not sent.
    if (m_phase == Phase::Open && telnet()) {
        const std::uint8_t what = telnet::purge::Transmit;
        sendComPort(telnet::ComCommand::PurgeData, {&what, 1});
    }
}

void RemoteComm::outputQueued()
{
    // Handed over when flushed, or else from the event loop: a frame queued a byte at a time
    // goes in one write.
    if (m_handOverQueued)
        return;
    m_handOverQueued = true;
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (m_session != session)
                return; // the flag is another open's now
            m_handOverQueued = false;
            handOver();
        },
        Qt::QueuedConnection);
}

void RemoteComm::onBytesWritten()
{
    handOver();
}

void RemoteComm::handOver()
{
    if (m_phase != Phase::Open || !m_socket || m_suspended || m_out.empty())
        return;
    handOverTo(m_socket);
}

void RemoteComm::handOverTo(QTcpSocket *socket)
{
    // No more than the socket's own bound: the rest waits here, where a purge can reach it.
    const qint64 room = SocketBufferSize - socket->bytesToWrite();
    if (room <= 0)
        return;
    const std::size_t n = std::min(m_out.size(), std::size_t(room));
    m_encoded.clear();
    if (telnet()) {
        m_chunk.assign(m_out.begin(), m_out.begin() + std::ptrdiff_t(n));
        telnet::EncodeData(m_chunk, m_encoded);
    } else {
        m_encoded.assign(m_out.begin(), m_out.begin() + std::ptrdiff_t(n));
    }
    m_out.erase(m_out.begin(), m_out.begin() + std::ptrdiff_t(n));
    socket->write(reinterpret_cast<const char *>(m_encoded.data()), qint64(m_encoded.size()));
    socket->flush(); // to the system now, not when the event loop next runs
}

void RemoteComm::sendComPort(telnet::ComCommand command, std::span<const std::uint8_t> value)
{
    // A scratch of its own: a write may hand the queue over (bytesWritten) meanwhile.
    m_command.clear();
    telnet::EncodeComPort(command, value, m_command);
    sendRaw(m_command);
}

void RemoteComm::sendControl(std::uint8_t value)
{
    sendComPort(telnet::ComCommand::SetControl, {&value, 1});
}

void RemoteComm::sendRaw(std::span<const std::uint8_t> bytes)
{
    if (!m_socket || bytes.empty())
        return;
    // Commands go ahead of data still queued here, as a local port's line changes do.
    m_socket->write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
    m_socket->flush();
}

// ---- the rest ------------------------------------------------------------------------------

void RemoteComm::raiseLater(std::int16_t code)
{
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session, code] {
            if (m_session == session && m_phase == Phase::Open)
                raise(code);
        },
        Qt::QueuedConnection);
}

} // namespace hexframe
