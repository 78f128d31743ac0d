#include "log/TrafficLog.h"

#include "frame/HexByteText.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>

namespace hexframe {

void TrafficLog::appendSend(Micros time, const std::uint8_t *bytes, std::size_t length)
{
    append(LineKind::Send, time, bytes, length);
}

std::uint64_t TrafficLog::markBits(FrameMark mark)
{
    const std::uint64_t frames = std::min(mark.frames, FrameMark::MaxFrames);
    const std::uint64_t failed = mark.failed && frames > 0 ? 1 : 0;
    const std::uint64_t held = std::min(mark.held, FrameMark::MaxHeld);
    return (held << HeldShift) | (failed << FailedShift) | (frames << FramesShift);
}

void TrafficLog::appendReceived(Micros time, const std::uint8_t *bytes, std::size_t length,
                                FrameMark mark)
{
    append(LineKind::Received, time, bytes, length, markBits(mark));
}

void TrafficLog::appendText(Micros time, QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    append(LineKind::Text, time, reinterpret_cast<const std::uint8_t *>(utf8.constData()),
           std::size_t(utf8.size()));
}

void TrafficLog::appendLine(LineKind kind, Micros time, const std::uint8_t *bytes,
                            std::size_t length, FrameMark mark)
{
    switch (kind) {
    case LineKind::Send:
    case LineKind::Text: append(kind, time, bytes, length); return;
    case LineKind::Received: append(kind, time, bytes, length, markBits(mark)); return;
    }
    throw std::invalid_argument("unknown line kind");
}

TrafficLog TrafficLog::snapshot() const
{
    TrafficLog copy;
    copy.m_data = m_data;
    copy.m_index = m_index;
    copy.m_times = m_times;
    copy.m_stretches = m_stretches;
    copy.m_bytes = m_bytes;
    copy.m_lines = m_lines;
    copy.m_frozen = true;
    return copy;
}

void TrafficLog::append(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
                        std::uint64_t markBits)
{
    if (m_frozen)
        throw std::logic_error("a snapshot of the log takes no lines");
    // Reserve everything first so that a failed allocation leaves the log unchanged.
    if (length > OffsetMask - m_bytes) // the next line's offset would not fit in its entry
        throw std::bad_alloc();
    const bool newStretch =
        m_stretches.empty() ||
        time - m_stretches.back().base > std::numeric_limits<std::int32_t>::max() ||
        time - m_stretches.back().base < std::numeric_limits<std::int32_t>::min();
    if (newStretch && m_stretches.size() == m_stretches.capacity())
        m_stretches.reserve(std::max<std::size_t>(16, m_stretches.capacity() * 2));
    const std::uint64_t newBytes = m_bytes + length;
    const std::size_t dataChunksNeeded =
        std::size_t((newBytes + DataChunkSize - 1) >> DataChunkBits);
    const std::size_t indexChunksNeeded = (m_lines >> IndexChunkBits) + 1;
    if (m_data.capacity() < dataChunksNeeded)
        m_data.reserve(std::max(dataChunksNeeded, m_data.capacity() * 2));
    if (m_index.capacity() < indexChunksNeeded) {
        m_index.reserve(std::max(indexChunksNeeded, m_index.capacity() * 2));
        m_times.reserve(m_index.capacity());
    }
    while (m_data.size() < dataChunksNeeded)
        m_data.push_back(std::make_shared_for_overwrite<std::uint8_t[]>(DataChunkSize));
    if (m_index.size() < indexChunksNeeded) {
        auto times = std::make_shared_for_overwrite<std::int32_t[]>(IndexChunkSize);
        m_index.push_back(std::make_shared_for_overwrite<std::uint64_t[]>(IndexChunkSize));
        m_times.push_back(std::move(times));
    }
    if (newStretch)
        m_stretches.push_back({m_lines, time});

    std::uint64_t at = m_bytes;
    std::size_t left = length;
    while (left > 0) {
        const std::size_t offset = std::size_t(at & (DataChunkSize - 1));
        const std::size_t n = std::min(left, DataChunkSize - offset);
        std::memcpy(m_data[std::size_t(at >> DataChunkBits)].get() + offset, bytes, n);
        bytes += n;
        at += n;
        left -= n;
    }
    m_index[m_lines >> IndexChunkBits][m_lines & (IndexChunkSize - 1)] =
        (std::uint64_t(kind) << KindShift) | markBits | m_bytes;
    m_times[m_lines >> IndexChunkBits][m_lines & (IndexChunkSize - 1)] =
        std::int32_t(time - m_stretches.back().base);
    m_bytes = newBytes;
    ++m_lines;
}

void TrafficLog::clear()
{
    m_data.clear();
    m_data.shrink_to_fit();
    m_index.clear();
    m_index.shrink_to_fit();
    m_times.clear();
    m_times.shrink_to_fit();
    m_stretches.clear();
    m_stretches.shrink_to_fit();
    m_bytes = 0;
    m_lines = 0;
}

std::uint64_t TrafficLog::entry(std::size_t row) const
{
    return m_index[row >> IndexChunkBits][row & (IndexChunkSize - 1)];
}

std::uint64_t TrafficLog::lineEnd(std::size_t row) const
{
    return row + 1 < m_lines ? lineStart(row + 1) : m_bytes;
}

LineKind TrafficLog::kind(std::size_t row) const
{
    return LineKind(entry(row) >> KindShift);
}

Micros TrafficLog::time(std::size_t row) const
{
    const auto stretch =
        std::upper_bound(m_stretches.begin(), m_stretches.end(), row,
                         [](std::size_t r, const Stretch &s) { return r < s.firstRow; });
    return std::prev(stretch)->base + m_times[row >> IndexChunkBits][row & (IndexChunkSize - 1)];
}

FrameMark TrafficLog::frameMark(std::size_t row) const
{
    const std::uint64_t e = entry(row);
    return {(e >> FramesShift) & FramesMask, ((e >> FailedShift) & 1) != 0,
            (e >> HeldShift) & HeldMask};
}

void TrafficLog::copyOut(std::uint64_t from, std::size_t length, std::uint8_t *out) const
{
    while (length > 0) {
        const std::size_t offset = std::size_t(from & (DataChunkSize - 1));
        const std::size_t n = std::min(length, DataChunkSize - offset);
        std::memcpy(out, m_data[std::size_t(from >> DataChunkBits)].get() + offset, n);
        out += n;
        from += n;
        length -= n;
    }
}

std::vector<std::uint8_t> TrafficLog::payload(std::size_t row) const
{
    std::vector<std::uint8_t> out;
    payload(row, out);
    return out;
}

void TrafficLog::payload(std::size_t row, std::vector<std::uint8_t> &out) const
{
    const std::uint64_t start = lineStart(row);
    out.resize(std::size_t(lineEnd(row) - start));
    copyOut(start, out.size(), out.data());
}

QString TrafficLog::text(std::size_t row, std::size_t maxChars) const
{
    const LineKind lineKind = kind(row);
    const std::uint64_t start = lineStart(row);
    std::size_t length = std::size_t(lineEnd(row) - start);
    if (lineKind != LineKind::Text)
        length = std::min(length, maxChars / 3 + 1); // three characters a byte
    std::vector<std::uint8_t> bytes(length);
    copyOut(start, length, bytes.data());

    const bool sent = lineKind == LineKind::Send;
    switch (lineKind) {
    case LineKind::Send:
    case LineKind::Received: {
        const char *prefix = sent ? SendPrefix : ReceivedPrefix;
        const HexSpacing spacing = sent ? HexSpacing::After : HexSpacing::Before;
        const std::size_t prefixLength = std::strlen(prefix);
        QString line(qsizetype(prefixLength + HexBytesLength(bytes.size(), spacing)),
                     Qt::Uninitialized);
        QChar *out = line.data();
        for (const char *p = prefix; *p; ++p)
            *out++ = QLatin1Char(*p);
        WriteHexBytes(bytes, spacing, out);
        return line;
    }
    case LineKind::Text: break;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

std::size_t TrafficLog::memoryBytes() const
{
    return m_data.size() * DataChunkSize +
           m_index.size() * IndexChunkSize * (sizeof(std::uint64_t) + sizeof(std::int32_t)) +
           (m_data.capacity() + m_index.capacity() + m_times.capacity()) *
               sizeof(std::shared_ptr<void>) +
           m_stretches.capacity() * sizeof(Stretch);
}

} // namespace hexframe
