#include "serial/PortLink.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace hexframe {

namespace {

const QString WriteFailedLine = QStringLiteral("<Error> Failed to write data to port !");

} // namespace

QString PortLink::EventLine(std::int16_t code)
{
    switch (code) {
    case comEventFrame: return QStringLiteral("<Message> 帧错误");
    case comEventRxOver: return QStringLiteral("<Message> 接收缓冲区溢出");
    case comEventRxParity: return QStringLiteral("<Message> 寄偶校验错");
    case comEventTxFull: return QStringLiteral("<Message> 发送缓冲区溢出");
    case comEventDCB: return QStringLiteral("<Message> 检索端口的设备控制块时的意外错误");
    default: return {};
    }
}

namespace {

// The system's error code of a failure, when it carries one.
int ErrorCode(const std::exception &e)
{
    if (const auto *system = dynamic_cast<const std::system_error *>(&e))
        return system->code().value();
    return 0;
}

const std::runtime_error UnknownError("unknown error");

} // namespace

PortLink::PortLink(IMSComm &comm, LinkHost &host)
    : m_comm(comm), m_host(host), m_settleTimer(std::make_unique<QTimer>()),
      m_quietTimer(std::make_unique<QTimer>()), m_silenceTimer(std::make_unique<QTimer>())
{
    m_silenceTimer->setSingleShot(true);
    m_silenceTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_silenceTimer.get(), &QTimer::timeout, [this] {
        try {
            readSilent(true);
        } catch (const std::exception &x) {
            m_host.unhandledError(QString::fromUtf8(x.what()));
        }
    });
    m_settleTimer->setSingleShot(true);
    m_settleTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_settleTimer.get(), &QTimer::timeout, [this] { readAfterSettle(); });
    m_quietTimer->setSingleShot(true);
    QObject::connect(m_quietTimer.get(), &QTimer::timeout, [this] { endStream(); });
    m_leftOver.reserve(RecvBufSize);
    // What an event's handling could not handle itself (a reset that could not reopen the
    // port) goes to the host: no caller waits for an event.
    m_comm.OnComm = [this] {
        try {
            onCommEvent();
        } catch (const std::exception &x) {
            m_host.unhandledError(QString::fromUtf8(x.what()));
        } catch (...) {
            m_host.unhandledError(QStringLiteral("Unknown error"));
        }
    };
    m_comm.OnModemLines = [this] { m_host.modemLinesReported(); };
    // The line may fail bytes the control had already taken: the same failure path as a
    // write that failed at once.
    m_comm.OnOpened = [this](const std::exception *failure) {
        try {
            connected(failure);
        } catch (const std::exception &x) {
            m_host.unhandledError(QString::fromUtf8(x.what()));
        }
    };
    m_comm.OnWriteError = [this](const std::system_error &e) {
        if (!m_state.opened)
            return;
        try {
            writeFailed(e);
        } catch (const std::exception &x) {
            m_host.unhandledError(QString::fromUtf8(x.what()));
        }
    };
    m_comm.OnHangUp = [this](const std::system_error &e) {
        if (!m_state.opened || m_state.change == PortState::Change::HungUp)
            return;
        try {
            hungUp(e);
        } catch (const std::exception &x) {
            m_host.unhandledError(QString::fromUtf8(x.what()));
        }
    };
}

PortLink::~PortLink()
{
    m_comm.OnComm = nullptr;
    m_comm.OnModemLines = nullptr;
    m_comm.OnHangUp = nullptr;
    m_comm.OnWriteError = nullptr;
    m_comm.OnOpened = nullptr;
}

void PortLink::setState(bool opened, PortState::Change change, const std::exception *failure)
{
    m_state.opened = opened;
    m_state.change = change;
    m_state.error = failure ? ErrorCode(*failure) : 0;
    if (failure)
        m_state.reason = QString::fromUtf8(failure->what());
    else if (change == PortState::Change::Connecting)
        m_state.reason = QString::fromStdString(m_comm.connectingTo());
    else
        m_state.reason.clear();
    m_host.portStateChanged(m_state);
}

void PortLink::configure()
{
    m_comm.setCommPort(1);
    m_comm.setSettings("9600,n,8,1");
    m_comm.setInputLen(0);
    m_comm.setInBufferCount(0);
    m_comm.setSThreshold(1);
    m_comm.setRThreshold(1);
    m_comm.setInputMode(comInputModeBinary);
}

bool PortLink::OpenPort(std::uint8_t port, const LineSettings &line)
{
    if (port == 0)
        return false;
    completePendingRead();
    endStream();
    m_line = line;
    if (m_comm.PortOpen() || m_comm.connecting()) {
        m_comm.setPortOpen(false); // should this fail, everything stays as it was
        setState(false, PortState::Change::Closed);
    }
    try {
        m_comm.setCommPort(port);
        m_comm.setLine(line);
    } catch (const std::exception &e) {
        // Not caught here: the default handler shows it. The port is closed by now and the
        // window must say so.
        setState(false, PortState::Change::OpenFailed, &e);
        throw;
    }
    // The lines are the check boxes' at Open COM, however long a connect takes.
    m_openDtr = m_host.dtrChecked();
    m_openRts = m_host.rtsChecked();
    try {
        m_comm.setPortOpen(true);
    } catch (const std::exception &e) {
        setState(false, PortState::Change::OpenFailed, &e);
        return false;
    }
    if (m_comm.connecting()) {
        setState(false, PortState::Change::Connecting);
        return false;
    }
    connected(nullptr);
    return m_state.opened;
}

void PortLink::connected(const std::exception *failure)
{
    if (failure) {
        setState(false, PortState::Change::OpenFailed, failure);
        return;
    }
    try {
        m_comm.setDTREnable(m_openDtr);
        m_comm.setRTSEnable(m_openRts);
        setState(true, PortState::Change::Opened);
    } catch (const std::exception &e) {
        setState(false, PortState::Change::OpenFailed, &e);
        return;
    }
    // A server may send as soon as it has accepted: what came while the port was connecting
    // raised its event before the port counted as open, and the control raises none again
    // for bytes it has told of. They are read after a settle time, even by a link that reads
    // at once, so that whoever opened the port has taken it (its recording started) first.
    if (m_state.opened && !m_settlePending && m_comm.InBufferCount() > 0)
        startSettle();
}

void PortLink::ClosePort()
{
    completePendingRead();
    endStream();
    setState(false, PortState::Change::Closed);
    if (m_comm.PortOpen() || m_comm.connecting())
        m_comm.setPortOpen(false);
}

void PortLink::ResetPort()
{
    if (!m_comm.PortOpen())
        return;
    if (m_comm.remote()) {
        m_comm.setInBufferCount(0);
        m_comm.setOutBufferCount(0);
        return;
    }
    m_comm.setPortOpen(false);
    m_comm.setInBufferCount(0);
    m_comm.setOutBufferCount(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    try {
        m_comm.setPortOpen(true);
    } catch (const std::exception &e) {
        // The port stays closed: say so, and let the error go on to the default handler.
        setState(false, PortState::Change::ReopenFailed, &e);
        throw;
    }
}

void PortLink::WritePort(const std::uint8_t *data, std::uint16_t length, bool purge)
{
    m_sentAt = Now();
    if (length > MaxWriteLength || !m_state.opened)
        return;
    try {
        std::array<std::uint8_t, MaxWriteLength> copy;
        std::copy_n(data, length, copy.begin());
        if (purge) {
            m_comm.setOutBufferCount(0);
            for (std::size_t i = 0; i < length; ++i) {
                m_comm.setOutput(std::span<const std::uint8_t>(&copy[i], 1));
                if (m_comm.OutBufferCount() >= QueueStopCount)
                    break;
            }
        } else {
            // Queued whole behind what waits, however much that is: nothing is dropped.
            m_comm.setOutput(std::span<const std::uint8_t>(copy.data(), length));
        }
        m_sentAt = m_comm.flushOutput();
    } catch (const std::exception &e) {
        writeFailed(e);
    } catch (...) {
        writeFailed(UnknownError);
    }
}

void PortLink::writeFailed(const std::exception &failure)
{
    // One failure path: log, mark, close. Only an error of this path itself escapes.
    completePendingRead();
    endStream();
    m_host.AddLog(WriteFailedLine);
    setState(false, PortState::Change::WriteFailed, &failure);
    m_comm.setPortOpen(false);
}

void PortLink::hungUp(const std::exception &failure)
{
    // What arrived before the device went is shown first; the port counts as open until a
    // write fails or it is closed, so the next send fails as any failed write does.
    completePendingRead();
    endStream();
    setState(true, PortState::Change::HungUp, &failure);
}

void PortLink::received()
{
    if (silenceGap() > 0) {
        readSilent(false);
        return;
    }
    if (m_readAtOnce) {
        readAndShow(false);
        return;
    }
    if (m_streaming) {
        readStream();
        return;
    }
    // Wait for the rest of a frame that is still arriving. The port takes nothing from the
    // device meanwhile, so the read after the wait gets the whole of it.
    if (!m_settlePending)
        startSettle();
}

void PortLink::startSettle()
{
    m_settlePending = true;
    m_comm.setReceivePaused(true);
    m_settleTimer->start(ReadDelayFor(m_line.baud));
}

void PortLink::onCommEvent()
{
    if (!m_state.opened)
        return;
    const std::int16_t code = m_comm.CommEvent();
    if (code == comEvReceive) {
        received();
        return;
    }
    // What arrived before this event is shown before it, as a blocking wait would have.
    completePendingRead();
    switch (code) {
    case comEventFrame:
        m_host.AddLog(EventLine(code));
        ResetPort();
        return;
    case comEventRxOver:
        m_comm.setInBufferCount(0);
        m_host.AddLog(EventLine(code));
        return;
    case comEventRxParity:
    case comEventDCB: m_host.AddLog(EventLine(code)); return;
    case comEventTxFull:
        m_comm.setOutBufferCount(0);
        m_host.AddLog(EventLine(code));
        return;
    default: return;
    }
}

void PortLink::completePendingRead()
{
    if (m_settlePending) {
        m_settleTimer->stop();
        readAfterSettle();
    }
    showLeftOver();
    showSilent();
}

bool PortLink::waiting() const
{
    return m_settleTimer->isActive() || m_quietTimer->isActive() || m_silenceTimer->isActive();
}

void PortLink::discardInput(std::size_t taken)
{
    // Reading or showing failed: the input buffer is emptied without a word in the log, but
    // what is thrown away is counted.
    m_discarded += taken;
    try {
        m_discarded += std::uint64_t(std::max<std::int16_t>(m_comm.InBufferCount(), 0));
    } catch (...) {
    }
    try {
        m_comm.setInBufferCount(0);
    } catch (const std::exception &e) {
        m_host.unhandledError(QString::fromUtf8(e.what()));
    }
}

void PortLink::readAfterSettle()
{
    m_settlePending = false;
    m_comm.setReceivePaused(false);
    if (!m_state.opened)
        return; // closed during the wait: what arrived stays where it is
    readAndShow(true);
}

void PortLink::readAndShow(bool mayStream)
{
    if (silenceGap() > 0) {
        readSilent(false);
        return;
    }
    std::vector<std::uint8_t> bytes;
    bool taken = false;
    try {
        bytes = m_comm.Input();
        taken = true;
        // Bytes that kept coming for a whole settle wait are a stream: from now on they are
        // read as they come.
        if (mayStream && bytes.size() >= RecvBufSize && !m_streaming) {
            m_streaming = true;
            m_quietTimer->start(ReadDelayFor(m_line.baud));
        }
        ShowReceived(bytes);
        return;
    } catch (...) {
    }
    discardInput(taken ? bytes.size() : 0);
}

void PortLink::readStream()
{
    std::vector<std::uint8_t> bytes;
    bool taken = false;
    try {
        bytes = m_comm.Input();
        taken = true;
        if (bytes.empty())
            return;
        m_quietTimer->start(ReadDelayFor(m_line.baud));
        std::size_t done = 0;
        // The line begun by bytes left over from an earlier read is finished first.
        if (!m_leftOver.empty()) {
            done = std::min(RecvBufSize - m_leftOver.size(), bytes.size());
            m_leftOver.insert(m_leftOver.end(), bytes.begin(),
                              bytes.begin() + std::ptrdiff_t(done));
            if (m_leftOver.size() < RecvBufSize)
                return;
            showLeftOver();
        }
        for (; bytes.size() - done >= RecvBufSize; done += RecvBufSize) {
            m_lineOffset = done;
            showLine(m_comm.inputTime(done), std::span(bytes).subspan(done, RecvBufSize));
        }
        if (done < bytes.size()) {
            m_leftOverTime = m_comm.inputTime(done);
            m_leftOver.assign(bytes.begin() + std::ptrdiff_t(done), bytes.end());
        }
        return;
    } catch (...) {
    }
    m_leftOver.clear();
    discardInput(taken ? bytes.size() : 0);
}

void PortLink::showLeftOver()
{
    if (m_leftOver.empty())
        return;
    // Taken before it is shown, by a swap: what the host does with the line (an answer whose
    // write fails) may complete the pending read again, and must find nothing left over.
    std::vector<std::uint8_t> line;
    line.swap(m_leftOver);
    m_lineOffset = std::size_t(-1);
    try {
        m_host.appendReceived(m_leftOverTime, line);
    } catch (...) {
        m_discarded += line.size(); // the log could not take it
    }
    // Its room serves the next line left over, unless one came meanwhile.
    if (m_leftOver.empty()) {
        line.clear();
        m_leftOver.swap(line);
    }
}

void PortLink::endStream()
{
    m_quietTimer->stop();
    showLeftOver();
    m_streaming = false;
}

void PortLink::ShowReceived(std::span<const std::uint8_t> bytes)
{
    // A chunk longer than a line is shown in lines of RecvBufSize, so that no byte is lost.
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t n = std::min(RecvBufSize, bytes.size() - done);
        m_lineOffset = done;
        showLine(m_comm.inputTime(done), bytes.subspan(done, n));
        done += n;
    }
}

Micros PortLink::receivedAt(std::size_t i) const
{
    if (m_lineOffset == SilentLine) {
        const auto read =
            std::upper_bound(m_silentReads.begin(), m_silentReads.end(), i,
                             [](std::size_t at, const Read &r) { return at < r.offset; });
        return read == m_silentReads.begin() ? m_lastReadAt : std::prev(read)->time;
    }
    return m_lineOffset == std::size_t(-1) ? m_leftOverTime : m_comm.inputTime(m_lineOffset + i);
}

// ---- lines cut at silence ------------------------------------------------------------------

void PortLink::setSilence(double chars, Micros atLeast)
{
    if (chars == m_silenceChars && atLeast == m_silenceAtLeast)
        return;
    // What came before is shown as the link read it so far.
    completePendingRead();
    endStream();
    m_silenceChars = chars;
    m_silenceAtLeast = atLeast;
}

double PortLink::CharMicros(const LineSettings &line)
{
    if (line.baud <= 0)
        return 0;
    const double bits = 1 + line.dataBits + (line.parity == 'n' ? 0 : 1) + line.stopTenths / 10.0;
    return bits * 1e6 / double(line.baud);
}

Micros PortLink::silenceGap() const
{
    return std::max(Micros(std::llround(m_silenceChars * CharMicros(m_line))), m_silenceAtLeast);
}

void PortLink::readSilent(bool quiet)
{
    if (!m_state.opened)
        return;
    const Micros gap = silenceGap();
    std::vector<std::uint8_t> bytes;
    bool taken = false;
    try {
        bytes = m_comm.Input();
        taken = true;
        const double charMicros = CharMicros(m_line);
        // Read by read: a read's bytes share its time.
        for (std::size_t from = 0; from < bytes.size();) {
            const Micros at = m_comm.inputTime(from);
            std::size_t to = from + 1;
            while (to < bytes.size() && m_comm.inputTime(to) == at)
                ++to;
            // The silence before the read: since the read before, less what its bytes took.
            const auto took = Micros(std::llround(double(to - from) * charMicros));
            if (!m_silent.empty() && at - m_lastReadAt - took >= gap)
                showSilent();
            for (std::size_t part = from; part < to;) {
                if (m_silent.empty())
                    m_silentReads.clear();
                m_silentReads.push_back({m_silent.size(), at});
                const std::size_t n = std::min(to - part, RecvBufSize - m_silent.size());
                m_silent.insert(m_silent.end(), bytes.begin() + std::ptrdiff_t(part),
                                bytes.begin() + std::ptrdiff_t(part + n));
                part += n;
                if (m_silent.size() == RecvBufSize) // no silence for a whole line
                    showSilent();
            }
            m_lastReadAt = at;
            m_lastReadSeen = Now();
            from = to;
        }
    } catch (...) {
        discardInput(taken ? bytes.size() : 0);
        return;
    }
    if (m_silent.empty())
        return;
    // The timer's turn, and nothing read since the gap began: the line is whole. A byte
    // begun before the gap ended is read only once it has all come: that long is waited
    // for too, and half a character more for the read's own wake-up.
    const Micros since = Now() - m_lastReadSeen;
    const Micros whole = gap + Micros(std::llround(1.5 * CharMicros(m_line)));
    if (quiet && since >= whole) {
        showSilent();
        return;
    }
    const Micros left = whole - since;
    m_silenceTimer->start(int(std::max<Micros>(1, (left + 999) / 1000)));
}

void PortLink::showSilent()
{
    m_silenceTimer->stop();
    if (m_silent.empty())
        return;
    // Taken before it is shown, as the bytes left over are.
    std::vector<std::uint8_t> line;
    line.swap(m_silent);
    m_lineOffset = SilentLine;
    try {
        m_host.appendReceived(m_silentReads.front().time, line);
    } catch (...) {
        m_discarded += line.size();
    }
    if (m_silent.empty()) {
        line.clear();
        m_silent.swap(line);
    }
}

void PortLink::showLine(Micros time, std::span<const std::uint8_t> line)
{
    m_host.appendReceived(time, line);
}

int PortLink::ReadDelayFor(std::int32_t baud)
{
    switch (baud) {
    case 4800: return 50;
    case 9600: return 35;
    case 19200: return 30;
    case 38400: return 15;
    default: return 50;
    }
}

} // namespace hexframe
