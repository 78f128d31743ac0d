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
//
// A framed definition's bytes go to its deframer (frame/Framing.h) instead: each candidate it
// finds, decoded, is a good frame when its encoding was sound and its header, length and
// checksum are the definition's, and bad otherwise; the frames handed out are the decoded
// bytes. Bytes outside every candidate are skipped.
//
// A definition with kinds is searched the same way, each kind tried in order at every
// candidate: the first whose bytes, way and length fit and whose checksum holds makes a good
// frame of that kind, at once, however long another kind's candidate there might yet be. While
// none holds and a kind's candidate is still arriving, the bytes are held; once every candidate
// is whole and none holds, the first that fit is the bad frame (with a header), or the byte is
// skipped (without). A framed definition's kinds are told in each decoded frame: one that no
// kind fits is bad.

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
    int kind = -1; // its kind in the definition's, or -1 (a definition without kinds)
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

    // By `definition` (null: the default frame), in bytes that went `way` (received ones, or
    // those sent), which chooses among the definition's kinds.
    explicit FrameScanner(DefinitionPtr definition = nullptr,
                          FrameDirection way = FrameDirection::Received);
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
    // Within a feed's found(): the kind of the frame handed out (an index into the
    // definition's kinds), or -1 when the definition has none.
    int kind() const { return m_kind; }
    // Bytes held back, undecided: the start of a candidate still arriving. Fed again to a
    // fresh scanner, with what follows, they give the same frames.
    std::size_t held() const { return m_deframer ? m_deframer->held() : m_work.size(); }
    // Within a feed's found(): where the frame handed out starts, counted from the first of
    // the bytes held before that feed (below their number: in bytes of an earlier feed); a
    // framed frame's, where its first encoded byte is.
    std::size_t offsetOf(std::span<const std::uint8_t> frame) const
    {
        return m_deframer ? m_frameOffset : std::size_t(frame.data() - m_work.data());
    }
    const FrameDefinition &definition() const { return *m_definition; }
    const DefinitionPtr &sharedDefinition() const { return m_definition; }
    // Forgets the counts and any bytes held.
    void reset();
    // Goes on by `definition`, of the same frames as its own (SameDefinition): another copy
    // of them, what is held and counted kept.
    void goOnBy(DefinitionPtr definition)
    {
        if (definition && SameDefinition(*definition, *m_definition))
            m_definition = std::move(definition);
    }

private:
    template <class Found> void scan(Found &found);
    template <class Found> void deframe(const std::uint8_t *data, std::size_t length, Found &found);
    // Whether a decoded frame is as the definition says: its header, its length (with kinds,
    // the kind it is of: m_kind).
    bool fits(std::span<const std::uint8_t> frame)
    {
        const std::size_t n = frame.size();
        if (n < m_minimum || !std::equal(m_header.begin(), m_header.end(), frame.begin()))
            return false;
        if (m_kinds)
            return (m_kind = m_definition->kindOf(frame, m_way)) >= 0;
        if (m_fixed)
            return n == m_fixed;
        if (!m_definition->lengthField) // as long as the framing made it
            return n <= m_definition->maxLength && m_definition->checksumFits(n);
        return m_definition->frameLength(frame) == n;
    }
    template <class Found> [[gnu::noinline]] void scanKinds(Found &found);
    // Whether the header starts at `p`, as far as the bytes up to `end` show.
    bool headerAt(const std::uint8_t *p, const std::uint8_t *end) const
    {
        if (m_headerSize == 1 && p < end) // the common case, without a call
            return *p == m_header[0];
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
    // A fixed length's checksum, placed once: the bytes it covers, where it stands, its size
    // and byte order. Otherwise the definition places it in each frame.
    bool m_placed = false;
    bool m_plainSum8 = false; // an 8-bit sum: computed here, eight bytes at a time
    std::size_t m_from = 0;
    std::size_t m_count = 0;
    std::size_t m_at = 0;
    std::size_t m_sumSize = 0;
    bool m_sumBig = true;

    // A framed definition's: its deframer, the smallest frame, where the frame handed out
    // began.
    std::optional<Deframer> m_deframer;
    std::size_t m_minimum = 1;
    std::size_t m_frameOffset = 0;

    FrameCounts m_counts;
    std::vector<std::uint8_t> m_work; // held bytes, then the chunk being scanned
    // Bytes at m_work indexes below this are inside a failed candidate: not junk.
    std::size_t m_coveredEnd = 0;

    // ---- kinds
    bool m_kinds = false;
    FrameDirection m_way = FrameDirection::Received;
    int m_kind = -1;
    // ---- end of kinds
};

inline bool FrameScanner::holds(const std::uint8_t *frame, std::size_t n) const
{
    if (m_plainSum8) {
        // Eight bytes at a time: each word's bytes, in pairs, added into four 16-bit lanes,
        // which take 128 words before one could carry into the next; then the lanes added.
        constexpr std::uint64_t Even = 0x00FF00FF00FF00FFu;
        const std::uint8_t *p = frame + m_from;
        std::size_t left = m_count;
        std::uint32_t sum = 0;
        while (left >= 8) {
            std::uint64_t lanes = 0;
            for (std::size_t words = std::min<std::size_t>(left / 8, 128); words > 0; --words) {
                std::uint64_t w;
                std::memcpy(&w, p, sizeof w);
                lanes += (w & Even) + ((w >> 8) & Even);
                p += 8;
                left -= 8;
            }
            sum += std::uint32_t(lanes & 0xFFFF) + std::uint32_t((lanes >> 16) & 0xFFFF) +
                   std::uint32_t((lanes >> 32) & 0xFFFF) + std::uint32_t(lanes >> 48);
        }
        for (; left > 0; --left)
            sum += *p++;
        return std::uint8_t(sum) == frame[m_at];
    }
    if (!m_placed)
        return m_definition->checksumHolds({frame, n});
    std::uint32_t carried = 0;
    for (std::size_t i = 0; i < m_sumSize; ++i)
        carried = (carried << 8) | frame[m_at + (m_sumBig ? i : m_sumSize - 1 - i)];
    return carried == m_definition->checksum.compute({frame + m_from, m_count});
}

template <class Found>
void FrameScanner::feed(const std::uint8_t *data, std::size_t length, Found &&found)
{
    if (m_deframer) {
        deframe(data, length, found);
        return;
    }
    m_work.insert(m_work.end(), data, data + length);
    scan(found);
}

template <class Found>
void FrameScanner::deframe(const std::uint8_t *data, std::size_t length, Found &found)
{
    m_deframer->feed(data, length,
                     [&](std::span<const std::uint8_t> frame, std::size_t first, bool intact) {
                         m_kind = -1;
                         const bool ok = intact && fits(frame) && holds(frame.data(), frame.size());
                         m_frameOffset = first;
                         found(frame, ok);
                         m_kind = -1;
                         ++(ok ? m_counts.ok : m_counts.bad);
                     });
    m_counts.skipped = m_deframer->skipped();
}

template <class Found> void FrameScanner::scan(Found &found)
{
    if (m_kinds) [[unlikely]] {
        scanKinds(found);
        return;
    }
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

// ---- kinds ---------------------------------------------------------------------------------

template <class Found> void FrameScanner::scanKinds(Found &found)
{
    const FrameDefinition &d = *m_definition;
    const std::uint8_t *bytes = m_work.data();
    const std::size_t size = m_work.size();
    std::size_t pos = 0;
    while (pos < size) {
        if (m_headerSize && !headerAt(bytes + pos, bytes + size)) {
            pos = skipToHeader(pos);
            continue;
        }
        if (size - pos < m_headerSize)
            break;
        const std::span<const std::uint8_t> here(bytes + pos, size - pos);
        bool arriving = false;
        int good = -1;
        int bad = -1;
        std::size_t goodLength = 0;
        std::size_t badLength = 0;
        for (std::size_t i = 0; i < d.kinds.size() && good < 0; ++i) {
            const FrameKind &k = d.kinds[i];
            if (!k.goes(m_way))
                continue;
            const std::optional<bool> is = k.matches(here);
            if (is != true) {
                arriving = arriving || !is;
                continue;
            }
            const std::optional<std::size_t> n = d.frameLength(k, here);
            if (!n || (*n != 0 && here.size() < *n)) {
                arriving = true;
                continue;
            }
            if (*n == 0)
                continue;
            if (d.checksumHolds(here.first(*n))) {
                good = int(i);
                goodLength = *n;
            } else if (bad < 0) {
                bad = int(i);
                badLength = *n;
            }
        }
        if (good >= 0) {
            m_kind = good;
            found(here.first(goodLength), true);
            ++m_counts.ok;
            pos += goodLength;
            continue;
        }
        if (arriving)
            break;
        if (bad >= 0 && m_headerSize) {
            m_kind = bad;
            found(here.first(badLength), false);
            ++m_counts.bad;
            m_coveredEnd = std::max(m_coveredEnd, pos + badLength);
        } else {
            skipOne(pos);
        }
        ++pos;
    }
    m_kind = -1;
    if (m_headerSize && pos < size && !headerAt(bytes + pos, bytes + size))
        pos = skipToHeader(pos);
    m_work.erase(m_work.begin(), m_work.begin() + std::ptrdiff_t(pos));
    m_coveredEnd = m_coveredEnd > pos ? m_coveredEnd - pos : 0;
}

// ---- end of kinds --------------------------------------------------------------------------

} // namespace hexframe
