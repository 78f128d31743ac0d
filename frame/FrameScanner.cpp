#include "frame/FrameScanner.h"

#include <algorithm>
#include <cstring>

namespace hexframe {

FrameScanner::FrameScanner(std::optional<std::uint8_t> header, ChecksumFunction checksum)
    : m_header(header), m_checksum(checksum)
{
    m_work.reserve(4 * FrameLength);
}

void FrameScanner::reset()
{
    m_counts = {};
    m_work.clear();
    m_coveredEnd = 0;
}

std::size_t FrameScanner::skipToHeader(std::size_t pos)
{
    const std::uint8_t *bytes = m_work.data();
    const std::size_t size = m_work.size();
    const void *next = std::memchr(bytes + pos, *m_header, size - pos);
    const std::size_t to =
        next ? std::size_t(static_cast<const std::uint8_t *>(next) - bytes) : size;
    if (to > m_coveredEnd)
        m_counts.skipped += to - std::max(pos, m_coveredEnd);
    return to;
}

} // namespace hexframe
