/*
 * Sent bytes pass through two stages: setOutput() queues them in m_coming with their time, and a
 * queued call moves them into m_in and raises the receive event. Opening and closing both go
 * through reset(), which empties both stages and advances m_session.
 */
#include "serial/LoopbackComm.h"

#include <algorithm>

namespace hexframe {

bool IsLoopbackDevice(std::string_view device)
{
    return device == LoopbackDevice;
}

LoopbackComm::LoopbackComm(QObject *parent) : CommControl(parent) {}

LoopbackComm::~LoopbackComm()
{
    stopReporting();
}

void LoopbackComm::reset(bool open)
{
    m_open = open;
    ++m_session;
    m_coming.clear();
    m_comingTimes.clear();
    m_in.clear();
    m_times.reset();
    tellModemLines();
}

void LoopbackComm::linesChanged()
{
    if (m_open)
        tellModemLinesLater();
}

void LoopbackComm::applyDtr(bool on)
{
    // Setting the value already held reports nothing.
    if (on != m_dtr)
        linesChanged();
}

void LoopbackComm::applyRts(bool on)
{
    if (on != m_rts)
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
    // Offsets count from the front of m_coming. With 10 bytes in m_in, n = 2 and marks at 0 and 3,
    // the first lands at 10 and the second stays behind as 1.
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
            // A call queued before a close or reopen finds another session and does nothing. After
            // several writes in a row, the first call takes all that fits, and later ones return
            // if nothing is left.
            if (session != m_session || !m_open || m_paused || m_coming.empty())
                return;
            takeArrived();
            if (m_values.rThreshold() > 0) {
                raise(comEvReceive);
            }
        },
        Qt::QueuedConnection);
}

void LoopbackComm::setOutput(std::span<const std::uint8_t> bytes)
{
    requireOpen("Output");
    if (bytes.empty())
        return;
    // The mark is the size before the append, so this must precede the insert.
    m_comingTimes.emplace_back(m_coming.size(), Now());
    m_coming.insert(m_coming.end(), bytes.begin(), bytes.end());
    deliverLater();
}

void LoopbackComm::readingChanged()
{
    // A delivery that ran during the pause gave up, so a new one is queued.
    if (!m_paused && !m_coming.empty())
        deliverLater();
}

void LoopbackComm::discardInput()
{
    // Drops only what has not reached m_in.
    m_coming.clear();
    m_comingTimes.clear();
}

} // namespace hexframe
