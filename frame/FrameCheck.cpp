/*
 * Tells whether bytes written by hand, some perhaps unknown (-1), can be a frame of a definition,
 * and says why when they cannot. Without kinds, the definition itself gives one shape to check;
 * with kinds, each is tried in order by its telling bytes, its direction and its length until one
 * fits. LengthFault does the length part for both cases. For a pattern, the checksum is then
 * compared too, but only if every byte it depends on is known. The result carries either a problem
 * or the index of the kind that fits.
 */
#include "frame/FrameCheck.h"

#include "frame/HexByteText.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace hexframe {

namespace {

using Written = std::span<const std::int16_t>;

std::string Hex(std::int16_t b)
{
    if (b < 0)
        return "??";
    const HexPair pair = ByteToHex(std::uint8_t(b));
    return {pair.high, pair.low};
}

std::string HexRun(Written bytes)
{
    std::string out;
    for (const std::int16_t b : bytes)
        out += (out.empty() ? "" : " ") + Hex(b);
    return out;
}

std::string Count(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// A place counted from the start or the end of a frame of `n` bytes.
std::size_t Resolve(int place, std::size_t n)
{
    // The caller makes sure the place lies in the frame, or the subtraction wraps round. In 26
    // bytes, -1 is place 25.
    return place >= 0 ? std::size_t(place) : n - std::size_t(-place);
}

// The value of the `size` bytes at `offset`, when every one of them is written.
std::optional<std::uint64_t> Known(Written bytes, std::size_t offset, std::size_t size,
                                   ByteOrder order)
{
    if (offset + size > bytes.size())
        return std::nullopt;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Goes from the most significant byte down in either order, so one shift-and-or loop
        // serves both. A single unknown byte makes the whole value unknown.
        const std::int16_t b = bytes[offset + (order == ByteOrder::Big ? i : size - 1 - i)];
        if (b < 0)
            return std::nullopt;
        v = (v << 8) | std::uint64_t(b);
    }
    return v;
}

// One shape of frame: the definition's, or one of its kinds.
struct Shape
{
    std::string name; // "a frame", "a read-holding-registers-reply"
    // 0 means the length is not fixed, and the table or the field decides instead.
    std::size_t fixed = 0;
    // This and the table point into the definition being checked; the shape owns neither and lives
    // no longer than the check.
    const LengthField *field = nullptr;
    const LengthTable *table = nullptr;
    std::size_t minimum = 1;
    std::size_t maximum = FrameDefinition::MaxLength;
};

struct Fault
{
    std::string problem;
    // The 0-based byte to point at, or -1 when the fault lies in the length as a whole.
    int byte = -1;
};

// Whether `bytes` have a length a frame of the shape may have.
std::optional<Fault> LengthFault(const FrameDefinition &d, const Shape &s, Written bytes,
                                 const char *what)
{
    const std::size_t n = bytes.size();
    const std::string has = std::string("the ") + what + " has " + Count(n);
    // The ways to tell a length are tried in turn: fixed, then by table, then by range and length
    // field. The first two return on every path, so what follows sees neither.
    if (s.fixed) {
        if (n == s.fixed)
            return std::nullopt;
        return Fault{has + ", " + s.name + " has " + std::to_string(s.fixed)};
    }
    if (s.table) {
        const auto at = std::size_t(s.table->offset);
        // The table can be looked up only when its key byte is written and known. Otherwise any
        // length listed in the table is accepted.
        if (at < n && bytes[at] >= 0) {
            const auto found = s.table->lengths.find(std::uint8_t(bytes[at]));
            if (found == s.table->lengths.end())
                return Fault{"byte " + std::to_string(at + 1) + " (" + Hex(bytes[at]) +
                                 ") gives no length of " + s.name,
                             int(at)};
            if (found->second == n)
                return std::nullopt;
            return Fault{has + ", " + s.name + " with byte " + std::to_string(at + 1) + " " +
                             Hex(bytes[at]) + " has " + std::to_string(found->second),
                         int(at)};
        }
        for (const auto &[key, length] : s.table->lengths)
            if (length == n)
                return std::nullopt;
        return Fault{has + ", and " + s.name + " has none of that length"};
    }
    const std::string range = std::to_string(s.minimum) + " to " + std::to_string(s.maximum);
    if (n < s.minimum || n > s.maximum || !d.checksumFits(n))
        return Fault{has + ", " + s.name + " has " + range};
    if (!s.field)
        return std::nullopt; // a framed frame: as long as its framing makes it
    const LengthField &f = *s.field;
    const auto end = std::size_t(f.offset) + std::size_t(f.size);
    const std::optional<std::uint64_t> value =
        Known(bytes, std::size_t(f.offset), std::size_t(f.size), f.order);
    if (!value)
        return std::nullopt; // written `??`: any length goes
    // A field that counts what follows leaves out itself and all before it, so its end is added.
    // With offset 2, size 1, no adjustment and a value of 5, the frame has 5 + 3 = 8 bytes.
    const std::int64_t length =
        std::int64_t(*value) + f.adjust + (f.countsWhole ? 0 : std::int64_t(end));
    const std::string written = HexRun(bytes.subspan(std::size_t(f.offset), std::size_t(f.size)));
    const std::string place =
        "its length field (byte " + std::to_string(f.offset + 1) + ": " + written + ")";
    // The range is tested before checksumFits, so a negative length never reaches the cast to an
    // unsigned size.
    if (length < std::int64_t(s.minimum) || length > std::int64_t(s.maximum) ||
        !d.checksumFits(std::size_t(length)))
        return Fault{place + " gives no length of " + s.name + " (" + range + " bytes)", f.offset};
    if (std::size_t(length) == n)
        return std::nullopt;
    return Fault{has + ", but " + place + " makes it " + Count(std::size_t(length)), f.offset};
}

// The first byte where a kind's bytes and the written ones differ, or -1 when none does.
int MatchFault(const FrameKind &kind, Written bytes)
{
    for (const KindMatch &m : kind.match) {
        const auto at = std::size_t(m.offset);
        // Bytes that stop short of a place the kind is told by count as differing there. An
        // unknown byte, by contrast, agrees with any value.
        if (at >= bytes.size())
            return int(at);
        if (bytes[at] >= 0 && (std::uint8_t(bytes[at]) & m.mask) != m.value)
            return int(at);
    }
    return -1;
}

} // namespace

FrameFit CheckFrame(const FrameDefinition &d, Written bytes, FrameDirection way, WrittenAs as,
                    const char *what)
{
    FrameFit fit;
    const std::size_t n = bytes.size();
    // A fault may name a place past the end of what was written, as when the bytes are too short.
    // There is no byte to point at then, so it becomes -1.
    const auto fail = [&](Fault fault) {
        fit.problem = std::move(fault.problem);
        fit.byte = fault.byte < int(n) ? fault.byte : -1;
        return fit;
    };

    if (d.kinds.empty()) {
        Shape s;
        s.name = "a frame";
        s.fixed = d.fixedLength;
        s.field = d.lengthField ? &*d.lengthField : nullptr;
        s.minimum = d.minimumLength();
        s.maximum = d.maxLength;
        if (std::optional<Fault> fault = LengthFault(d, s, bytes, what))
            return fail(std::move(*fault));
    } else {
        // The first kind that fits; else why the nearest did not.
        std::optional<Fault> nearest;
        const FrameKind *otherWay = nullptr;
        int furthest = -1;
        for (std::size_t i = 0; i < d.kinds.size() && fit.kind < 0; ++i) {
            const FrameKind &k = d.kinds[i];
            const int differs = MatchFault(k, bytes);
            if (differs >= 0) {
                // Remembers how far the best-agreeing kind got, which decides how many bytes the
                // message shows.
                furthest = std::max(furthest, differs);
                continue;
            }
            // Asked only after the bytes have matched, so otherWay is a kind the frame would be
            // told as if it went the other way.
            if (!k.goes(way)) {
                otherWay = otherWay ? otherWay : &k;
                continue;
            }
            Shape s;
            s.name = "a " + k.name;
            s.fixed = k.fixedLength;
            s.field = k.lengthField ? &*k.lengthField : nullptr;
            s.table = k.lengthTable ? &*k.lengthTable : nullptr;
            s.minimum = k.minimumLength;
            s.maximum = k.maxLength;
            std::optional<Fault> fault = LengthFault(d, s, bytes, what);
            // A kind whose bytes tell its length says more than one of another length.
            if (!fault)
                fit.kind = int(i);
            else if (!nearest || (nearest->byte < 0 && fault->byte >= 0))
                nearest = std::move(fault);
        }
        if (fit.kind < 0) {
            // The most telling reason comes first: a kind matched but its length did not, then one
            // matched but goes the other way, then none matched.
            if (nearest)
                return fail(std::move(*nearest));
            if (otherWay)
                return fail({"'" + otherWay->name + "' frames are only " +
                             (way == FrameDirection::Sent ? "received" : "sent")});
            // Shows the bytes up to and including the furthest difference, but no more than there
            // are. With a furthest difference at 1, two bytes are shown.
            const std::size_t shown = std::min(n, std::size_t(std::max(furthest, 0) + 1));
            return fail({std::string("the ") + what + " is of none of the definition's kinds (" +
                             (shown ? "none starts " + HexRun(bytes.first(shown))
                                    : std::string("it is empty")) +
                             ")",
                         furthest});
        }
    }

    // A checksum written whole in a pattern must hold, or no frame matches it.
    const std::size_t size = d.checksum.size();
    // checksumFits comes before any place is resolved, since it is what proves the places lie
    // inside the frame.
    if (as == WrittenAs::Pattern && size > 0 && d.checksumFits(n)) {
        const std::size_t from = Resolve(d.checksumFrom, n);
        const std::size_t to = Resolve(d.checksumTo, n);
        const std::size_t at = Resolve(d.checksumAt, n);
        const auto known = [&](std::size_t a, std::size_t b) {
            return std::all_of(bytes.begin() + std::ptrdiff_t(a), bytes.begin() + std::ptrdiff_t(b),
                               [](std::int16_t v) { return v >= 0; });
        };
        // `to` is the last byte covered, so the end of the range is one past it. Both the covered
        // bytes and the checksum's own must be known.
        if (known(from, to + 1) && known(at, at + size)) {
            std::vector<std::uint8_t> frame(n);
            // Unknown bytes become 0 only to fill the frame. They lie outside the covered range
            // and the checksum, so they cannot change the outcome.
            for (std::size_t i = 0; i < n; ++i)
                frame[i] = std::uint8_t(std::max<std::int16_t>(bytes[i], 0));
            if (!d.checksumHolds(frame)) {
                std::vector<std::uint8_t> right = frame;
                // Written into a copy, so that the message can show the right checksum beside the
                // one in the pattern.
                d.writeChecksum(right);
                const std::vector<std::int16_t> computed(right.begin() + std::ptrdiff_t(at),
                                                         right.begin() + std::ptrdiff_t(at + size));
                return fail({"the checksum is " + HexRun(bytes.subspan(at, size)) +
                                 ", but the definition's checksum of the " + what + " is " +
                                 HexRun(computed),
                             int(at)});
            }
        }
    }
    return fit;
}

FrameFit CheckFrame(const FrameDefinition &definition, std::span<const std::uint8_t> bytes,
                    FrameDirection way, WrittenAs as, const char *what)
{
    // Values 0 to 255 widen without turning negative, so every byte counts as known in the check
    // above.
    const std::vector<std::int16_t> written(bytes.begin(), bytes.end());
    return CheckFrame(definition, written, way, as, what);
}

} // namespace hexframe
