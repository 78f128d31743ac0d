#include "serial/WinComm.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace hexframe {

namespace {

std::system_error SystemError(DWORD error, const std::string &what)
{
    return std::system_error(int(error), std::system_category(), what);
}

std::wstring Wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

ModemLines Lines(DWORD status)
{
    return {(status & MS_CTS_ON) != 0, (status & MS_DSR_ON) != 0, (status & MS_RLSD_ON) != 0,
            (status & MS_RING_ON) != 0};
}

// What the device control block holds for these settings, on top of what the driver had:
// never a zeroed block, whose equal XON and XOFF characters SetCommState refuses.
void FillDcb(DCB &dcb, const LineSettings &s, bool dtr, bool rts)
{
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = DWORD(s.baud);
    dcb.ByteSize = BYTE(s.dataBits);
    switch (s.parity) {
    case 'e': dcb.Parity = EVENPARITY; break;
    case 'o': dcb.Parity = ODDPARITY; break;
    case 'm': dcb.Parity = MARKPARITY; break;
    case 's': dcb.Parity = SPACEPARITY; break;
    default: dcb.Parity = NOPARITY; break;
    }
    dcb.fParity = dcb.Parity != NOPARITY; // without it no parity error is reported
    // What the UART makes of "more than one stop bit": 1.5 with 5 data bits, 2 otherwise,
    // which is also all that Windows accepts.
    dcb.StopBits = s.stopTenths <= 10 ? ONESTOPBIT : s.dataBits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    dcb.fBinary = TRUE;
    const bool rtsCts = s.handshaking == comRTS || s.handshaking == comRTSXOnXOff;
    const bool xonXoff = s.handshaking == comXOnXoff || s.handshaking == comRTSXOnXOff;
    dcb.fOutxCtsFlow = rtsCts;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = xonXoff;
    dcb.fInX = xonXoff;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE
                      : rts  ? RTS_CONTROL_ENABLE
                             : RTS_CONTROL_DISABLE;
    dcb.fErrorChar = FALSE; // a byte in error arrives as it came
    dcb.fNull = FALSE;      // zero bytes are kept
    dcb.fAbortOnError = FALSE;
}

} // namespace

struct WinComm::Overlapped
{
    Overlapped()
    {
        io.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!io.hEvent)
            throw SystemError(GetLastError(), "CreateEventW");
    }
    ~Overlapped() { CloseHandle(io.hEvent); }
    Overlapped(const Overlapped &) = delete;
    Overlapped &operator=(const Overlapped &) = delete;
    OVERLAPPED io{};
};

// The thread that waits for the port's events and reads what arrives. What it read waits
// under `lock` until the window's thread takes it; the driver's reads happen under the same
// lock, by either thread, so bytes keep their order.
struct WinComm::Watch
{
    static constexpr DWORD ModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
    static constexpr DWORD Events = EV_ERR | EV_BREAK | ModemEvents;

    Watch(HANDLE handle, std::function<void()> notify) : h(handle), notify(std::move(notify))
    {
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!stop || !wake) {
            const DWORD error = GetLastError();
            closeEvents();
            throw SystemError(error, "CreateEventW");
        }
    }
    ~Watch()
    {
        finish();
        closeEvents();
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    void start()
    {
        thread = std::thread([this] { run(); });
    }
    void finish()
    {
        if (thread.joinable()) {
            SetEvent(stop);
            thread.join();
        }
    }
    void closeEvents()
    {
        if (stop)
            CloseHandle(stop);
        if (wake)
            CloseHandle(wake);
        stop = wake = nullptr;
    }

    // Reads what the driver holds, at most `room` bytes, appending to `out`; under `lock`.
    // The count asked for is what ClearCommError says is there, so the read returns at once
    // whatever the timeouts (Wine waits for data on reads that Windows returns at once).
    std::size_t readDriver(std::vector<std::uint8_t> &out, std::size_t room, Overlapped &io,
                           DWORD &errors, std::vector<std::pair<std::size_t, Micros>> *marks)
    {
        COMSTAT status{};
        DWORD flags = 0;
        if (!ClearCommError(h, &flags, &status))
            return 0;
        errors |= flags;
        const std::size_t want = std::min<std::size_t>(status.cbInQue, room);
        if (want == 0)
            return 0;
        const std::size_t old = out.size();
        out.resize(old + want);
        DWORD got = 0;
        if (!ReadFile(h, out.data() + old, DWORD(want), &got, &io.io)) {
            if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(h, &io.io, &got, TRUE))
                got = 0;
        }
        out.resize(old + got);
        if (got > 0 && marks)
            marks->emplace_back(old, Now());
        return got;
    }

    // One look at the port after a wake-up: its errors, its lines, what it holds.
    bool service(DWORD mask)
    {
        std::lock_guard hold(lock);
        const std::size_t before = bytes.size();
        const DWORD errorsBefore = errors;
        if (mask & ModemEvents) {
            DWORD status = 0;
            if (GetCommModemStatus(h, &status)) {
                modem = status;
                modemChanged = true;
            }
        }
        const std::size_t taken = inMain.load();
        const std::size_t room =
            reading.load()
                ? WinComm::InBufferSize - std::min(WinComm::InBufferSize, taken + bytes.size())
                : 0;
        if (room > 0) {
            readDriver(bytes, room, readIo, errors, &marks);
        } else {
            COMSTAT status{};
            DWORD flags = 0;
            if (ClearCommError(h, &flags, &status))
                errors |= flags;
        }
        const bool news = bytes.size() != before || errors != errorsBefore ||
                          (modemChanged && (mask & ModemEvents));
        if (news && !posted) {
            posted = true;
            notify();
        }
        return true;
    }

    // The modem lines as they are once a wait has begun. A driver may take the lines it
    // compares against when the wait begins (Wine's does), so a change made between the last
    // look and that moment would never wake the wait: it is seen here instead.
    void lookAtModemLines()
    {
        DWORD status = 0;
        if (!GetCommModemStatus(h, &status))
            return;
        std::lock_guard hold(lock);
        if (status == modem)
            return;
        modem = status;
        modemChanged = true;
        if (!posted) {
            posted = true;
            notify();
        }
    }

    // Whether the port is still there after a failure: ClearCommError answers.
    bool stillThere()
    {
        COMSTAT status{};
        DWORD flags = 0;
        if (!ClearCommError(h, &flags, &status))
            return false;
        std::lock_guard hold(lock);
        errors |= flags;
        return true;
    }

    void reportGone(DWORD error)
    {
        std::lock_guard hold(lock);
        gone = true;
        goneError = error ? error : ERROR_GEN_FAILURE;
        if (!posted) {
            posted = true;
            notify();
        }
    }

    void run()
    {
        Overlapped waitIo;
        DWORD mask = 0;
        DWORD askedFor = 0; // the mask set on the port
        bool pending = false;
        for (;;) {
            // Bytes wake the thread only while it may read them: a level-triggered driver
            // (Wine's) would otherwise report the same waiting bytes again and again.
            const DWORD wanted = Events | (reading.load() ? EV_RXCHAR : 0);
            if (wanted != askedFor) {
                // A new mask ends the pending wait on Windows; not every driver does, so it is
                // ended here in any case before the next one starts.
                SetCommMask(h, wanted);
                askedFor = wanted;
                if (pending) {
                    CancelIoEx(h, &waitIo.io);
                    DWORD n = 0;
                    GetOverlappedResult(h, &waitIo.io, &n, TRUE);
                    pending = false;
                }
            }
            if (!pending) {
                mask = 0;
                if (WaitCommEvent(h, &mask, &waitIo.io)) {
                    service(mask);
                    continue;
                }
                const DWORD error = GetLastError();
                if (error != ERROR_IO_PENDING) {
                    // A driver that cannot wait (or a line error that aborted the wait): look
                    // again shortly, as long as the port still answers.
                    if (!stillThere()) {
                        reportGone(error);
                        return;
                    }
                    service(0);
                    if (WaitForSingleObject(stop, PollMs) == WAIT_OBJECT_0)
                        return;
                    continue;
                }
                pending = true;
                lookAtModemLines();
            }
            const HANDLE handles[] = {stop, waitIo.io.hEvent, wake};
            const DWORD woken = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
            if (woken == WAIT_OBJECT_0)
                break;
            if (woken == WAIT_OBJECT_0 + 1) {
                pending = false;
                DWORD n = 0;
                if (!GetOverlappedResult(h, &waitIo.io, &n, FALSE)) {
                    const DWORD error = GetLastError();
                    if (!stillThere()) {
                        reportGone(error);
                        return;
                    }
                    mask = 0;
                }
                service(mask);
            } else {
                service(0); // room again, or receiving resumed: what waits in the driver
            }
        }
        if (pending) {
            // A mask of 0 ends the pending wait (Wine's driver ends it no other way); the
            // cancel is for a driver that does not. Waited out before its OVERLAPPED goes.
            SetCommMask(h, 0);
            CancelIoEx(h, &waitIo.io);
            DWORD n = 0;
            GetOverlappedResult(h, &waitIo.io, &n, TRUE);
        }
    }

    static constexpr DWORD PollMs = 10;

    HANDLE h;
    std::function<void()> notify;
    HANDLE stop = nullptr;
    HANDLE wake = nullptr;
    std::thread thread;
    Overlapped readIo;

    std::atomic<bool> reading{true};    // the window's thread takes bytes
    std::atomic<std::size_t> inMain{0}; // what its input buffer holds

    std::mutex lock;
    std::vector<std::uint8_t> bytes;                   // read, not yet taken
    std::vector<std::pair<std::size_t, Micros>> marks; // where each read began in them, when
    DWORD errors = 0;                                  // CE_* flags seen
    DWORD modem = 0;
    bool modemChanged = false;
    bool gone = false;
    DWORD goneError = 0;
    bool posted = false; // a report is on its way to the window's thread
};

WinComm::WinComm(QObject *parent) : CommControl(parent) {}

WinComm::~WinComm()
{
    stopReporting(); // the owner is going away too: no word of the close
    try {
        WinComm::closePort();
    } catch (...) {
        // A failing last write, or a thread that cannot be joined: nothing to tell anyone now.
    }
}

void WinComm::applyLines(const LineSettings &settings, bool dtr, bool rts)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(m_handle, &dcb))
        throw SystemError(GetLastError(), "reading the line settings");
    FillDcb(dcb, settings, dtr, rts);
    if (!SetCommState(m_handle, &dcb))
        throw SystemError(GetLastError(), "setting " + std::to_string(settings.baud) + " baud");
}

void WinComm::applyLine(const LineSettings &line)
{
    if (PortOpen() && !m_hungUp)
        applyLines(line, m_dtr, m_rts);
}

void WinComm::openPort()
{
    const std::string path = m_devices->path(m_commPort);
    const std::string name = "COM" + std::to_string(m_commPort) + " (" + path + ")";

    // Share mode 0: no other handle to the port, of this program or another, while it is open.
    // No security attributes: the handle is not inherited.
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            throw SystemError(error, "Cannot open " + name + ": in use by another program");
        throw SystemError(error, "Cannot open " + name);
    }
    auto fail = [&](DWORD error, const std::string &step) {
        CloseHandle(h);
        return SystemError(error, "Cannot open " + name + ": " + step);
    };
    DCB probe{};
    probe.DCBlength = sizeof probe;
    if (!GetCommState(h, &probe))
        throw fail(GetLastError(), "not a serial port");
    SetupComm(h, 16384, 16384); // a request: many drivers keep their own sizes
    if (!PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT))
        throw fail(GetLastError(), "flush");
    m_handle = h;
    try {
        applyLines(m_settings, m_dtr, m_rts);
    } catch (const std::system_error &e) {
        m_handle = nullptr;
        throw fail(DWORD(e.code().value()), "line settings");
    }
    // A read returns at once with what has arrived; writes have no timeout.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!SetCommTimeouts(h, &timeouts)) {
        m_handle = nullptr;
        throw fail(GetLastError(), "timeouts");
    }
    // The error flags so far are whoever used the port last.
    {
        COMSTAT status{};
        DWORD flags = 0;
        ClearCommError(h, &flags, &status);
    }

    m_path = path;
    ++m_session;
    m_hungUp = false;
    clearInput();
    m_out.clear();
    m_writing.clear();
    m_txPurged = false;
    m_driverQueueEmpty = true; // purged both ways above

    DWORD status = 0;
    if (GetCommModemStatus(h, &status))
        m_lines = Lines(status);
    else
        m_lines.reset();

    try {
        m_write = std::make_unique<Overlapped>();
        const std::uint64_t session = m_session;
        m_watch = std::make_unique<Watch>(h, [this, session] {
            QMetaObject::invokeMethod(
                this, [this, session] { onReport(session); }, Qt::QueuedConnection);
        });
    } catch (...) {
        m_write.reset();
        m_handle = nullptr;
        CloseHandle(h);
        throw;
    }
    m_writeNotifier = new QWinEventNotifier(m_write->io.hEvent, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QWinEventNotifier::activated, this, [this] { onWriteDone(); });
    updateReading();
    m_watch->start();

    linesOpened();
}

bool WinComm::finishWrite(bool wait, unsigned long waitMs)
{
    // Whether the write in flight is over (and its bytes gone from m_writing); with `wait`,
    // waits for it up to waitMs, then cancels it.
    if (m_writing.empty())
        return true;
    DWORD done = 0;
    if (wait && WaitForSingleObject(m_write->io.hEvent, waitMs) != WAIT_OBJECT_0)
        CancelIoEx(m_handle, &m_write->io);
    if (!GetOverlappedResult(m_handle, &m_write->io, &done, wait ? TRUE : FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return false;
        m_writing.clear();
        if (error == ERROR_OPERATION_ABORTED && std::exchange(m_txPurged, false))
            return true; // our own purge ended it
        if (!wait) {
            hangUp(error);
            throw SystemError(error, "Writing to " + m_path);
        }
        return true;
    }
    m_writing.clear();
    m_driverQueueEmpty = false;
    return true;
}

void WinComm::closePort()
{
    if (m_handle && !m_hungUp) {
        // What was written before the close still goes out: as long as its bytes take at the
        // line's rate, and a margin.
        try {
            flushQueue();
        } catch (const std::system_error &) {
        }
        const std::size_t left = m_writing.size() + m_out.size();
        const unsigned long ms =
            500 + static_cast<unsigned long>(left * 10 * 1000 /
                                             std::size_t(std::max(m_settings.baud, 1)));
        for (int round = 0; round < 8 && !(m_writing.empty() && m_out.empty()); ++round) {
            finishWrite(true, ms);
            if (!m_out.empty()) {
                try {
                    startWrite();
                } catch (const std::system_error &) {
                    break;
                }
            }
        }
    }
    if (m_writeNotifier) {
        m_writeNotifier->setEnabled(false);
        m_writeNotifier->deleteLater(); // it may be closing from inside its own signal
        m_writeNotifier = nullptr;
    }
    if (m_handle) {
        m_watch.reset(); // stops the thread and waits for it
        if (!m_writing.empty()) {
            CancelIoEx(m_handle, &m_write->io);
            DWORD done = 0;
            GetOverlappedResult(m_handle, &m_write->io, &done, TRUE);
        }
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
    m_write.reset();
    m_writing.clear();
    clearInput();
    m_out.clear();
    m_hungUp = false;
    m_lines.reset();
    linesClosed();
}

void WinComm::throwIfGone() const
{
    if (m_hungUp)
        throw SystemError(ERROR_DEVICE_NOT_CONNECTED, portName() + " is gone: the device hung up");
}

void WinComm::escape(bool dtrLine, bool on)
{
    const DWORD function = dtrLine ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (EscapeCommFunction(m_handle, function))
        return;
    const DWORD error = GetLastError();
    // A port without modem lines: nothing to set.
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)
        return;
    throw SystemError(error, std::string("Setting ") + (dtrLine ? "DTR" : "RTS") + " on " + m_path);
}

void WinComm::applyDtr(bool on)
{
    // The next SetCommState (a Settings write) keeps the line as it is now.
    if (PortOpen() && !m_hungUp)
        escape(true, on);
}

void WinComm::applyRts(bool on)
{
    const bool handshake =
        m_settings.handshaking == comRTS || m_settings.handshaking == comRTSXOnXOff;
    if (PortOpen() && !m_hungUp && !handshake)
        escape(false, on);
}

void WinComm::updateReading()
{
    if (!m_watch)
        return;
    const bool reading = live() && wantsInput();
    m_watch->inMain.store(m_in.size());
    const bool was = m_watch->reading.exchange(reading);
    if (reading && !was)
        SetEvent(m_watch->wake);
}

void WinComm::takeArrived(bool readDriver)
{
    // What the thread read, then (for a caller that wants the input now) what the driver holds.
    if (!m_watch)
        return;
    std::lock_guard hold(m_watch->lock);
    for (const auto &[offset, time] : m_watch->marks)
        m_times.arrived(m_in.size() + offset, time);
    m_watch->marks.clear();
    const std::size_t room = InBufferSize - std::min(InBufferSize, m_in.size());
    const std::size_t moved = std::min(room, m_watch->bytes.size());
    m_in.insert(m_in.end(), m_watch->bytes.begin(), m_watch->bytes.begin() + std::ptrdiff_t(moved));
    m_watch->bytes.erase(m_watch->bytes.begin(), m_watch->bytes.begin() + std::ptrdiff_t(moved));
    if (readDriver && !m_hungUp && m_in.size() < InBufferSize) {
        std::vector<std::pair<std::size_t, Micros>> marks;
        const std::size_t old = m_in.size();
        if (m_watch->readDriver(m_in, InBufferSize - m_in.size(), m_watch->readIo, m_watch->errors,
                                &marks) > 0)
            m_times.arrived(old, marks.back().second);
    }
    m_watch->inMain.store(m_in.size());
}

void WinComm::onReport(std::uint64_t session)
{
    if (session != m_session || !m_watch || !PortOpen() || m_hungUp)
        return;
    const std::size_t before = m_in.size();
    DWORD errors = 0;
    bool modemChanged = false;
    DWORD modem = 0;
    bool gone = false;
    DWORD goneError = 0;
    {
        std::lock_guard hold(m_watch->lock);
        m_watch->posted = false;
        std::swap(errors, m_watch->errors);
        modemChanged = std::exchange(m_watch->modemChanged, false);
        modem = m_watch->modem;
        gone = m_watch->gone;
        goneError = m_watch->goneError;
    }
    takeArrived(false);
    if (m_in.size() >= InBufferSize)
        updateReading();
    if (gone) {
        hangUp(goneError);
        return;
    }
    if (modemChanged) {
        const ModemLines now = Lines(modem);
        const bool ring = now.ri;
        if (m_lines != now || ring) {
            m_lines = now;
            tellModemLines();
            if (session != m_session || !PortOpen())
                return;
        }
    }
    if (m_in.size() > before && !m_paused && m_values.rThreshold() > 0) {
        raise(comEvReceive);
        if (session != m_session || !PortOpen())
            return;
    }
    raiseLineErrors(errors);
}

void WinComm::raiseLineErrors(unsigned long errors)
{
    // In the order of Linux's counters: frame, parity, overrun, break; then the driver's full
    // output buffer. Each may close the port (a framing error resets it).
    const std::uint64_t session = m_session;
    const auto still = [&] { return session == m_session && PortOpen(); };
    if (errors & CE_FRAME)
        raise(comEventFrame);
    if ((errors & CE_RXPARITY) && still())
        raise(comEventRxParity);
    if ((errors & (CE_OVERRUN | CE_RXOVER)) && still())
        raise(comEventRxOver);
    if ((errors & CE_BREAK) && still())
        raise(comEventBreak);
    if ((errors & CE_TXFULL) && still())
        raise(comEventTxFull);
}

void WinComm::discardInput()
{
    if (m_watch) {
        std::lock_guard hold(m_watch->lock);
        m_watch->bytes.clear();
        m_watch->marks.clear();
        if (!m_hungUp)
            PurgeComm(m_handle, PURGE_RXCLEAR);
    }
}

std::size_t WinComm::driverQueued()
{
    COMSTAT status{};
    DWORD flags = 0;
    if (!ClearCommError(m_handle, &flags, &status))
        throw SystemError(GetLastError(), "Reading the output queue of " + m_path);
    return status.cbOutQue;
}

void WinComm::discardOutput()
{
    requireOpen("OutBufferCount");
    // What the line has not sent is discarded: the queue, the write in flight and the
    // driver's buffer.
    m_out.clear();
    if (!m_writing.empty())
        m_txPurged = true;
    m_driverQueueEmpty = PurgeComm(m_handle, PURGE_TXABORT | PURGE_TXCLEAR) != 0;
    if (!m_writing.empty()) {
        DWORD done = 0;
        GetOverlappedResult(m_handle, &m_write->io, &done, TRUE);
        m_writing.clear();
        m_txPurged = false;
        m_writeNotifier->setEnabled(false);
    }
}

void WinComm::outputQueued()
{
    // Handed to the driver once the event loop runs, so that a frame written a byte at a time
    // is one write.
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session != m_session || !PortOpen() || m_hungUp)
                return;
            try {
                flushQueue();
            } catch (const std::system_error &) {
            }
        },
        Qt::QueuedConnection);
}

void WinComm::startWrite()
{
    if (!m_writing.empty() || m_out.empty())
        return;
    const std::size_t n = std::min(m_out.size(), WriteChunk);
    m_writing.assign(m_out.begin(), m_out.begin() + std::ptrdiff_t(n));
    m_out.erase(m_out.begin(), m_out.begin() + std::ptrdiff_t(n));
    DWORD done = 0;
    if (WriteFile(m_handle, m_writing.data(), DWORD(n), &done, &m_write->io)) {
        m_writing.clear();
        m_driverQueueEmpty = false;
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        m_writeNotifier->setEnabled(true);
        return;
    }
    m_writing.clear();
    hangUp(error);
    throw SystemError(error, "Writing to " + m_path);
}

void WinComm::flushQueue()
{
    while (!m_out.empty()) {
        if (!finishWrite(false, 0))
            return; // the driver is busy: the rest goes when the write in flight is done
        startWrite();
    }
}

void WinComm::onWriteDone()
{
    if (!PortOpen() || m_hungUp || m_writing.empty()) {
        if (m_writeNotifier)
            m_writeNotifier->setEnabled(false);
        return;
    }
    try {
        if (!finishWrite(false, 0))
            return;
        m_writeNotifier->setEnabled(false);
        flushQueue();
    } catch (const std::system_error &) {
        // hung up, and reported
    }
}

std::int64_t WinComm::driverBaudRate() const
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!PortOpen() || !GetCommState(m_handle, &dcb))
        return -1;
    return dcb.BaudRate;
}

void WinComm::hangUp(unsigned long error)
{
    // Reported once; the port stays open until the owner closes it, and writes now fail.
    m_hungUp = true;
    if (m_watch)
        m_watch->reading.store(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    if (std::exchange(m_lines, std::nullopt))
        tellModemLinesLater();
    if (!m_out.empty() || !m_writing.empty()) {
        m_lostOutput += m_out.size() + m_writing.size();
        m_out.clear();
        reportLater(Report::WriteError, {int(error), std::system_category()});
    }
    reportLater(Report::HangUp, {int(error), std::system_category()});
}

} // namespace hexframe
