#include "log/TrafficLog.h"

#include "frame/HexByteText.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace hexframe {

void TrafficLog::appendSend(const std::uint8_t *bytes, std::size_t length)
{
    append(LineKind::Send, bytes, length);
}

void TrafficLog::appendReceived(const std::uint8_t *bytes, std::size_t length, FrameMark mark)
{
    const std::uint64_t frames = std::min(mark.frames, FrameMark::MaxFrames);
    const std::uint64_t failed = mark.failed && frames > 0 ? 1 : 0;
    const std::uint64_t held = std::min(mark.held, FrameMark::MaxHeld);
    append(LineKind::Received, bytes, length,
           (held << HeldShift) | (failed << FailedShift) | (frames << FramesShift));
}

void TrafficLog::appendText(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    append(LineKind::Text, reinterpret_cast<const std::uint8_t *>(utf8.constData()),
           std::size_t(utf8.size()));
}

void TrafficLog::append(LineKind kind, const std::uint8_t *bytes, std::size_t length,
                        std::uint64_t markBits)
{
    // Reserve everything first so that a failed allocation leaves the log unchanged.
    if (length > OffsetMask - m_bytes) // the next line's offset would not fit in its entry
        throw std::bad_alloc();
    const std::uint64_t newBytes = m_bytes + length;
    const std::size_t dataChunksNeeded =
        std::size_t((newBytes + DataChunkSize - 1) >> DataChunkBits);
    const std::size_t indexChunksNeeded = (m_lines >> IndexChunkBits) + 1;
    if (m_data.capacity() < dataChunksNeeded)
        m_data.reserve(std::max(dataChunksNeeded, m_data.capacity() * 2));
    if (m_index.capacity() < indexChunksNeeded)
        m_index.reserve(std::max(indexChunksNeeded, m_index.capacity() * 2));
    while (m_data.size() < dataChunksNeeded)
        m_data.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(DataChunkSize));
    if (m_index.size() < indexChunksNeeded)
        m_index.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(IndexChunkSize));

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
    m_bytes = newBytes;
    ++m_lines;
}

void TrafficLog::clear()
{
    m_data.clear();
    m_data.shrink_to_fit();
    m_index.clear();
    m_index.shrink_to_fit();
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
    const std::uint64_t start = lineStart(row);
    std::vector<std::uint8_t> out(std::size_t(lineEnd(row) - start));
    copyOut(start, out.size(), out.data());
    return out;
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
    return m_data.size() * DataChunkSize + m_index.size() * IndexChunkSize * sizeof(std::uint64_t) +
           (m_data.capacity() + m_index.capacity()) * sizeof(void *);
}

} // namespace hexframe
