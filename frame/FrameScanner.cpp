/*
 * Sets a scanner up from its definition, clears it, and moves it past junk to the next header. The
 * constructor turns the definition's positions into plain offsets that scan() and holds() reuse
 * for every candidate, and leaves early with kinds, whose lengths vary. Positions in m_work,
 * m_coveredEnd among them, mean something only until its front is erased.
 */
#include "frame/FrameScanner.h"

#include <algorithm>
#include <cstring>

namespace hexframe {

FrameScanner::FrameScanner(DefinitionPtr definition, FrameDirection way)
    : m_definition(definition ? std::move(definition) : DefaultDefinition()), m_way(way)
{
    const FrameDefinition &d = *m_definition;
    m_header = d.header;
    m_headerSize = m_header.size();
    // ---- kinds: each candidate's length is its kind's (scanKinds)
    m_kinds = !d.kinds.empty();
    if (d.framing) {
        m_deframer.emplace(*d.framing, d.fixedLength ? d.fixedLength : d.maxLength);
        m_minimum = d.minimumLength();
    }
    if (m_kinds) {
        if (!m_deframer)
            m_work.reserve(4 * std::max<std::size_t>(d.maxLength, 64));
        return;
    }
    // ---- end of kinds
    m_fixed = d.fixedLength;
    if (m_fixed) {
        m_need = m_fixed;
        if (d.checksum.kind() != ChecksumKind::None && d.checksumFits(m_fixed)) {
            // A negative position counts back from the frame's end, and checksumTo is inclusive.
            // With 8 bytes, from 0, to -2 and at -1 give m_from 0, m_count 7 and m_at 7.
            const auto place = [this](int p) {
                return p >= 0 ? std::size_t(p) : m_fixed - std::size_t(-p);
            };
            m_placed = true;
            m_plainSum8 = d.checksum.kind() == ChecksumKind::Sum8;
            m_from = place(d.checksumFrom);
            m_count = place(d.checksumTo) - m_from + 1;
            m_at = place(d.checksumAt);
            m_sumSize = d.checksum.size();
            m_sumBig = d.checksumOrder == ByteOrder::Big;
        }
    } else if (d.lengthField) {
        // At least 1, so that scan() stops once no bytes are left.
        m_need = std::max<std::size_t>(
            {1, m_headerSize, std::size_t(d.lengthField->offset + d.lengthField->size)});
    }
    m_work.reserve(4 * std::max<std::size_t>(m_need, 64));
}

void FrameScanner::reset()
{
    m_counts = {};
    m_work.clear();
    m_coveredEnd = 0;
    if (m_deframer)
        m_deframer->reset();
}

std::size_t FrameScanner::skipToHeader(std::size_t pos)
{
    const std::uint8_t *bytes = m_work.data();
    const std::size_t size = m_work.size();
    std::size_t to = size;
    for (std::size_t from = pos; from < size;) {
        const void *next = std::memchr(bytes + from, m_header[0], size - from);
        if (!next)
            break;
        const auto at = std::size_t(static_cast<const std::uint8_t *>(next) - bytes);
        // A header cut off by the end of the bytes matches too, so its start is held.
        if (headerAt(bytes + at, bytes + size)) {
            to = at;
            break;
        }
        from = at + 1;
    }
    // Covered bytes were already counted in a bad frame: from pos 2 to 9 with m_coveredEnd 5, only
    // 4 are skipped.
    if (to > m_coveredEnd)
        m_counts.skipped += to - std::max(pos, m_coveredEnd);
    return to;
}

} // namespace hexframe
