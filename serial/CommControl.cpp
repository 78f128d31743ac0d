#include "serial/CommControl.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace hexframe {

namespace {

std::int16_t Count16(std::size_t n)
{
    return std::int16_t(std::min<std::size_t>(n, INT16_MAX));
}

} // namespace

CommControl::CommControl(QObject *parent)
    : QObject(parent), m_devices(std::make_shared<const DeviceMap>())
{
}

void CommControl::setDevices(std::shared_ptr<const DeviceMap> devices)
{
    if (!devices)
        throw std::invalid_argument("A serial control needs a device map");
    m_devices = std::move(devices);
}

void CommControl::setCommPort(std::int16_t port)
{
    if (port < 1)
        throw std::invalid_argument("Invalid port number " + std::to_string(port));
    if (PortOpen() || connecting())
        throw std::logic_error("Port already open: close it before changing the port number");
    m_commPort = port;
}

void CommControl::setLine(const LineSettings &line)
{
    CheckLine(line);
    applyLine(line);
    m_settings = line;
}

void CommControl::setHandshaking(std::int16_t handshaking)
{
    if (handshaking < comNone || handshaking > comRTSXOnXOff)
        throw std::invalid_argument("Invalid handshaking " + std::to_string(handshaking));
    LineSettings changed = m_settings;
    changed.handshaking = handshaking;
    applyHandshaking(changed);
    m_settings = changed;
}

void CommControl::setDTREnable(bool enable)
{
    applyDtr(enable);
    m_dtr = enable;
}

void CommControl::setRTSEnable(bool enable)
{
    applyRts(enable);
    m_rts = enable;
}

void CommControl::setPortOpen(bool open)
{
    if (open) {
        if (PortOpen() || connecting())
            throw std::logic_error("Port already open: COM" + std::to_string(m_commPort));
        openPort();
    } else if (PortOpen() || connecting()) {
        closePort();
    }
}

void CommControl::requireOpen(const char *what) const
{
    if (!PortOpen())
        throw std::logic_error(std::string("Operation valid only when the port is open: ") + what);
    throwIfGone();
}

std::string CommControl::portName() const
{
    return "COM" + std::to_string(m_commPort) + " (" + m_path + ")";
}

std::int16_t CommControl::InBufferCount()
{
    requireReadable("InBufferCount");
    readDevice();
    return Count16(m_in.size());
}

void CommControl::setInBufferCount(std::int16_t count)
{
    if (count != 0)
        throw std::invalid_argument("InBufferCount can only be set to 0");
    clearInput();
    discardInput();
    readingChanged();
}

std::vector<std::uint8_t> CommControl::Input()
{
    requireReadable("Input");
    readDevice();
    // The buffer itself goes to the caller: no byte is copied. The next one starts with room
    // for what came this time.
    std::vector<std::uint8_t> bytes;
    bytes.swap(m_in);
    m_times.taken();
    m_lastTaken = bytes.size();
    m_in.reserve(std::min(bytes.capacity() / 2, InBufferSize));
    readingChanged();
    inputTaken();
    return bytes;
}

void CommControl::setReceivePaused(bool paused)
{
    m_paused = paused;
    // A short burst waits in the device, costing no wake-up until the pause ends. A stream
    // that brought more than the driver comfortably holds last time is read on into the input
    // buffer meanwhile, by the controls whose driver's buffer is small.
    if (paused)
        m_holdReading = m_lastTaken >= StreamThreshold;
    readingChanged();
}

std::int16_t CommControl::OutBufferCount()
{
    requireOpen("OutBufferCount");
    // Nothing has reached the device since its queue was emptied: what waits is all here. A
    // frame handed over byte by byte, the count read after each, costs no call into the
    // driver for it.
    const std::size_t ours = m_out.size() + inFlight();
    if (m_driverQueueEmpty)
        return Count16(ours);
    return Count16(ours + driverQueued());
}

void CommControl::setOutBufferCount(std::int16_t count)
{
    if (count != 0)
        throw std::invalid_argument("OutBufferCount can only be set to 0");
    if (!PortOpen()) {
        m_out.clear();
        return;
    }
    discardOutput();
}

void CommControl::setOutput(std::span<const std::uint8_t> bytes)
{
    requireOpen("Output");
    // Bytes wait in the output queue and go to the device in one write once the event loop
    // runs: a frame written a byte at a time costs one write, not one per byte. They count in
    // OutBufferCount until the device has sent them.
    const std::size_t held = m_out.size() + inFlight();
    const std::size_t room = OutBufferSize - std::min(OutBufferSize, held);
    const std::size_t queued = std::min(room, bytes.size());
    m_out.insert(m_out.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(queued));
    if (queued < bytes.size()) {
        m_lostOutput += bytes.size() - queued;
        raiseLater(comEventTxFull);
    }
    outputQueued();
}

Micros CommControl::flushOutput()
{
    if (live() && !m_out.empty())
        handOutput();
    return Now();
}

std::optional<ModemLines> CommControl::modemLines() const
{
    return live() ? m_lines : std::nullopt;
}

void CommControl::raise(std::int16_t code)
{
    m_commEvent = code;
    tellComm();
}

void CommControl::raiseLater(std::int16_t code)
{
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (PortOpen())
                raise(code);
        },
        Qt::QueuedConnection);
}

void CommControl::tellModemLinesLater()
{
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (m_session == session && PortOpen())
                tellModemLines();
        },
        Qt::QueuedConnection);
}

void CommControl::linesOpened()
{
    m_linesOpened = true;
    tellModemLines();
}

void CommControl::linesClosed()
{
    if (std::exchange(m_linesOpened, false))
        tellModemLines();
}

void CommControl::reportLater(Report report, std::error_code error)
{
    const std::uint64_t session = m_session;
    const bool hungUp = report == Report::HangUp;
    const std::string what =
        hungUp ? "Reading from " + m_path + ": the device hung up" : "Writing to " + m_path;
    QMetaObject::invokeMethod(
        this,
        [this, session, hungUp, error, what] {
            if (m_session != session || !PortOpen())
                return;
            const std::system_error e(error, what);
            if (hungUp)
                tellHangUp(e);
            else
                tellWriteError(e);
        },
        Qt::QueuedConnection);
}

} // namespace hexframe
