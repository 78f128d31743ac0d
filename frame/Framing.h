#pragma once
// How a definition's frames are found where no header and no length can tell where each one
// ends (a definition's [framing] table, docs/frame-definitions.md): by the line's silence
// between frames, by start and end bytes, by byte stuffing between flag bytes (SLIP, KISS,
// HDLC/PPP), or by COBS. The Deframer turns received bytes into candidate frames, each decoded
// (its stuffing undone, its delimiters taken off) and told whether its encoding was sound; the
// frame scanner checks each by the definition as it checks any frame. A frame's places (its
// fields, its checksum, its length) count the decoded bytes; a frame sent is encoded first.
//
// Silence is the link's to see: a line of a silence-framed definition is cut by the link
// where the line fell silent (PortLink::setSilence), so each piece the deframer is fed is one
// candidate, in a recording as on the line.
//
// Plain C++, no Qt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hexframe {

struct Framing
{
    enum class Kind : std::uint8_t
    {
        Silence,    // a frame is what comes between two silences of at least `gap...`
        Delimiters, // from `start` (none: from the end of the last frame) to `end`
        Slip,       // RFC 1055: a frame ends in C0; C0 and DB inside go as DB DC and DB DD
        Kiss,       // SLIP's bytes, the first byte of a frame its port and command
        Hdlc,       // RFC 1662: between 7E flags; 7E and 7D inside go as 7D 5E and 7D 5D
        Cobs,       // Consistent Overhead Byte Stuffing: a frame ends in the 00 no byte
                    // of its encoding is
    };
    // The bytes of SLIP and KISS, and of HDLC.
    static constexpr std::uint8_t SlipEnd = 0xC0, SlipEsc = 0xDB, SlipEscEnd = 0xDC,
                                  SlipEscEsc = 0xDD;
    static constexpr std::uint8_t HdlcFlag = 0x7E, HdlcEsc = 0x7D, HdlcFlip = 0x20;
    // The longest frame found by silence: a line of the link (PortLink::RecvBufSize), which
    // the link cuts at each silence.
    static constexpr std::size_t MaxSilenceFrame = 2048;
    // The longest silence asked for, and the most character times.
    static constexpr std::int64_t MaxGapMicros = 10'000'000;
    static constexpr double MaxGapChars = 1000;

    Kind kind = Kind::Delimiters;
    // Silence: the gap that ends a frame, in character times of the line, and at least this
    // long (µs); one of the two may be 0.
    double gapChars = 0;
    std::int64_t gapMicros = 0;
    // Delimiters: 0 to 8 start bytes, 1 to 8 end bytes, and the byte (if any) that makes
    // the byte after it part of the frame as it is, a delimiter's or its own.
    std::vector<std::uint8_t> start;
    std::vector<std::uint8_t> end;
    std::optional<std::uint8_t> escape;

    // The silence that ends a frame on a line where one character takes `charMicros`.
    std::int64_t gapAt(double charMicros) const;
    // The bytes `frame` (decoded) is sent as.
    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> frame) const;

    bool operator==(const Framing &) const = default;
};

// The bytes a definition's frame goes out as: encoded by its framing, if it has one. Throws
// std::invalid_argument for a frame that its framing cannot carry (its end bytes in it, and
// no escape).
std::vector<std::uint8_t> EncodeFrame(const std::optional<Framing> &framing,
                                      std::span<const std::uint8_t> frame);

// "silence", "delimiters", "slip", "kiss", "hdlc", "cobs": the kind as a definition names it.
std::string_view FramingName(Framing::Kind kind);

class Deframer
{
public:
    // A candidate of more than `longest` decoded bytes is a damaged frame, decided as soon as
    // it is that long; the bytes after it, up to where the next frame can start, are skipped.
    Deframer(const Framing &framing, std::size_t longest);

    // Takes `n` more bytes. For each candidate decided within them, in order, calls
    // found(std::span<const std::uint8_t> decoded, std::size_t first, bool intact): `first`
    // is where its first byte is, counted from the first byte held before this feed; intact,
    // whether its encoding was sound (no escape before a byte that is none to escape, no
    // aborted HDLC frame, no COBS block longer than the frame, no frame cut by a new start,
    // none too long). The decoded bytes are valid during the call only.
    template <class Found> void feed(const std::uint8_t *data, std::size_t n, Found &&found);

    // The bytes of a candidate still arriving, held: fed again to a fresh deframer, with
    // what follows, they give the same candidates.
    std::size_t held() const { return m_held; }
    // Bytes in no candidate: junk before a start, what follows a candidate too long.
    std::uint64_t skipped() const { return m_skipped; }
    void reset();

private:
    enum class State : std::uint8_t
    {
        Inside,     // in a candidate
        Hunting,    // for the start bytes
        Discarding, // after a candidate too long, up to the end of what it was
    };
    // A new candidate, whose first byte is at `first`.
    void begin(std::size_t first);
    // After a candidate too long: on to where the next one can start (a flag, an end, a start).
    void discard();
    // Adds a decoded byte; false when the candidate is now too long.
    bool push(std::uint8_t b)
    {
        m_frame.push_back(b);
        return m_frame.size() <= m_room;
    }
    template <class Found> void give(Found &found, bool intact)
    {
        found(std::span<const std::uint8_t>(m_frame), m_first, intact);
    }
    // Matches one more byte against `pattern`, `matched` bytes of which matched so far.
    static std::size_t Match(const std::vector<std::uint8_t> &pattern, std::size_t matched,
                             std::uint8_t b)
    {
        if (b == pattern[matched])
            return matched + 1;
        return b == pattern[0] ? 1 : 0;
    }
    template <class Found>
    void stuffed(const std::uint8_t *data, std::size_t n, std::size_t before, Found &found);
    template <class Found>
    void cobs(const std::uint8_t *data, std::size_t n, std::size_t before, Found &found);
    template <class Found>
    void delimited(const std::uint8_t *data, std::size_t n, std::size_t before, Found &found);

    Framing m_framing;
    std::size_t m_longest;
    std::size_t m_room; // decoded bytes a candidate may hold before it is too long
    std::size_t m_slack = 0;
    State m_state = State::Inside;
    std::vector<std::uint8_t> m_frame; // the candidate, decoded
    std::size_t m_held = 0;            // its bytes as they came (or a start's, hunting)
    std::size_t m_first = 0;
    bool m_escaped = false;
    bool m_broken = false;
    std::size_t m_endMatched = 0;   // delimiters: the end's bytes the last bytes matched
    std::size_t m_startMatched = 0; // the start's, inside a candidate or hunting
    std::size_t m_blockLeft = 0;    // COBS: bytes left of the block
    bool m_zeroNext = false;        // COBS: a zero goes before the next block
    std::uint64_t m_skipped = 0;
};

template <class Found> void Deframer::feed(const std::uint8_t *data, std::size_t n, Found &&found)
{
    const std::size_t before = m_held;
    m_first = 0; // a candidate that began earlier begins the bytes held
    switch (m_framing.kind) {
    case Framing::Kind::Silence:
        // Each piece is one candidate: the link cut the line where it fell silent.
        if (n > 0)
            found(std::span<const std::uint8_t>(data, n), std::size_t(0), n <= m_longest);
        return;
    case Framing::Kind::Delimiters: delimited(data, n, before, found); return;
    case Framing::Kind::Slip:
    case Framing::Kind::Kiss:
    case Framing::Kind::Hdlc: stuffed(data, n, before, found); return;
    case Framing::Kind::Cobs: cobs(data, n, before, found); return;
    }
}

template <class Found>
void Deframer::stuffed(const std::uint8_t *data, std::size_t n, std::size_t before, Found &found)
{
    const bool hdlc = m_framing.kind == Framing::Kind::Hdlc;
    const std::uint8_t flag = hdlc ? Framing::HdlcFlag : Framing::SlipEnd;
    const std::uint8_t esc = hdlc ? Framing::HdlcEsc : Framing::SlipEsc;
    for (std::size_t i = 0; i < n; ++i) {
        if (m_state == State::Inside && !m_escaped) {
            // A run of bytes that are neither flag nor escape goes in at once.
            std::size_t to = i;
            while (to < n && data[to] != flag && data[to] != esc)
                ++to;
            if (to > i && m_frame.size() + (to - i) <= m_room) {
                m_frame.insert(m_frame.end(), data + i, data + to);
                m_held += to - i;
                i = to;
                if (i == n)
                    break;
            }
        }
        std::uint8_t b = data[i];
        if (b == flag) {
            // Flags in a row, or one before each frame, end no candidate. An escape before
            // the flag (an HDLC abort, a SLIP escape cut short) damages the frame.
            if (m_state == State::Inside && m_held > 0)
                give(found, !m_broken && !m_escaped);
            begin(before + i + 1);
            continue;
        }
        if (m_state == State::Discarding) {
            ++m_skipped;
            continue;
        }
        ++m_held;
        if (m_escaped) {
            m_escaped = false;
            if (hdlc) {
                b ^= Framing::HdlcFlip;
            } else if (b == Framing::SlipEscEnd) {
                b = Framing::SlipEnd;
            } else if (b == Framing::SlipEscEsc) {
                b = Framing::SlipEsc;
            } else {
                m_broken = true; // taken as it is, in a frame that cannot be sound
            }
        } else if (b == esc) {
            m_escaped = true;
            continue;
        }
        if (!push(b)) {
            give(found, false);
            discard();
        }
    }
}

template <class Found>
void Deframer::cobs(const std::uint8_t *data, std::size_t n, std::size_t before, Found &found)
{
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        if (b == 0) {
            // A block that promised more bytes than came damages the frame.
            if (m_state == State::Inside && m_held > 0)
                give(found, !m_broken && m_blockLeft == 0);
            begin(before + i + 1);
            continue;
        }
        if (m_state == State::Discarding) {
            ++m_skipped;
            continue;
        }
        ++m_held;
        bool room = true;
        if (m_blockLeft == 0) { // a block's code: where the next zero goes
            if (m_zeroNext)
                room = push(0);
            m_blockLeft = std::size_t(b) - 1;
            m_zeroNext = b != 0xFF;
        } else {
            room = push(b);
            --m_blockLeft;
        }
        if (!room) {
            give(found, false);
            discard();
        }
    }
}

template <class Found>
void Deframer::delimited(const std::uint8_t *data, std::size_t n, std::size_t before, Found &found)
{
    const std::vector<std::uint8_t> &start = m_framing.start;
    const std::vector<std::uint8_t> &end = m_framing.end;
    const int escape = m_framing.escape ? int(*m_framing.escape) : -1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        if (m_state == State::Hunting) {
            // The bytes that fall out of a partial start are junk.
            const std::size_t was = m_startMatched;
            m_startMatched = Match(start, was, b);
            m_skipped += was + 1 - m_startMatched;
            m_held = m_startMatched;
            if (m_startMatched == start.size()) {
                begin(before + i + 1 - start.size());
                m_held = start.size();
            }
            continue;
        }
        if (m_state == State::Discarding) { // up to the end of the frame too long
            ++m_skipped;
            m_endMatched = Match(end, m_endMatched, b);
            if (m_endMatched == end.size())
                begin(before + i + 1);
            continue;
        }
        ++m_held;
        if (m_escaped || b == escape) {
            // An escaped byte is the frame's, whatever it is; it ends no delimiter.
            m_escaped = !m_escaped;
            m_endMatched = 0;
            m_startMatched = 0;
            if (!m_escaped && !push(b)) {
                give(found, false);
                discard();
            }
            continue;
        }
        // The delimiters' bytes are kept until they are whole, then taken off.
        m_frame.push_back(b);
        m_endMatched = Match(end, m_endMatched, b);
        if (m_endMatched == end.size()) {
            m_frame.resize(m_frame.size() - end.size());
            give(found, !m_broken);
            if (start.empty()) {
                begin(before + i + 1);
            } else {
                m_state = State::Hunting;
                m_startMatched = 0;
                m_held = 0;
            }
            continue;
        }
        if (!start.empty()) {
            m_startMatched = Match(start, m_startMatched, b);
            if (m_startMatched == start.size()) {
                // A start before the end: the frame before it was cut short.
                m_frame.resize(m_frame.size() - start.size());
                give(found, false);
                begin(before + i + 1 - start.size());
                m_held = start.size();
                continue;
            }
        }
        if (m_frame.size() > m_room + m_slack) { // the slack: a delimiter not yet whole
            give(found, false);
            discard();
        }
    }
}

} // namespace hexframe
