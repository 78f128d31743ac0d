#pragma once
// A frame definition: what a device's frames look like, so that they can be found, checked
// and read. Its start (0 to 8 header bytes), its length (fixed, or read from a length field),
// its checksum (which bytes it covers, where it stands, its byte order) and the fields that
// the frame's bytes hold. docs/frame-definitions.md describes the file it is read from.
//
// Plain C++, no Qt. Offsets and positions may count from the end of the frame (negative: -1
// is the last byte), so that one definition fits frames of any length.

#include "frame/Checksum.h"
#include "frame/Framing.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hexframe {

enum class ByteOrder : std::uint8_t
{
    Big,    // most significant byte first
    Little, // least significant byte first
};

// Where a definition file is wrong: "line 7, column 9: ..." (column 0 when the place is the
// file as a whole).
class DefinitionError : public std::runtime_error
{
public:
    DefinitionError(int line, int column, const std::string &what);
    int line() const { return m_line; }
    int column() const { return m_column; }
    const std::string &message() const { return m_message; }

private:
    int m_line;
    int m_column;
    std::string m_message;
};

struct LengthField
{
    int offset = 0; // from the frame's start
    int size = 1;   // 1, 2 or 4 bytes
    ByteOrder order = ByteOrder::Big;
    bool countsWhole = false; // the whole frame's length, or only what follows the field
    int adjust = 0;           // added to the value read
};

struct Field
{
    enum class Type : std::uint8_t
    {
        U8,
        I8,
        U16,
        I16,
        U32,
        I32,
        F32,
        Bits, // `bitCount` bits from bit `bitFrom` (0: the least significant) of a byte
    };
    std::string name;
    int offset = 0; // negative: from the end
    Type type = Type::U8;
    ByteOrder order = ByteOrder::Big;
    int bitFrom = 0;
    int bitCount = 1;
    double scale = 1;
    double add = 0;
    std::string unit;
    std::map<std::int64_t, std::string> names; // of raw values: 0 = "idle"

    std::size_t size() const; // bytes it reads
};

// ---- kinds -------------------------------------------------------------------------------
// A definition may name kinds of frame (a request, its reply, an exception), each told apart
// by bytes of its own, and, where it matters, by the way it goes; each with its own length and
// fields. The header and the checksum are the definition's, the same for every kind.

enum class FrameDirection : std::uint8_t
{
    Received,
    Sent,
};

// One byte a kind is told by: (frame[offset] & mask) == value.
struct KindMatch
{
    int offset = 0; // from the frame's start
    std::uint8_t value = 0;
    std::uint8_t mask = 0xFF;
};

// A length looked up by the byte at `offset`.
struct LengthTable
{
    int offset = 0;
    std::map<std::uint8_t, std::size_t> lengths;
};

struct FrameKind
{
    std::string name; // letters, digits, - and _
    std::vector<KindMatch> match;
    std::optional<FrameDirection> direction; // nullopt: either way
    std::size_t fixedLength = 0;             // or one of the two below
    std::optional<LengthField> lengthField;
    std::optional<LengthTable> lengthTable;
    std::size_t maxLength = 0;
    std::size_t minimumLength = 1; // its header, match bytes, length, checksum and fields
    std::vector<Field> fields;     // besides the definition's own

    bool goes(FrameDirection way) const { return !direction || *direction == way; }
    // Whether the bytes there are of this kind, as far as they go: nullopt while a byte it is
    // told by has not come.
    std::optional<bool> matches(std::span<const std::uint8_t> bytes) const
    {
        for (const KindMatch &m : match) {
            if (std::size_t(m.offset) >= bytes.size())
                return std::nullopt;
            if ((bytes[std::size_t(m.offset)] & m.mask) != m.value)
                return false;
        }
        return true;
    }
};
// ---- end of kinds --------------------------------------------------------------------------

// A field read from a frame: its raw value, what it stands for after the scale and the
// addition, and the raw value's name when it has one.
struct FieldValue
{
    double raw = 0;
    double value = 0;
    std::string name;
};

class FrameDefinition
{
public:
    static constexpr std::size_t MaxHeader = 8;
    static constexpr std::size_t MaxLength = 4096;
    // 2: with kinds ([[kind]]); a file without them may say 1.
    static constexpr int Version = 2;

    // The default frame: 26 bytes from the header AA, byte 25 the 8-bit sum of bytes 0..24;
    // with another header byte, or none, for View > Frame Header.
    static FrameDefinition Default(std::optional<std::uint8_t> header = 0xAA);
    // Reads a definition file's text. Throws DefinitionError with the place and the reason.
    static FrameDefinition Parse(std::string_view text);
    // The largest file read: a definition is a few hundred bytes.
    static constexpr std::size_t MaxFileBytes = std::size_t(1) << 20;
    // Reads and parses the file at `path` (frame/TextFile.h: a pipe is waited for, asking
    // `cancelled` now and then; null when it says so). Throws DefinitionError for a fault of
    // the text, std::system_error when the file cannot be read, std::runtime_error when it
    // is larger than MaxFileBytes.
    static std::shared_ptr<const FrameDefinition>
    ReadFile(const std::string &path, const std::function<bool()> &cancelled = {});

    std::string name;
    // The text it was read from, which reads back to it: what a recording keeps.
    std::string source;
    std::vector<std::uint8_t> header;
    std::size_t fixedLength = 0; // 0: read from `lengthField`
    std::optional<LengthField> lengthField;
    std::size_t maxLength = MaxLength; // a length field's frames longer than this are junk
    ChecksumAlgorithm checksum;
    int checksumFrom = 0; // the first byte it covers (negative: from the end)
    int checksumTo = -2;  // the last byte it covers
    int checksumAt = -1;  // where it stands
    ByteOrder checksumOrder = ByteOrder::Big;
    std::vector<Field> fields;
    // How frames are found where the header and the length cannot tell (frame/Framing.h):
    // the fields, the checksum and the length then count the frame's decoded bytes. Without
    // a [length], a framed frame is as long as its framing makes it, up to `maxLength`.
    std::optional<Framing> framing;

    // ---- kinds ---------------------------------------------------------------------------
    // None: every frame is of the definition's one shape. With kinds, the first kind that a
    // frame's bytes (and the way it went) match, and whose length and checksum hold, is its.
    std::vector<FrameKind> kinds;
    // The length of the frame of `kind` that starts at `bytes`, as frameLength says it.
    std::optional<std::size_t> frameLength(const FrameKind &kind,
                                           std::span<const std::uint8_t> bytes) const;
    // The kind of a whole frame (its checksum holding or not): the first that fits its bytes,
    // its way and its length, preferring one whose checksum holds; -1 for none (or no kinds).
    int kindOf(std::span<const std::uint8_t> frame, FrameDirection way) const;
    // The index of the kind named `name`, or -1.
    int findKind(std::string_view name) const;
    // ---- end of kinds ----------------------------------------------------------------------

    // The smallest number of bytes a frame can have (the header, the length field, the
    // checksum, the fields that count from the start).
    std::size_t minimumLength() const;
    // The length of the frame that starts at `bytes`, once enough of it is there: nullopt
    // while more bytes are needed; 0 when the length field says what no frame can be (too
    // short, longer than maxLength, or with no room for its checksum). A framed definition
    // without a length takes the bytes as the whole frame.
    std::optional<std::size_t> frameLength(std::span<const std::uint8_t> bytes) const;
    // Whether a frame of `length` bytes has room for the checksum where the definition puts
    // it, outside the bytes it covers (always, without one).
    bool checksumFits(std::size_t length) const;
    // Whether a whole frame's checksum holds (always, without one).
    bool checksumHolds(std::span<const std::uint8_t> frame) const;
    // The checksum the frame should carry, written in place (for frames to send).
    void writeChecksum(std::span<std::uint8_t> frame) const;
    FieldValue decode(const Field &field, std::span<const std::uint8_t> frame) const;
};

// A field's value as a reader sees it: its name when the raw value has one ("run"), else the
// value and its unit ("12.3 °C").
std::string FieldValueText(const Field &field, const FieldValue &value);
// Every field of a frame: "type=reading temperature=12.3 °C".
std::string FieldsText(const FrameDefinition &definition, std::span<const std::uint8_t> frame);
// The same for a frame of the definition's kind `kind` (-1: none): "kind=reply device=1 ...",
// its kind first, then the definition's fields and the kind's.
std::string FieldsText(const FrameDefinition &definition, std::span<const std::uint8_t> frame,
                       int kind);
// The fields a frame of `kind` (-1: none) has: the definition's, then the kind's.
std::vector<const Field *> FieldsOf(const FrameDefinition &definition, int kind);

using DefinitionPtr = std::shared_ptr<const FrameDefinition>;

// The default frame, with View > Frame Header's header byte (std::nullopt: none). Shared: the
// same object for the same header.
DefinitionPtr DefaultDefinition(std::optional<std::uint8_t> header = 0xAA);

// Whether two definitions find the same frames (the same text).
inline bool SameDefinition(const FrameDefinition &a, const FrameDefinition &b)
{
    return &a == &b || a.source == b.source;
}

} // namespace hexframe
