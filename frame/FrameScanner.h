#pragma once
// Finds the frames in received bytes, whatever chunks they come in, and checks each.
//
// A frame has the send frame's shape: FrameLength bytes whose last is the checksum of the
// others. With a header byte, the scanner synchronises on it: a candidate starts at a header
// byte; a candidate whose checksum holds is a good frame and the search goes on after it; one
// whose checksum fails is counted bad and the search goes on at the next header byte after
// the candidate's first byte, so a frame that follows a damaged one is found even when the
// damaged candidate overlapped its start. Without a header, a frame is any FrameLength bytes
// whose checksum holds, searched byte by byte; nothing counts as bad there, since a damaged
// frame cannot be told from junk. Bytes in no good frame and no failed candidate are skipped.
//
// Bytes that cannot be decided yet (a candidate still arriving) are held until the next feed.

#include "frame/SendFrame.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace hexframe {

// The checksum of a frame's first `length` bytes, to compare with the byte after them.
using ChecksumFunction = std::uint8_t (*)(const std::uint8_t *data, std::size_t length);

// A frame the scanner decided: its bytes, and whether its checksum held.
struct CheckedFrame
{
    std::array<std::uint8_t, FrameLength> bytes{};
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

    // No header (std::nullopt): the checksum alone finds the frames.
    explicit FrameScanner(std::optional<std::uint8_t> header = DefaultHeader,
                          ChecksumFunction checksum = Checksum);

    // Scans `length` more bytes; calls found(frame, ok) for every frame or failed candidate
    // that is decided within them, in order, with its FrameLength bytes.
    template <class Found> void feed(const std::uint8_t *data, std::size_t length, Found &&found);

    const FrameCounts &counts() const { return m_counts; }
    // Bytes held back, undecided: the start of a candidate still arriving (fewer than
    // FrameLength). Fed again to a fresh scanner, with what follows, they give the same frames.
    std::size_t held() const { return m_work.size(); }
    std::optional<std::uint8_t> header() const { return m_header; }
    // Forgets the counts and any bytes held.
    void reset();

private:
    template <class Found> void scan(Found &found);
    // From m_work[pos], a byte that is not the header, to the next header byte (or the end):
    // counts the bytes no failed candidate covers as skipped; returns where it stopped.
    std::size_t skipToHeader(std::size_t pos);

    std::optional<std::uint8_t> m_header;
    ChecksumFunction m_checksum;
    FrameCounts m_counts;
    std::vector<std::uint8_t> m_work; // held bytes, then the chunk being scanned
    // Bytes at m_work indexes below this are inside a failed candidate: not junk.
    std::size_t m_coveredEnd = 0;
};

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
    while (size - pos >= FrameLength) {
        if (m_header) {
            if (bytes[pos] != *m_header) {
                pos = skipToHeader(pos);
                continue;
            }
            const bool ok =
                m_checksum(bytes + pos, FrameLength - 1) == bytes[pos + FrameLength - 1];
            found(bytes + pos, ok);
            if (ok) {
                ++m_counts.ok;
                pos += FrameLength;
            } else {
                ++m_counts.bad;
                m_coveredEnd = std::max(m_coveredEnd, pos + FrameLength);
                ++pos;
            }
        } else {
            if (m_checksum(bytes + pos, FrameLength - 1) == bytes[pos + FrameLength - 1]) {
                found(bytes + pos, true);
                ++m_counts.ok;
                pos += FrameLength;
            } else {
                ++m_counts.skipped;
                ++pos;
            }
        }
    }
    // What is left is shorter than a frame: held for the next feed. Junk before a header
    // byte in it is decided now.
    if (m_header && pos < size && bytes[pos] != *m_header)
        pos = skipToHeader(pos);
    m_work.erase(m_work.begin(), m_work.begin() + std::ptrdiff_t(pos));
    m_coveredEnd = m_coveredEnd > pos ? m_coveredEnd - pos : 0;
}

} // namespace hexframe
