#pragma once
// Finds the frames in received bytes, whatever chunks they come in, and checks each, by a
// frame definition (frame/FrameDefinition.h): its header, its length (fixed or read from a
// length field) and its checksum.
//
// With a header, the scanner synchronises on it: a candidate starts where the header is; a
// candidate whose checksum holds is a good frame and the search goes on after it; one whose
// checksum fails is counted bad and the search goes on at the next header after the
// candidate's first byte, so a frame that follows a damaged one is found even when the
// damaged candidate overlapped its start. A header whose length field says what no frame can
// be (too short, longer than the definition's largest) starts no candidate: it is junk.
// Without a header, a frame is any run of bytes, of its length, whose checksum holds,
// searched byte by byte; nothing counts as bad there, since a damaged frame cannot be told
// from junk. Bytes in no good frame and no failed candidate are skipped.
//
// Bytes that cannot be decided yet (a candidate still arriving) are held until the next feed.

#include "frame/FrameDefinition.h"
#include "frame/SendFrame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hexframe {

// A frame the scanner decided: its bytes, and whether its checksum held.
struct CheckedFrame
{
    std::vector<std::uint8_t> bytes;
    bool ok = false;
};

struct FrameCounts
{
    std::uint64_t ok = 0;
    std::uint64_t bad = 0;
    std::uint64_t skipped = 0; // bytes

    bool operator==(const FrameCounts &) const = default;
};

class FrameScanner
{
public:
    static constexpr std::uint8_t DefaultHeader = 0xAA; // the default frame's first byte

    // By `definition` (null: the default frame).
    explicit FrameScanner(DefinitionPtr definition = nullptr);
    // The default frame with this header; std::nullopt: no header, the checksum alone finds
    // the frames.
    explicit FrameScanner(std::optional<std::uint8_t> header)
        : FrameScanner(DefaultDefinition(header))
    {
    }

    // Scans `length` more bytes; calls found(std::span<const std::uint8_t> frame, bool ok)
    // for every frame or failed candidate that is decided within them, in order.
    template <class Found> void feed(const std::uint8_t *data, std::size_t length, Found &&found);

    const FrameCounts &counts() const { return m_counts; }
    // Bytes held back, undecided: the start of a candidate still arriving. Fed again to a
    // fresh scanner, with what follows, they give the same frames.
    std::size_t held() const { return m_work.size(); }
    // Within a feed's found(): where the frame handed out starts, counted from the first of
    // the bytes held before that feed (below their number: in bytes of an earlier feed).
    std::size_t offsetOf(std::span<const std::uint8_t> frame) const
    {
        return std::size_t(frame.data() - m_work.data());
    }
    const FrameDefinition &definition() const { return *m_definition; }
    const DefinitionPtr &sharedDefinition() const { return m_definition; }
    // Forgets the counts and any bytes held.
    void reset();

private:
    template <class Found> void scan(Found &found);
    // Whether the header starts at `p`, as far as the bytes up to `end` show.
    bool headerAt(const std::uint8_t *p, const std::uint8_t *end) const
    {
        const std::size_t n = std::min<std::size_t>(m_headerSize, std::size_t(end - p));
        return n == 0 || std::memcmp(p, m_header.data(), n) == 0;
    }
    // From m_work[pos], where the header is not, to the next header (or the end): counts the
    // bytes no failed candidate covers as skipped; returns where it stopped.
    std::size_t skipToHeader(std::size_t pos);
    // One byte at `pos` that starts no frame.
    void skipOne(std::size_t pos)
    {
        if (pos >= m_coveredEnd)
            ++m_counts.skipped;
    }
    // Whether the checksum of the `n` bytes at `frame` holds.
    bool holds(const std::uint8_t *frame, std::size_t n) const;

    DefinitionPtr m_definition;
    std::vector<std::uint8_t> m_header;
    std::size_t m_headerSize = 0;
    std::size_t m_fixed = 0; // the fixed length, or 0: a length field
    std::size_t m_need = 1;  // the bytes that tell a candidate's length
    // A fixed length's checksum, placed once: the bytes it covers, where it stands.
    bool m_plainSum8 = false; // an 8-bit sum: computed here, byte by byte
    std::size_t m_from = 0;
    std::size_t m_count = 0;
    std::size_t m_at = 0;

    FrameCounts m_counts;
    std::vector<std::uint8_t> m_work; // held bytes, then the chunk being scanned
    // Bytes at m_work indexes below this are inside a failed candidate: not junk.
    std::size_t m_coveredEnd = 0;
};

inline bool FrameScanner::holds(const std::uint8_t *frame, std::size_t n) const
{
    if (m_plainSum8) {
        std::uint8_t sum = 0;
        const std::uint8_t *p = frame + m_from;
        for (std::size_t i = 0; i < m_count; ++i)
            sum = std::uint8_t(sum + p[i]);
        return sum == frame[m_at];
    }
    return m_definition->checksumHolds({frame, n});
}

template <class Found>
void FrameScanner::feed(const std::uint8_t *data, std::size_t length, Found &&found)
{
    m_work.insert(m_work.end(), data, data + length);
    scan(found);
}

template <class Found> void FrameScanner::scan(Found &found)
{
    const std::uint8_t *bytes = m_work.data();
    const std::size_t size = m_work.size();
    std::size_t pos = 0;
    while (size - pos >= m_need) {
        if (m_headerSize && !headerAt(bytes + pos, bytes + size)) {
            pos = skipToHeader(pos);
            continue;
        }
        std::size_t n = m_fixed;
        if (n == 0) {
            n = *m_definition->frameLength({bytes + pos, size - pos});
            if (n == 0) { // no frame is that long: not a candidate
                skipOne(pos);
                ++pos;
                continue;
            }
            if (size - pos < n)
                break;
        }
        const bool ok = holds(bytes + pos, n);
        if (ok || m_headerSize)
            found(std::span<const std::uint8_t>(bytes + pos, n), ok);
        if (ok) {
            ++m_counts.ok;
            pos += n;
        } else if (m_headerSize) {
            ++m_counts.bad;
            m_coveredEnd = std::max(m_coveredEnd, pos + n);
            ++pos;
        } else {
            skipOne(pos);
            ++pos;
        }
    }
    // What is left cannot be decided yet: held for the next feed. Junk before a header in it
    // is decided now.
    if (m_headerSize && pos < size && !headerAt(bytes + pos, bytes + size))
        pos = skipToHeader(pos);
    m_work.erase(m_work.begin(), m_work.begin() + std::ptrdiff_t(pos));
    m_coveredEnd = m_coveredEnd > pos ? m_coveredEnd - pos : 0;
}

} // namespace hexframe
