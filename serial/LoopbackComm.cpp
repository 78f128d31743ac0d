#include "serial/LoopbackComm.h"

#include <algorithm>
#include <stdexcept>

namespace hexframe {

bool IsLoopbackDevice(std::string_view device)
{
    return device == LoopbackDevice;
}

LoopbackComm::LoopbackComm(QObject *parent)
    : QObject(parent), m_devices(std::make_shared<const DeviceMap>())
{
}

LoopbackComm::~LoopbackComm()
{
    OnModemLines = nullptr;
}

void LoopbackComm::setDevices(std::shared_ptr<const DeviceMap> devices)
{
    if (!devices)
        throw std::invalid_argument("A serial control needs a device map");
    m_devices = std::move(devices);
}

void LoopbackComm::setCommPort(std::int16_t port)
{
    if (port < 1)
        throw std::invalid_argument("Invalid port number " + std::to_string(port));
    if (m_open)
        throw std::logic_error("Port already open: close it before changing the port number");
    m_commPort = port;
}

void LoopbackComm::setLine(const LineSettings &line)
{
    CheckLine(line); // validated as every control validates it
    m_settings = line;
}

void LoopbackComm::setHandshaking(std::int16_t handshaking)
{
    if (handshaking < comNone || handshaking > comRTSXOnXOff)
        throw std::invalid_argument("Invalid handshaking " + std::to_string(handshaking));
    m_settings.handshaking = handshaking;
}

void LoopbackComm::setPortOpen(bool open)
{
    if (open == m_open) {
        if (open)
            throw std::logic_error("Port already open: COM" + std::to_string(m_commPort));
        return;
    }
    m_open = open;
    ++m_session;
    m_coming.clear();
    m_comingTimes.clear();
    m_in.clear();
    m_times.reset();
    if (OnModemLines)
        OnModemLines();
}

void LoopbackComm::requireOpen(const char *what) const
{
    if (!m_open)
        throw std::logic_error(std::string("Operation valid only when the port is open: ") + what);
}

void LoopbackComm::linesChanged()
{
    if (!m_open)
        return;
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session == m_session && m_open && OnModemLines)
                OnModemLines();
        },
        Qt::QueuedConnection);
}

void LoopbackComm::setDTREnable(bool enable)
{
    const bool changed = enable != m_dtr;
    m_dtr = enable;
    if (changed)
        linesChanged();
}

void LoopbackComm::setRTSEnable(bool enable)
{
    const bool changed = enable != m_rts;
    m_rts = enable;
    if (changed)
        linesChanged();
}

std::optional<ModemLines> LoopbackComm::modemLines() const
{
    if (!m_open)
        return std::nullopt;
    return ModemLines{m_rts, m_dtr, m_dtr, false};
}

void LoopbackComm::takeArrived()
{
    // What came back moves into the input buffer, as far as it has room; the rest waits.
    const std::size_t room = InBufferSize - std::min(InBufferSize, m_in.size());
    const std::size_t n = std::min(room, m_coming.size());
    if (n == 0)
        return;
    const std::size_t base = m_in.size();
    for (const auto &[offset, time] : m_comingTimes)
        if (offset < n)
            m_times.arrived(base + offset, time);
    m_in.insert(m_in.end(), m_coming.begin(), m_coming.begin() + std::ptrdiff_t(n));
    m_coming.erase(m_coming.begin(), m_coming.begin() + std::ptrdiff_t(n));
    std::vector<std::pair<std::size_t, Micros>> left;
    for (const auto &[offset, time] : m_comingTimes)
        if (offset >= n)
            left.emplace_back(offset - n, time);
    m_comingTimes.swap(left);
}

void LoopbackComm::deliverLater()
{
    const std::uint64_t session = m_session;
    QMetaObject::invokeMethod(
        this,
        [this, session] {
            if (session != m_session || !m_open || m_paused || m_coming.empty())
                return;
            takeArrived();
            if (m_values.rThreshold() > 0) {
                m_commEvent = comEvReceive;
                if (OnComm)
                    OnComm();
            }
        },
        Qt::QueuedConnection);
}

void LoopbackComm::setOutput(std::span<const std::uint8_t> bytes)
{
    requireOpen("Output");
    if (bytes.empty())
        return;
    m_comingTimes.emplace_back(m_coming.size(), Now());
    m_coming.insert(m_coming.end(), bytes.begin(), bytes.end());
    deliverLater();
}

std::vector<std::uint8_t> LoopbackComm::Input()
{
    requireOpen("Input");
    takeArrived();
    std::vector<std::uint8_t> bytes;
    bytes.swap(m_in);
    m_times.taken();
    if (!m_coming.empty())
        deliverLater();
    return bytes;
}

void LoopbackComm::setReceivePaused(bool paused)
{
    m_paused = paused;
    if (!paused && !m_coming.empty())
        deliverLater();
}

std::int16_t LoopbackComm::InBufferCount()
{
    requireOpen("InBufferCount");
    takeArrived();
    return std::int16_t(std::min<std::size_t>(m_in.size(), INT16_MAX));
}

void LoopbackComm::setInBufferCount(std::int16_t count)
{
    if (count != 0)
        throw std::invalid_argument("InBufferCount can only be set to 0");
    m_in.clear();
    m_times.clear();
    m_coming.clear();
    m_comingTimes.clear();
}

std::int16_t LoopbackComm::OutBufferCount()
{
    requireOpen("OutBufferCount");
    return 0; // the plug takes every byte at once
}

void LoopbackComm::setOutBufferCount(std::int16_t count)
{
    if (count != 0)
        throw std::invalid_argument("OutBufferCount can only be set to 0");
}

} // namespace hexframe
