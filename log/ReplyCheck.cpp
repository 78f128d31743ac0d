/*
 * Matches found frames to sent ones, first in first out, by deadline alone.
 */
#include "log/ReplyCheck.h"

namespace hexframe {

void ReplyCheck::found(bool ok)
{
    if (m_waiting.empty()) {
        ++m_counts.unexpected;
        if (!ok)
            ++m_counts.bad;
        return;
    }
    m_waiting.pop_front();
    ++(ok ? m_counts.ok : m_counts.bad);
}

void ReplyCheck::expire(Micros now)
{
    // Stops at the first later deadline, so deadlines must be queued in rising order.
    while (!m_waiting.empty() && m_waiting.front() <= now) {
        m_waiting.pop_front();
        ++m_counts.missing;
    }
}

void ReplyCheck::abandon()
{
    m_counts.missing += m_waiting.size();
    m_waiting.clear();
}

} // namespace hexframe
