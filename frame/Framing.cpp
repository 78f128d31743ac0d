/*
 * Encodes a frame for sending by its framing, keeps the starting states of the Deframer that
 * undoes this on receipt, and reads a framing from the definition's TOML. ReadFraming checks each
 * setting before it stores it, and encode() relies on those checks. Every restart of the Deframer
 * goes through begin(), which clears what belongs to one frame; reset() and discard() then choose
 * the state to go on from.
 */
#include "frame/Framing.h"

#include "frame/FramingRead.h"
#include "frame/HexByteText.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace hexframe {

// ReadFraming compares the file's text with these names, so changing one changes what definitions
// may say. The return after the switch serves only a value outside the enumeration.
std::string_view FramingName(Framing::Kind kind)
{
    switch (kind) {
    case Framing::Kind::Silence: return "silence";
    case Framing::Kind::Delimiters: return "delimiters";
    case Framing::Kind::Slip: return "slip";
    case Framing::Kind::Kiss: return "kiss";
    case Framing::Kind::Hdlc: return "hdlc";
    case Framing::Kind::Cobs: return "cobs";
    }
    return "delimiters";
}

// The longer of the two gaps wins, so gapMicros is a floor at high speeds. With gapChars 3.5 and
// gapMicros 1750, characters of 1042 microseconds give 3647, while characters of 87 give 305 and
// so 1750.
std::int64_t Framing::gapAt(double charMicros) const
{
    return std::max(std::int64_t(std::llround(gapChars * charMicros)), gapMicros);
}

std::vector<std::uint8_t> Framing::encode(std::span<const std::uint8_t> frame) const
{
    std::vector<std::uint8_t> out;
    out.reserve(frame.size() + frame.size() / 8 + 4);
    switch (kind) {
    case Kind::Silence: out.assign(frame.begin(), frame.end()); break;
    case Kind::Delimiters: {
        // With an escape, every byte that could be read as the start of a delimiter (or as
        // the escape) goes after it; without one, a frame that holds its end cannot be sent.
        out.assign(start.begin(), start.end());
        for (const std::uint8_t b : frame) {
            if (escape) {
                // Reading end[0] needs a non-empty end, which ReadFraming demands; start may be
                // empty, hence its test.
                if (b == *escape || b == end[0] || (!start.empty() && b == start[0]))
                    out.push_back(*escape);
            }
            out.push_back(b);
        }
        if (!escape) {
            // The search leaves out the start bytes just written, which would otherwise match in
            // every frame, and runs before the end is added for the same reason.
            const auto body = std::span(out).subspan(start.size());
            const auto in = [&body](const std::vector<std::uint8_t> &d) {
                return !d.empty() &&
                       std::search(body.begin(), body.end(), d.begin(), d.end()) != body.end();
            };
            if (in(end) || in(start))
                throw std::invalid_argument(
                    "the frame holds its framing's start or end bytes, which it has no escape for");
        }
        out.insert(out.end(), end.begin(), end.end());
        break;
    }
    case Kind::Slip:
    case Kind::Kiss:
        out.push_back(SlipEnd); // ends whatever noise came before
        for (const std::uint8_t b : frame) {
            // Both special bytes are replaced by pairs, so an end byte in the output can only be a
            // boundary. The escape byte needs its own pair, or data holding it would be read as
            // the start of one.
            if (b == SlipEnd) {
                out.push_back(SlipEsc);
                out.push_back(SlipEscEnd);
            } else if (b == SlipEsc) {
                out.push_back(SlipEsc);
                out.push_back(SlipEscEsc);
            } else {
                out.push_back(b);
            }
        }
        out.push_back(SlipEnd);
        break;
    case Kind::Hdlc:
        out.push_back(HdlcFlag);
        for (const std::uint8_t b : frame) {
            if (b == HdlcFlag || b == HdlcEsc) {
                out.push_back(HdlcEsc);
                // Exclusive-or with the same value restores the byte, so the receiver decodes with
                // the same operation.
                out.push_back(std::uint8_t(b ^ HdlcFlip));
            } else {
                out.push_back(b);
            }
        }
        out.push_back(HdlcFlag);
        break;
    case Kind::Cobs: {
        // Each block: its code (the bytes to the next zero, plus one; FF: 254 bytes and no
        // zero), then those bytes; the frame's end is the 00 after the last block.
        std::size_t code = out.size();
        out.push_back(1);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (frame[i] != 0) {
                out.push_back(frame[i]);
                ++out[code];
                // A full block is closed without a zero having been read, and another opened,
                // unless the frame ends there: exactly 254 non-zero bytes make one block with no
                // empty one after it.
                if (out[code] != 0xFF || i + 1 == frame.size())
                    continue;
            }
            code = out.size();
            out.push_back(1);
        }
        out.push_back(0);
        break;
    }
    }
    return out;
}

std::vector<std::uint8_t> EncodeFrame(const std::optional<Framing> &framing,
                                      std::span<const std::uint8_t> frame)
{
    if (!framing)
        return {frame.begin(), frame.end()};
    return framing->encode(frame);
}

Deframer::Deframer(const Framing &framing, std::size_t longest)
    : m_framing(framing), m_longest(longest), m_room(longest),
      m_slack(framing.start.size() + framing.end.size())
{
    // The first reservation is capped, so a definition with a very large longest frame takes that
    // memory only if such a frame comes.
    m_frame.reserve(std::min<std::size_t>(longest + m_slack, 4096) + 1);
    reset();
}

// Also zeroes the running total of skipped bytes, which begin() and discard() keep. The scanner
// copies that total into its own counts after each feed, so the two must be cleared together.
void Deframer::reset()
{
    begin(0);
    m_held = 0;
    m_skipped = 0;
    // Must follow begin(), which sets Inside. Only a framing with start bytes has to find them
    // first; with the others the first byte received may already belong to a frame.
    if (m_framing.kind == Framing::Kind::Delimiters && !m_framing.start.empty())
        m_state = State::Hunting;
}

void Deframer::begin(std::size_t first)
{
    m_state = State::Inside;
    m_frame.clear();
    m_held = 0;
    m_first = first;
    m_escaped = false;
    m_broken = false;
    m_endMatched = 0;
    m_startMatched = 0;
    m_blockLeft = 0;
    m_zeroNext = false;
}

// Drops the frame in progress. Unlike reset(), it doesn't go on Inside where there are no start
// bytes, so the rest of the dropped frame isn't taken for a new one.
void Deframer::discard()
{
    begin(0);
    m_state = m_framing.kind == Framing::Kind::Delimiters && !m_framing.start.empty()
                  ? State::Hunting
                  : State::Discarding;
}

// ---- the [framing] table -------------------------------------------------------------------

namespace {

[[noreturn]] void Fail(const toml::node *node, const std::string &what)
{
    toml_read::Fail<DefinitionError>(node, what);
}

// Spaces are dropped wherever they stand, so "0D 0A" and "0D0A" both give two bytes. A missing key
// gives none, which passes only when `least` is 0.
std::vector<std::uint8_t> DelimiterBytes(const toml::table &table, std::string_view key,
                                         std::size_t least)
{
    const toml::node *node = table.get(key);
    std::vector<std::uint8_t> bytes;
    if (node) {
        const std::optional<std::string> text = node->value_exact<std::string>();
        if (!text)
            Fail(node, "'" + std::string(key) + "' must be hex bytes, as \"0D 0A\"");
        std::string digits;
        for (const char c : *text)
            if (c != ' ')
                digits += c;
        for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
            // The casts through unsigned char keep a byte above 7F from being sign-extended into
            // another character.
            const std::u16string pair{char16_t(static_cast<unsigned char>(digits[i])),
                                      char16_t(static_cast<unsigned char>(digits[i + 1]))};
            if (!IsHexByteText(pair))
                break;
            bytes.push_back(HexToByte(pair));
        }
        // Catches both an odd digit and a pair that stopped the loop: "0DXX" leaves 1 byte for 4
        // digits.
        if (digits.size() % 2 != 0 || bytes.size() * 2 != digits.size())
            Fail(node, "'" + std::string(key) + "' must be hex bytes, as \"0D 0A\"");
    }
    if (bytes.size() < least || bytes.size() > 8)
        Fail(node ? node : &table,
             "'" + std::string(key) + "' is " + std::to_string(least) + " to 8 bytes");
    return bytes;
}

// Returns 0 for a missing key. A written 0 is refused, so callers can take 0 as "not given".
double Positive(const toml::table &table, std::string_view key, double most)
{
    const toml::node *node = table.get(key);
    if (!node)
        return 0;
    std::optional<double> value = node->value_exact<double>();
    // TOML keeps integers and floats apart and value_exact doesn't convert, so 3 and 3.5 are read
    // separately.
    if (const auto whole = node->value_exact<std::int64_t>())
        value = double(*whole);
    // TOML allows nan and inf; nan would pass both comparisons, hence the isfinite test.
    if (!value || !std::isfinite(*value) || *value <= 0 || *value > most)
        Fail(node, "'" + std::string(key) + "' must be a number above 0, at most " +
                       std::to_string(std::llround(most)));
    return *value;
}

} // namespace

// No table means no framing, and EncodeFrame then sends the frame's bytes as they are. Anything
// malformed throws instead.
std::optional<Framing> ReadFraming(const toml::table &root)
{
    const toml::node *node = root.get("framing");
    if (!node)
        return std::nullopt;
    if (!node->is_table())
        Fail(node, "'framing' must be a table");
    const toml::table &t = *node->as_table();
    const std::optional<std::string> kind = toml_read::Text<DefinitionError>(t, "kind");
    if (!kind)
        Fail(&t, "[framing] needs a kind: silence, delimiters, slip, kiss, hdlc or cobs");
    Framing f;
    // A new kind must be added here as well as in FramingName, or its name is refused.
    const Framing::Kind kinds[] = {Framing::Kind::Silence, Framing::Kind::Delimiters,
                                   Framing::Kind::Slip,    Framing::Kind::Kiss,
                                   Framing::Kind::Hdlc,    Framing::Kind::Cobs};
    const auto named = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](Framing::Kind k) { return FramingName(k) == *kind; });
    if (named == std::end(kinds))
        Fail(t.get("kind"), "'kind' must be one of silence, delimiters, slip, kiss, hdlc, cobs, "
                            "not '" +
                                *kind + "'");
    f.kind = *named;
    switch (f.kind) {
    case Framing::Kind::Silence: {
        toml_read::OnlyKeys<DefinitionError>(t, {"kind", "chars", "ms"}, "[framing]");
        f.gapChars = Positive(t, "chars", Framing::MaxGapChars);
        // Milliseconds are scaled before rounding, so fractions count: 1.75 gives 1750
        // microseconds.
        f.gapMicros = std::llround(Positive(t, "ms", double(Framing::MaxGapMicros) / 1000) * 1000);
        if (f.gapChars == 0 && f.gapMicros == 0)
            Fail(&t, "a silence is given in character times ('chars'), in milliseconds ('ms') "
                     "or both");
        break;
    }
    case Framing::Kind::Delimiters: {
        toml_read::OnlyKeys<DefinitionError>(t, {"kind", "start", "end", "escape"}, "[framing]");
        f.start = DelimiterBytes(t, "start", 0);
        f.end = DelimiterBytes(t, "end", 1);
        // Tested first because DelimiterBytes, asked for at least one byte, would refuse a
        // definition that leaves the escape out. It accepts up to 8, so the single byte is checked
        // here.
        if (t.contains("escape")) {
            const std::vector<std::uint8_t> escape = DelimiterBytes(t, "escape", 1);
            if (escape.size() != 1)
                Fail(t.get("escape"), "'escape' is one byte");
            f.escape = escape[0];
        }
        break;
    }
    default: toml_read::OnlyKeys<DefinitionError>(t, {"kind"}, "[framing]"); break;
    }
    return f;
}

} // namespace hexframe
