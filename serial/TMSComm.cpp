#include "serial/TMSComm.h"

#include "serial/ModemWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace hexframe {

namespace {

// How long after bytes arrive the driver's error counters are read again (besides at once), and
// how often the modem lines of a device that cannot wait for them are read.
constexpr int CounterPollMs = 100;

std::system_error SystemError(int error, const std::string &what)
{
    return std::system_error(error, std::generic_category(), what);
}

} // namespace

TMSComm::TMSComm(QObject *parent) : CommControl(parent)
{
    // A framing or parity error, a break or an overrun comes with bytes (the bytes in error,
    // or the ones after those lost): the counters are read when bytes arrive, and once more a
    // little later for an error the driver counted just after them. A quiet line costs
    // nothing.
    m_errorTimer = new QTimer(this);
    m_errorTimer->setSingleShot(true);
    m_errorTimer->setInterval(CounterPollMs);
    connect(m_errorTimer, &QTimer::timeout, this, [this] { checkLineErrors(); });
    m_counterTimer = new QTimer(this);
    m_counterTimer->setInterval(CounterPollMs);
    connect(m_counterTimer, &QTimer::timeout, this, [this] { pollModemLines(); });
    m_modemWatch =
        new ModemWatch([this](ModemWatch::Report report,
                              const ModemState &state) { onModemReport(int(report), state); },
                       this);
}

TMSComm::~TMSComm()
{
    stopReporting(); // the owner is going away too: no word of the close
    TMSComm::closePort();
}

void TMSComm::applyLine(const LineSettings &line)
{
    if (live())
        ApplyLineSettings(m_fd, line);
}

void TMSComm::openPort()
{
    const std::string path = m_devices->path(m_commPort);
    const std::string name = "COM" + std::to_string(m_commPort) + " (" + path + ")";

    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw SystemError(errno, "Cannot open " + name);
    auto fail = [&](int error, const std::string &step) {
        ::close(fd);
        return SystemError(error, "Cannot open " + name + ": " + step);
    };
    // /dev/null, a plain file or a pipe opens like any device; the system's word for what is
    // wrong with it ("Inappropriate ioctl for device") would only come at the line settings.
    if (!isatty(fd))
        throw fail(ENOTTY, "not a serial port");
    // TIOCEXCL alone does not stop root; the lock does, against any program that locks too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw errno == EWOULDBLOCK ? fail(EBUSY, "in use by another program") : fail(errno, "lock");
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY)
        throw fail(errno, "exclusive use");
    if (tcflush(fd, TCIOFLUSH) != 0 && errno != ENOTTY)
        throw fail(errno, "flush");
    try {
        ApplyLineSettings(fd, m_settings);
    } catch (const std::system_error &e) {
        throw fail(e.code().value(), "line settings");
    }

    m_fd = fd;
    m_path = path;
    ++m_session;
    m_hungUp = false;
    clearInput();
    m_out.clear();
    m_driverQueueEmpty = true; // flushed both ways above
    try {
        applyModemLine(TIOCM_DTR, m_dtr);
        applyModemLine(TIOCM_RTS, m_rts);
    } catch (...) {
        closePort();
        throw;
    }

    serial_icounter_struct counters{};
    m_haveCounters = ioctl(fd, TIOCGICOUNT, &counters) == 0;
    if (m_haveCounters) {
        m_counters = {counters.frame, counters.parity, counters.overrun + counters.buf_overrun,
                      counters.brk};
    }

    // A pseudo-terminal has no modem lines (ENOTTY); neither, for this purpose, has a device
    // whose lines cannot be read.
    ModemState lines;
    if (ReadModemState(fd, lines) == 0) {
        m_lines = lines.lines;
        m_rings = lines.rings;
        m_modemWatch->start(TtyModemDevice(fd), lines);
    }

    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { onWritable(); });
    updateNotifiers();

    linesOpened();
}

void TMSComm::closePort()
{
    m_counterTimer->stop();
    m_errorTimer->stop();
    forgetModemLines(false);
    if (m_fd >= 0 && !m_hungUp) {
        try {
            flushQueue(); // what was written before the close still goes out
        } catch (const std::system_error &) {
        }
    }
    // Notifiers may be closing from inside their own signal: let them go once it returns.
    for (QSocketNotifier **n : {&m_readNotifier, &m_writeNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    clearInput();
    m_out.clear();
    m_hungUp = false;
    linesClosed();
}

void TMSComm::throwIfGone() const
{
    if (m_hungUp)
        throw SystemError(EIO, portName() + " is gone: the device hung up");
}

void TMSComm::applyModemLine(int line, bool on)
{
    if (!PortOpen())
        return;
    if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
        // Pseudo-terminals and some adapters have no modem lines: nothing to set.
        if (errno == ENOTTY || errno == EINVAL)
            return;
        throw SystemError(errno, std::string("Setting ") + (line == TIOCM_DTR ? "DTR" : "RTS") +
                                     " on " + m_path);
    }
}

void TMSComm::applyDtr(bool on)
{
    if (live())
        applyModemLine(TIOCM_DTR, on);
}

void TMSComm::applyRts(bool on)
{
    if (live())
        applyModemLine(TIOCM_RTS, on);
}

void TMSComm::discardInput()
{
    if (live())
        tcflush(m_fd, TCIFLUSH);
}

std::size_t TMSComm::driverQueued()
{
    int pending = 0;
    if (ioctl(m_fd, TIOCOUTQ, &pending) != 0) {
        if (errno != ENOTTY && errno != EINVAL)
            throw SystemError(errno, "Reading the output queue of " + m_path);
        pending = 0;
    }
    return std::size_t(std::max(pending, 0));
}

void TMSComm::discardOutput()
{
    requireOpen("OutBufferCount");
    // Bytes not yet handed to the driver are handed over first, so that a purge discards
    // exactly what it would had every byte been written at once: what the line has not sent.
    flushQueue();
    m_out.clear();
    m_driverQueueEmpty = tcflush(m_fd, TCOFLUSH) == 0;
    updateNotifiers();
}

void TMSComm::flushQueue()
{
    std::uint8_t chunk[4096];
    while (!m_out.empty()) {
        const std::size_t n = std::min(m_out.size(), sizeof chunk);
        std::copy_n(m_out.begin(), n, chunk);
        const ssize_t written = ::write(m_fd, chunk, n);
        if (written > 0) {
            m_driverQueueEmpty = false;
            m_out.erase(m_out.begin(), m_out.begin() + written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
            break; // the driver is full: the rest waits for the next writable
        const int error = written < 0 ? errno : EIO;
        hangUp(error);
        // EIO is the other end gone: said as the hang-up that a read would have found.
        throw SystemError(error, "Writing to " + m_path +
                                     (error == EIO ? ": the device hung up" : std::string()));
    }
}

void TMSComm::handOutput()
{
    flushQueue();
    updateNotifiers();
}

void TMSComm::updateNotifiers()
{
    const bool reading = live();
    if (m_readNotifier)
        m_readNotifier->setEnabled(reading && wantsInput());
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(reading && !m_out.empty());
}

void TMSComm::drainDriver(bool raiseEvents)
{
    if (!PortOpen() || m_hungUp)
        return;
    // Never more than the input buffer holds: once it is full the rest waits in the driver,
    // which holds the sender back (a pseudo-terminal, a USB adapter, a line with flow
    // control), until a read makes room. Nothing is taken only to be thrown away.
    std::size_t arrived = 0;
    while (m_in.size() < InBufferSize) {
        const std::size_t old = m_in.size();
        const std::size_t want = std::min(InBufferSize - old, ReadChunk);
        m_in.resize(old + want);
        const ssize_t n = ::read(m_fd, m_in.data() + old, want);
        m_in.resize(old + std::size_t(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            m_times.arrived(old, Now());
            arrived += std::size_t(n);
            if (std::size_t(n) < want)
                break; // the driver is empty for now
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        hangUp(n < 0 ? errno : EIO); // read 0 or EIO: the other end is gone
        break;
    }
    // A full buffer stops the read notifier (it would report the driver's bytes again and
    // again); taking the input or emptying the buffer starts it again.
    if (m_in.size() >= InBufferSize)
        updateNotifiers();
    if (arrived > 0 && m_haveCounters && !m_errorTimer->isActive())
        m_errorTimer->start();
    if (raiseEvents && arrived > 0 && m_values.rThreshold() > 0)
        raise(comEvReceive);
}

void TMSComm::onReadable()
{
    drainDriver(!m_paused);
    if (PortOpen() && m_haveCounters)
        checkLineErrors();
}

void TMSComm::onWritable()
{
    if (!PortOpen() || m_hungUp)
        return;
    try {
        flushQueue();
    } catch (const std::system_error &) {
        return; // hung up, and reported
    }
    updateNotifiers();
}

void TMSComm::checkLineErrors()
{
    if (!PortOpen() || m_hungUp || !m_haveCounters)
        return;
    serial_icounter_struct now{};
    if (ioctl(m_fd, TIOCGICOUNT, &now) != 0)
        return;
    const Counters c{now.frame, now.parity, now.overrun + now.buf_overrun, now.brk};
    const Counters before = m_counters;
    m_counters = c;
    if (c.frame != before.frame)
        raise(comEventFrame);
    if (c.parity != before.parity && PortOpen())
        raise(comEventRxParity);
    if (c.overrun != before.overrun && PortOpen())
        raise(comEventRxOver);
    if (c.brk != before.brk && PortOpen())
        raise(comEventBreak);
}

void TMSComm::hangUp(int error)
{
    // Reported once: the descriptor stays readable after a hang-up, so watching it further
    // would spin. The port stays open until the owner closes it; writes now fail.
    m_hungUp = true;
    m_counterTimer->stop();
    m_errorTimer->stop();
    updateNotifiers();
    forgetModemLines(true);
    // Bytes the transmit property took that never reached the device: a failed write, told
    // now rather than at the next write, which may never come.
    if (!m_out.empty()) {
        m_lostOutput += m_out.size();
        m_out.clear();
        reportLater(Report::WriteError, {error, std::generic_category()});
    }
    reportLater(Report::HangUp, {error, std::generic_category()});
}

void TMSComm::onModemReport(int report, const ModemState &state)
{
    switch (ModemWatch::Report(report)) {
    case ModemWatch::Report::Changed:
        m_lines = state.lines;
        m_rings = state.rings;
        tellModemLines();
        break;
    case ModemWatch::Report::Gone:
        // The read side notices the hang-up on its own; the lines are unknown from now on.
        if (std::exchange(m_lines, std::nullopt))
            tellModemLines();
        break;
    case ModemWatch::Report::CannotWait:
        m_pollLines = true;
        m_counterTimer->start();
        pollModemLines(); // whatever changed since the thread last read
        break;
    }
}

void TMSComm::pollModemLines()
{
    if (!m_pollLines || !PortOpen() || m_hungUp)
        return;
    ModemState now;
    if (ReadModemState(m_fd, now) != 0) {
        m_pollLines = false;
        if (std::exchange(m_lines, std::nullopt))
            tellModemLines();
        return;
    }
    if (m_lines == now.lines && m_rings == now.rings)
        return;
    m_lines = now.lines;
    m_rings = now.rings;
    tellModemLines();
}

void TMSComm::forgetModemLines(bool report)
{
    // The thread's reports still queued are dropped by the stop: they are about lines that are
    // no longer known.
    m_modemWatch->stop();
    m_pollLines = false;
    m_rings = 0;
    if (!std::exchange(m_lines, std::nullopt) || !report)
        return;
    // Queued: a hang-up may be noticed deep inside a call the owner is in the middle of.
    tellModemLinesLater();
}

} // namespace hexframe
