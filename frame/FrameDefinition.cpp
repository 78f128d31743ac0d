/*
 * Reads a frame definition from TOML text, refusing one whose parts cannot lie together in a
 * frame, and then uses it to measure, check, complete and decode frames. Parse reads the framing,
 * length, checksum and fields before the kinds, because each kind's shortest frame depends on the
 * common parts. Places may count from the end of a frame, so they are resolved only once its
 * length is known, and checksumFits guards those of the checksum. Length lookups tell "not enough
 * bytes yet" (nullopt) from "no such frame" (0), a difference their callers must keep. After
 * parsing, the methods here change nothing in the definition.
 */
#include "frame/FrameDefinition.h"

#include "frame/FramingRead.h"
#include "frame/HexByteText.h"
#include "frame/TextFile.h"
#include "frame/TextPlace.h"

#include "frame/TomlRead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

namespace hexframe {

DefinitionError::DefinitionError(int line, int column, const std::string &what)
    : std::runtime_error(PlaceText(line, column) + ": " + what), m_line(line), m_column(column),
      m_message(what)
{
}

std::size_t Field::size() const
{
    switch (type) {
    case Type::U8:
    case Type::I8:
    case Type::Bits: return 1;
    case Type::U16:
    case Type::I16: return 2;
    case Type::U32:
    case Type::I32:
    case Type::F32: return 4;
    }
    return 1;
}

namespace {

// Where in the file a node stands.
[[noreturn]] void Fail(const toml::node *node, const std::string &what)
{
    // Does not return, which the readers below rely on: they use a value right after the test that
    // would have failed.
    toml_read::Fail<DefinitionError>(node, what);
}

void OnlyKeys(const toml::table &table, std::initializer_list<std::string_view> allowed,
              const std::string &where)
{
    toml_read::OnlyKeys<DefinitionError>(table, allowed, where);
}

const toml::table *TableAt(const toml::table &parent, std::string_view key, bool required)
{
    const toml::node *node = parent.get(key);
    if (!node) {
        // There is no node to point at when the table is missing, so the error is raised without
        // one. A null result therefore means an optional table that is not there.
        if (required)
            Fail(nullptr, "[" + std::string(key) + "] is missing");
        return nullptr;
    }
    if (!node->is_table())
        Fail(node, "'" + std::string(key) + "' must be a table");
    return node->as_table();
}

std::int64_t Integer(const toml::table &table, std::string_view key, std::int64_t fallback,
                     std::int64_t low, std::int64_t high)
{
    const toml::node *node = table.get(key);
    if (!node)
        return fallback;
    // value_exact does no conversion, so 2.0 or "2" is refused where a whole number is wanted. The
    // fallback is returned as it is, without the range test.
    const std::optional<std::int64_t> value = node->value_exact<std::int64_t>();
    if (!value)
        Fail(node, "'" + std::string(key) + "' must be a whole number");
    if (*value < low || *value > high)
        Fail(node, "'" + std::string(key) + "' must be " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not " + std::to_string(*value));
    return *value;
}

double Number(const toml::table &table, std::string_view key, double fallback)
{
    const toml::node *node = table.get(key);
    if (!node)
        return fallback;
    // A whole number is taken as well, so that `scale = 2` works like `scale = 2.0`. Infinity and
    // NaN, which TOML can write, are refused below.
    if (const auto i = node->value_exact<std::int64_t>())
        return double(*i);
    const std::optional<double> value = node->value_exact<double>();
    if (!value || !std::isfinite(*value))
        Fail(node, "'" + std::string(key) + "' must be a number");
    return *value;
}

bool Boolean(const toml::table &table, std::string_view key, bool fallback)
{
    const toml::node *node = table.get(key);
    if (!node)
        return fallback;
    const std::optional<bool> value = node->value_exact<bool>();
    if (!value)
        Fail(node, "'" + std::string(key) + "' must be true or false");
    return *value;
}

std::optional<std::string> Text(const toml::table &table, std::string_view key)
{
    return toml_read::Text<DefinitionError>(table, key);
}

// One of `choices` (their index), or the fallback when the key is not there.
std::size_t Choice(const toml::table &table, std::string_view key,
                   std::initializer_list<std::string_view> choices, std::size_t fallback)
{
    const std::optional<std::string> value = Text(table, key);
    if (!value)
        return fallback;
    const auto at = std::find(choices.begin(), choices.end(), *value);
    if (at == choices.end()) {
        std::string list;
        for (const std::string_view c : choices)
            list += (list.empty() ? "" : ", ") + std::string(c);
        Fail(table.get(key),
             "'" + std::string(key) + "' must be one of " + list + ", not '" + *value + "'");
    }
    // Callers turn this index into an enum or compare it with a number, so the order of their
    // choices is part of their meaning.
    return std::size_t(at - choices.begin());
}

ByteOrder Order(const toml::table &table)
{
    // Big-endian when the key is not there.
    return Choice(table, "order", {"big", "little"}, 0) == 0 ? ByteOrder::Big : ByteOrder::Little;
}

// "55 AA" or "55AA": hex bytes, spaces between them optional.
std::vector<std::uint8_t> HexBytes(const toml::table &table, std::string_view key)
{
    const std::optional<std::string> text = Text(table, key);
    std::vector<std::uint8_t> bytes;
    if (!text)
        return bytes;
    std::u16string digits;
    for (const char c : *text) {
        // Spaces are dropped before the digits are paired, so where they stand does not matter: "5
        // 5AA" reads as 55 AA.
        if (c == ' ')
            continue;
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended into some
        // other 16-bit character.
        digits += char16_t(static_cast<unsigned char>(c));
    }
    if (digits.size() % 2 != 0)
        Fail(table.get(key), "'" + std::string(key) + "' must be whole hex bytes");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::u16string_view pair(digits.data() + i, 2);
        if (!IsHexByteText(pair))
            Fail(table.get(key), "'" + std::string(key) + "' must be hex bytes, as \"55 AA\"");
        bytes.push_back(HexToByte(pair));
    }
    return bytes;
}

// An offset or position: from the start, or negative from the end.
int Place(const toml::table &table, std::string_view key, int fallback)
{
    // -MaxLength is the first byte of the longest frame counted from its end, and MaxLength - 1
    // the last counted from its start.
    return int(Integer(table, key, fallback, -std::int64_t(FrameDefinition::MaxLength),
                       std::int64_t(FrameDefinition::MaxLength) - 1));
}

std::uint64_t Read(std::span<const std::uint8_t> bytes, ByteOrder order)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Takes the most significant byte first in either order: 34 12 read little-endian gives
        // 0x12, then 0x1234. An empty span gives 0.
        const std::uint8_t b = order == ByteOrder::Big ? bytes[i] : bytes[bytes.size() - 1 - i];
        v = (v << 8) | b;
    }
    return v;
}

// A place counted from the start or the end, in a frame of `length` bytes.
std::size_t Resolve(int place, std::size_t length)
{
    // Needs a place that lies in the frame, since the subtraction is unsigned and would wrap. In
    // 26 bytes, -2 is place 24.
    return place >= 0 ? std::size_t(place) : length - std::size_t(-place);
}

// A [length] table: a fixed length, or a length field and the longest frame it may give.
void ReadLength(const toml::table &length, const std::string &where, std::size_t &fixed,
                std::optional<LengthField> &lengthField, std::size_t &max)
{
    OnlyKeys(length, {"fixed", "field", "max"}, where);
    // Equal answers mean both keys or neither, and both cases are refused.
    if (length.contains("fixed") == length.contains("field"))
        Fail(&length, where + " takes either 'fixed' or 'field'");
    if (length.contains("fixed")) {
        fixed = std::size_t(Integer(length, "fixed", 0, 1, FrameDefinition::MaxLength));
        if (length.contains("max"))
            Fail(length.get("max"), "'max' goes with a length field");
        // The field and the maximum stay as the caller had them; for a kind, ReadKinds then sets
        // the maximum to the fixed length.
        return;
    }
    const toml::node *node = length.get("field");
    if (!node->is_table())
        Fail(node, "'field' must be a table: { offset = 2, size = 1 }");
    const toml::table &f = *node->as_table();
    OnlyKeys(f, {"offset", "size", "order", "counts", "adjust"}, "the length field");
    LengthField field;
    constexpr auto Most = std::int64_t(FrameDefinition::MaxLength);
    field.offset = int(Integer(f, "offset", 0, 0, Most - 1));
    field.size = int(Integer(f, "size", 1, 1, 4));
    // The range above lets 3 through, so it is refused on its own.
    if (field.size == 3)
        Fail(f.get("size"), "a length field is 1, 2 or 4 bytes");
    field.order = Order(f);
    field.countsWhole = Choice(f, "counts", {"following", "whole"}, 0) == 1;
    // May be negative, for a field that counts bytes the frame does not have. It is added to the
    // value read in FieldLength.
    field.adjust = int(Integer(f, "adjust", 0, -Most, Most));
    lengthField = field;
    max = std::size_t(Integer(length, "max", Most, 1, Most));
}

// Fields written [[field]] (or [[kind.field]]), their names none of `names`.
std::vector<Field> ReadFields(const toml::node &fields, const std::string &written,
                              std::set<std::string> &names)
{
    // Returns the fields in the order of the file, which is also the order in which they are later
    // printed.
    if (!fields.is_array_of_tables())
        Fail(&fields, "fields are written " + written);
    std::vector<Field> out;
    for (const toml::node &node : *fields.as_array()) {
        const toml::table &t = *node.as_table();
        OnlyKeys(t, {"name", "offset", "type", "order", "bits", "scale", "add", "unit", "values"},
                 "a " + written);
        Field field;
        field.name = Text(t, "name").value_or(std::string());
        if (field.name.empty())
            Fail(&t, "a field needs a name");
        // The set belongs to the caller. For a kind it starts with the common fields' names, so a
        // kind cannot reuse one of those either.
        if (!names.insert(field.name).second)
            Fail(t.get("name"), "two fields are named '" + field.name + "'");
        field.offset = Place(t, "offset", 0);
        // The index is cast straight to the enum, so this list must keep the order of Field::Type.
        field.type = Field::Type(
            Choice(t, "type", {"u8", "i8", "u16", "i16", "u32", "i32", "f32", "bits"}, 0));
        field.order = Order(t);
        if (const toml::node *bits = t.get("bits")) {
            if (field.type != Field::Type::Bits || !bits->is_table())
                Fail(bits, "'bits = { from = 0, count = 3 }' goes with type = \"bits\"");
            const toml::table &b = *bits->as_table();
            OnlyKeys(b, {"from", "count"}, "'bits'");
            field.bitFrom = int(Integer(b, "from", 0, 0, 7));
            // The count is limited by the starting bit, so that the bits stay within their one
            // byte: from bit 5, at most 3.
            field.bitCount = int(Integer(b, "count", 1, 1, 8 - field.bitFrom));
        }
        field.scale = Number(t, "scale", 1);
        field.add = Number(t, "add", 0);
        field.unit = Text(t, "unit").value_or(std::string());
        if (const toml::node *values = t.get("values")) {
            if (!values->is_table())
                Fail(values, R"('values' must be a table: { 0 = "idle", 1 = "run" })");
            for (const auto &[key, name] : *values->as_table()) {
                char *end = nullptr;
                const std::string k(key.str());
                // Base 0 accepts the usual C prefixes: "0x10" is 16, and "010" is octal, so 8.
                const long long raw = std::strtoll(k.c_str(), &end, 0);
                // strtoll stops at the first character it cannot use; anything left over means the
                // key is not a whole number.
                if (k.empty() || *end != '\0')
                    Fail(&name, "a value's key is a whole number, not '" + k + "'");
                const std::optional<std::string> text = name.value_exact<std::string>();
                if (!text)
                    Fail(&name, "a value's name must be a string");
                // Keyed by the number, not by its spelling, so "16" and "0x10" share one entry and
                // the one visited last stays.
                field.names[raw] = *text;
            }
        }
        out.push_back(std::move(field));
    }
    return out;
}

// The smallest number of bytes a frame can have: what counts from the start (the header,
// `told` bytes that tell its kind, the length field, a checksum placed from the start) must be
// there whole; a checksum placed from the end comes after all of that.
std::size_t MinimumOf(const FrameDefinition &d, const std::optional<LengthField> &lengthField,
                      std::size_t told, const std::vector<Field> *more)
{
    // Starts at 1, so that no frame is ever empty, even for a definition with no header, checksum
    // or length field.
    auto startEnd = std::max<std::size_t>({1, d.header.size(), told});
    if (lengthField)
        startEnd = std::max(startEnd, std::size_t(lengthField->offset + lengthField->size));
    std::size_t atLeast = startEnd;
    const auto need = [&](int place, std::size_t size) {
        // A place from the start needs its offset plus its size; one from the end needs only its
        // distance, so -4 needs 4 bytes whatever the size.
        atLeast = std::max(atLeast, place >= 0 ? std::size_t(place) + size : std::size_t(-place));
    };
    if (d.checksum.kind() != ChecksumKind::None) {
        if (d.checksumAt >= 0)
            need(d.checksumAt, d.checksum.size());
        else
            atLeast = std::max({atLeast, startEnd + d.checksum.size(), std::size_t(-d.checksumAt)});
        need(d.checksumFrom, 1);
        need(d.checksumTo, 1);
    }
    for (const Field &f : d.fields)
        need(f.offset, f.size());
    // A kind's own fields, given apart because the kind is still being read and is not yet in the
    // definition.
    if (more)
        for (const Field &f : *more)
            need(f.offset, f.size());
    return atLeast;
}

// That a length (the definition's or a kind's) gives frames that can hold their parts.
void CheckLength(const FrameDefinition &d, const toml::table &length, const toml::node *checksum,
                 std::size_t minimum, std::size_t fixed,
                 const std::optional<LengthField> &lengthField, std::size_t max)
{
    // A fixed length of 0 stands for "not fixed", so this test is left out for a length field.
    if (fixed && fixed < minimum)
        Fail(&length, "a frame of " + std::to_string(fixed) + " bytes cannot hold its " +
                          "header, checksum and fields (" + std::to_string(minimum) +
                          " bytes at least)");
    if (lengthField && max < minimum)
        Fail(&length,
             "'max' is less than the " + std::to_string(minimum) + " bytes a frame needs at least");
    // With a length field, the shortest frame stands for all here; the lengths the field can
    // really give are tried below.
    if (!d.checksumFits(fixed ? fixed : minimum))
        Fail(checksum, "the checksum must lie in the frame, after or before the bytes "
                       "it covers ('from' to 'to'), not among them");
    if (lengthField) {
        // The lengths the field can give: its every value, adjusted. A definition none of
        // whose lengths is one a frame may have would find no frame at all.
        const LengthField &f = *lengthField;
        // The length a field value of 0 stands for. With offset 2, size 1 and no adjustment it is
        // 3 for a field that counts what follows, so the lengths run from 3 to 258.
        const std::int64_t base =
            f.adjust + (f.countsWhole ? 0 : std::int64_t(f.offset) + std::int64_t(f.size));
        // Worked out in 64 bits, because a field of 4 bytes goes up to 2^32 - 1.
        const std::int64_t top = (std::int64_t(1) << (8 * f.size)) - 1;
        const std::int64_t lowest = std::max<std::int64_t>(base, std::int64_t(minimum));
        const std::int64_t highest = std::min(base + top, std::int64_t(max));
        bool any = false;
        // Stops at the first length that has room for the checksum. The search is bounded by
        // `max`, not by the field's range, which could be billions.
        for (std::int64_t n = lowest; n <= highest && !any; ++n)
            any = d.checksumFits(std::size_t(n));
        if (!any)
            Fail(length.get("field"), "the length field gives lengths of " + std::to_string(base) +
                                          " to " + std::to_string(base + top) +
                                          " bytes, and a frame has " + std::to_string(minimum) +
                                          " to " + std::to_string(max) +
                                          " bytes: no frame can have one");
    }
}

// ---- kinds ---------------------------------------------------------------------------------

// "?? 83", "?? 8?": the bytes a kind starts with, `??` any byte, `?` any hex digit.
std::vector<KindMatch> MatchText(const toml::node &node, const std::string &text)
{
    std::vector<KindMatch> out;
    std::string digits;
    for (const char c : text)
        if (c != ' ')
            digits += c;
    if (digits.empty() || digits.size() % 2 != 0)
        Fail(&node, "'match' is whole hex bytes, `??` for any byte: \"?? 83\"");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        KindMatch m;
        m.offset = int(i / 2);
        m.mask = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = digits[i + k];
            // The first digit of a pair is the high half of the byte. "8?" ends as value 0x80 with
            // mask 0xF0.
            const int shift = k == 0 ? 4 : 0;
            if (c == '?')
                continue;
            const int v = HexCharValue(c);
            if (v < 0)
                Fail(&node, "'match' is hex digits and `?`, not '" + std::string(1, c) + "'");
            m.value = std::uint8_t(m.value | (v << shift));
            m.mask = std::uint8_t(m.mask | (0xF << shift));
        }
        if (m.mask != 0)
            out.push_back(m);
    }
    // A kind that any bytes match would take every frame from the kinds after it.
    if (out.empty())
        Fail(&node, "'match' needs a byte that is not `??`");
    if (out.size() > FrameDefinition::MaxHeader)
        Fail(&node, "a kind is told by at most 8 bytes");
    return out;
}

std::vector<KindMatch> ReadMatch(const toml::table &kind)
{
    const toml::node *node = kind.get("match");
    if (!node)
        Fail(&kind, "a kind needs 'match': the bytes it is told by, as \"?? 83\"");
    if (const std::optional<std::string> text = node->value_exact<std::string>())
        return MatchText(*node, *text);
    const toml::array *list = node->as_array();
    if (!list || list->empty() || !list->is_homogeneous(toml::node_type::table))
        Fail(node, "'match' is hex bytes (\"?? 83\") or a list of "
                   "{ offset = 1, value = 0x80, mask = 0x80 }");
    std::vector<KindMatch> out;
    for (const toml::node &item : *list) {
        const toml::table &t = *item.as_table();
        OnlyKeys(t, {"offset", "value", "mask"}, "a kind's match");
        if (!t.contains("value"))
            Fail(&t, "a match needs its 'value'");
        KindMatch m;
        m.offset = int(Integer(t, "offset", 0, 0, std::int64_t(FrameDefinition::MaxLength) - 1));
        // At least one bit has to be compared, as a mask of 0 would match any byte.
        m.mask = std::uint8_t(Integer(t, "mask", 0xFF, 1, 0xFF));
        m.value = std::uint8_t(Integer(t, "value", 0, 0, 0xFF));
        // The masked byte is compared with the whole value, so a bit outside the mask could never
        // match. Value 0x81 with mask 0x80 would make a kind that no frame is of.
        if ((m.value & ~m.mask) != 0)
            Fail(t.get("value"), "the value has bits that the mask leaves out");
        out.push_back(m);
    }
    if (out.size() > FrameDefinition::MaxHeader)
        Fail(node, "a kind is told by at most 8 bytes");
    return out;
}

bool ValidKindName(std::string_view name)
{
    // The characters are compared by range, so that the locale has no say. With no space or '='
    // allowed, the name stays one word after "kind=" in FieldsText.
    return !name.empty() && name.size() <= 64 && name != "nothing" &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

void ReadKinds(const toml::table &root, FrameDefinition &d)
{
    // Dereferenced without a test: Parse calls this only when the key is there.
    const toml::node &node = *root.get("kind");
    if (!node.is_array_of_tables())
        Fail(&node, "kinds are written [[kind]]");
    const toml::node *version = root.get("version");
    if (version->value_exact<std::int64_t>().value_or(0) < 2)
        Fail(version, "a definition with kinds says 'version = 2'");
    std::set<std::string> common;
    // The common names are gathered once, and each kind begins with its own copy of them.
    for (const Field &f : d.fields)
        common.insert(f.name);
    // Becomes the longest frame of any kind in the loop below, so it has to start at 0 and not at
    // its default.
    d.maxLength = 0;
    for (const toml::node &item : *node.as_array()) {
        const toml::table &t = *item.as_table();
        OnlyKeys(t, {"name", "match", "direction", "length", "field"}, "a [[kind]]");
        FrameKind kind;
        kind.name = Text(t, "name").value_or(std::string());
        if (!ValidKindName(kind.name))
            Fail(t.contains("name") ? t.get("name") : &t,
                 "a kind's name is letters, digits, - and _ (and not 'nothing')");
        // Searches the kinds read so far, so the error points at the second of two equal names.
        if (d.findKind(kind.name) >= 0)
            Fail(t.get("name"), "two kinds are named '" + kind.name + "'");
        kind.match = ReadMatch(t);
        if (t.contains("direction"))
            kind.direction = Choice(t, "direction", {"received", "sent"}, 0) == 0
                                 ? FrameDirection::Received
                                 : FrameDirection::Sent;
        const toml::table *length = TableAt(t, "length", false);
        if (!length)
            Fail(&t, "a kind needs its length: [kind.length]");
        std::size_t told = 0;
        for (const KindMatch &m : kind.match)
            told = std::max(told, std::size_t(m.offset) + 1);
        if (const toml::node *table = length->get("table")) {
            // A length for each value of one byte: { offset = 1, lengths = { 3 = 8, 16 = 8 } }.
            OnlyKeys(*length, {"table"}, "a kind's [kind.length]");
            if (!table->is_table())
                Fail(table, "'table' must be a table: { offset = 1, lengths = { 3 = 8 } }");
            const toml::table &tt = *table->as_table();
            OnlyKeys(tt, {"offset", "lengths"}, "a length table");
            LengthTable lt;
            lt.offset =
                int(Integer(tt, "offset", 0, 0, std::int64_t(FrameDefinition::MaxLength) - 1));
            const toml::node *lengths = tt.get("lengths");
            if (!lengths || !lengths->is_table() || lengths->as_table()->empty())
                Fail(lengths ? lengths : &tt, "a length table needs 'lengths = { 3 = 8 }'");
            for (const auto &[key, value] : *lengths->as_table()) {
                char *end = nullptr;
                const std::string k(key.str());
                const long long byte = std::strtoll(k.c_str(), &end, 0);
                // Refuses a key outside 0 to 255 before the cast below, which would otherwise turn
                // 256 into 0 without a word.
                if (k.empty() || *end != '\0' || byte < 0 || byte > 255)
                    Fail(&value, "a length table's key is a byte's value, not '" + k + "'");
                const std::optional<std::int64_t> n = value.value_exact<std::int64_t>();
                if (!n || *n < 1 || *n > std::int64_t(FrameDefinition::MaxLength))
                    Fail(&value, "a length is 1 to " + std::to_string(FrameDefinition::MaxLength) +
                                     " bytes");
                lt.lengths[std::uint8_t(byte)] = std::size_t(*n);
            }
            // The key byte also has to be there before the length can be known, so it counts
            // toward the shortest frame.
            told = std::max(told, std::size_t(lt.offset) + 1);
            kind.lengthTable = std::move(lt);
        } else {
            ReadLength(*length, "a kind's [kind.length]", kind.fixedLength, kind.lengthField,
                       kind.maxLength);
        }
        // A fresh copy, so two kinds may each have a field of the same name, while neither may
        // take a common one.
        std::set<std::string> names = common;
        if (const toml::node *fields = t.get("field"))
            kind.fields = ReadFields(*fields, "[[kind.field]]", names);
        // Comes after the length and the fields have been read, since both raise the minimum. The
        // checks below compare against it.
        kind.minimumLength = MinimumOf(d, kind.lengthField, told, &kind.fields);
        if (kind.lengthTable) {
            kind.maxLength = 0;
            for (const auto &[byte, n] : kind.lengthTable->lengths) {
                // Each listed length is tried, not only the shortest, because places counted from
                // the end move with the length and may meet the checksum's range.
                if (n < kind.minimumLength || !d.checksumFits(n))
                    Fail(length, "a frame of " + std::to_string(n) + " bytes cannot hold its " +
                                     "header, checksum and fields (" +
                                     std::to_string(kind.minimumLength) + " bytes at least)");
                kind.maxLength = std::max(kind.maxLength, n);
            }
        } else {
            CheckLength(d, *length, root.get("checksum"), kind.minimumLength, kind.fixedLength,
                        kind.lengthField, kind.maxLength);
            // A fixed length sets no maximum of its own, and the definition's longest frame below
            // is taken from this value.
            if (kind.fixedLength)
                kind.maxLength = kind.fixedLength;
        }
        d.maxLength = std::max(d.maxLength, kind.maxLength);
        // File order is kept and matters: frameLength and kindOf take the first kind that matches,
        // so a narrower kind has to stand before a wider one.
        d.kinds.push_back(std::move(kind));
    }
}

// ---- end of kinds --------------------------------------------------------------------------

} // namespace

// Writes the definition as text and parses it, so the built-in one passes through the same checks
// as a file and has a source to show. The sum covers bytes 0 to 24 and stands in byte 25, the last
// of 26.
FrameDefinition FrameDefinition::Default(std::optional<std::uint8_t> header)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text = "version = 1\nname = \"hexframe (26 bytes, ";
    if (header) {
        const std::string hex{Digits[*header >> 4], Digits[*header & 15]};
        text += "header " + hex + ", additive sum)\"\n\n[start]\nheader = \"" + hex + "\"\n";
    } else {
        text += "no header, additive sum)\"\n";
    }
    text += "\n[length]\nfixed = 26\n\n[checksum]\nkind = \"sum8\"\nfrom = 0\nto = 24\nat = 25\n";
    return Parse(text);
}

FrameDefinition FrameDefinition::Parse(std::string_view text)
{
    // Tested before parsing, so that the work and the memory stay bounded for text that did not
    // come through ReadFile.
    if (text.size() > MaxFileBytes)
        throw DefinitionError(1, 0, "a frame definition is at most 1 MiB");
    const toml::table root = toml_read::ReadVersioned<DefinitionError>(
        text, {"version", "name", "start", "length", "checksum", "field", "framing", "kind"},
        Version);

    FrameDefinition d;
    // The text is kept as it was given, comments and layout included.
    d.source = std::string(text);
    d.name = Text(root, "name").value_or(std::string());
    if (const toml::table *start = TableAt(root, "start", false)) {
        OnlyKeys(*start, {"header"}, "[start]");
        d.header = HexBytes(*start, "header");
        if (d.header.size() > MaxHeader)
            Fail(start->get("header"), "a header is at most 8 bytes");
    }

    // Has to be known before the length, whose rules depend on whether there is framing and of
    // which kind.
    d.framing = ReadFraming(root);
    const bool hasKinds = root.contains("kind");
    // A framed definition's frames are as long as the framing makes them: its [length] is
    // optional, and may give no more than the longest. With kinds, each kind has its own.
    const toml::table *lengthTable = TableAt(root, "length", !hasKinds && !d.framing);
    if (hasKinds && lengthTable)
        Fail(lengthTable, "with kinds, each kind has its own length ([kind.length])");
    // True when the framing alone decides the length: there is no [length], or one with at most a
    // 'max'. One with 'fixed' or 'field' is read and checked like an unframed definition's.
    const bool framedLength =
        d.framing &&
        (!lengthTable || (!lengthTable->contains("fixed") && !lengthTable->contains("field")));
    if (framedLength) {
        // An empty table in place of the missing one, so that the default maximum comes through
        // the same call.
        const toml::table noLength;
        const toml::table &length = lengthTable ? *lengthTable : noLength;
        OnlyKeys(length, {"fixed", "field", "max"}, "[length]");
        const std::size_t longest =
            d.framing->kind == Framing::Kind::Silence ? Framing::MaxSilenceFrame : MaxLength;
        d.maxLength =
            std::size_t(Integer(length, "max", std::int64_t(longest), 1, std::int64_t(longest)));
    } else if (lengthTable) {
        ReadLength(*lengthTable, "[length]", d.fixedLength, d.lengthField, d.maxLength);
    }

    if (d.framing && d.framing->kind == Framing::Kind::Silence && lengthTable &&
        std::max(d.fixedLength, d.lengthField ? d.maxLength : 0) > Framing::MaxSilenceFrame)
        Fail(lengthTable, "a frame found by silence is at most " +
                              std::to_string(Framing::MaxSilenceFrame) + " bytes");

    if (const toml::table *sum = TableAt(root, "checksum", false)) {
        OnlyKeys(*sum,
                 {"kind", "crc", "width", "poly", "init", "refin", "refout", "xorout", "from", "to",
                  "at", "order"},
                 "[checksum]");
        // The index becomes a ChecksumKind by a cast further down, so this list must follow that
        // enum's order; 5 is "crc".
        const std::size_t kind = Choice(
            *sum, "kind",
            {"none", "sum8", "sum16", "sum8-negated", "xor8", "crc", "xor8-hex", "lrc-hex"}, 0);
        if (kind == 5) {
            CrcParameters crc;
            if (const std::optional<std::string> named = Text(*sum, "crc")) {
                const std::optional<CrcParameters> found = CrcByName(*named);
                if (!found)
                    Fail(sum->get("crc"), "no CRC is named '" + *named + "'");
                crc = *found;
                // Refused rather than ignored, so that a file cannot seem to alter a named CRC
                // that is in fact used unchanged.
                for (const char *key : {"width", "poly", "init", "refin", "refout", "xorout"})
                    if (sum->contains(key))
                        Fail(sum->get(key), "a named CRC takes no '" + std::string(key) + "'");
            } else {
                if (!sum->contains("width") || !sum->contains("poly"))
                    Fail(sum, "a CRC takes a name ('crc') or at least 'width' and 'poly'");
                crc.width = int(Integer(*sum, "width", 16, 8, 32));
                // The range only keeps the value within 32 bits. Whether it fits the width, and is
                // not 0, is left to the ChecksumAlgorithm constructor.
                crc.poly = std::uint32_t(Integer(*sum, "poly", 0, 0, 0xFFFFFFFF));
                crc.init = std::uint32_t(Integer(*sum, "init", 0, 0, 0xFFFFFFFF));
                crc.refin = Boolean(*sum, "refin", false);
                crc.refout = Boolean(*sum, "refout", false);
                crc.xorout = std::uint32_t(Integer(*sum, "xorout", 0, 0, 0xFFFFFFFF));
            }
            try {
                d.checksum = ChecksumAlgorithm(crc);
            } catch (const std::invalid_argument &e) {
                // Gives the constructor's message a place in the file, so that the caller has one
                // kind of error to handle.
                Fail(sum, e.what());
            }
        } else {
            for (const char *key : {"crc", "width", "poly", "init", "refin", "refout", "xorout"})
                if (sum->contains(key))
                    Fail(sum->get(key), "'" + std::string(key) + "' goes with kind = \"crc\"");
            d.checksum = ChecksumAlgorithm(ChecksumKind(kind));
        }
        const int size = int(d.checksum.size());
        // By default the checksum ends the frame and covers all before it. For sum16 that is `at`
        // -2 and `to` -3, the byte just before it.
        d.checksumAt = Place(*sum, "at", -size);
        d.checksumFrom = Place(*sum, "from", 0);
        d.checksumTo = Place(*sum, "to", -size - 1);
        d.checksumOrder = Order(*sum);
    } else {
        d.checksum = ChecksumAlgorithm();
    }

    if (const toml::node *fields = root.get("field")) {
        std::set<std::string> names;
        d.fields = ReadFields(*fields, "[[field]]", names);
    }

    // Needs the checksum and the fields, both of which decide the shortest frame. A length left to
    // the framing is not checked here; frameLength tests each frame as it comes.
    if (lengthTable && !framedLength)
        CheckLength(d, *lengthTable, root.get("checksum"), d.minimumLength(), d.fixedLength,
                    d.lengthField, d.maxLength);
    // Last, because each kind is measured against the header, the checksum and the common fields.
    if (hasKinds)
        ReadKinds(root, d);
    return d;
}

std::shared_ptr<const FrameDefinition>
FrameDefinition::ReadFile(const std::string &path, const std::function<bool()> &cancelled)
{
    const std::optional<std::string> text =
        ReadTextFile(path, MaxFileBytes, "a frame definition", cancelled);
    // A null pointer means only that no text came back; text that is not a valid definition throws
    // from Parse.
    if (!text)
        return nullptr;
    return std::make_shared<const FrameDefinition>(Parse(*text));
}

std::size_t FrameDefinition::minimumLength() const
{
    if (!kinds.empty()) {
        // Starts from the longest length allowed, so that each kind can only bring it down.
        std::size_t least = MaxLength;
        for (const FrameKind &k : kinds)
            least = std::min(least, k.minimumLength);
        return least;
    }
    return MinimumOf(*this, lengthField, 0, nullptr);
}

namespace {

// The length the field `f` gives the frame that starts at `bytes`: nullopt while the field is
// not all there yet; 0 when no frame of `least` to `most` bytes with room for the checksum is
// that long.
std::optional<std::size_t> FieldLength(const FrameDefinition &d, const LengthField &f,
                                       std::span<const std::uint8_t> bytes, std::size_t least,
                                       std::size_t most)
{
    const auto end = std::size_t(f.offset) + std::size_t(f.size);
    // The field lies wholly in the first `end` bytes, so fewer than that means waiting for more,
    // not a bad frame.
    if (bytes.size() < end)
        return std::nullopt;
    // With a field at offset 2 of size 1 that counts what follows, the bytes AA 01 05 give 5 + 0 +
    // 3 = 8. Signed arithmetic lets a negative adjustment go below 0 and be caught by the test
    // below.
    const std::int64_t value =
        std::int64_t(Read(bytes.subspan(std::size_t(f.offset), std::size_t(f.size)), f.order)) +
        f.adjust + (f.countsWhole ? 0 : std::int64_t(end));
    if (value < std::int64_t(least) || value > std::int64_t(most) ||
        !d.checksumFits(std::size_t(value)))
        return 0;
    return std::size_t(value);
}

} // namespace

std::optional<std::size_t> FrameDefinition::frameLength(std::span<const std::uint8_t> bytes) const
{
    if (!kinds.empty()) {
        // The first kind the bytes are of, either way.
        for (const FrameKind &k : kinds) {
            const std::optional<bool> is = k.matches(bytes);
            // An undecided kind stops the search even if a later one already matches. Going on
            // would let the same frame be told differently depending on how many bytes have
            // arrived.
            if (!is)
                return std::nullopt;
            if (*is)
                return frameLength(k, bytes);
        }
        // Each kind has said a definite no, so more bytes would not help.
        return 0;
    }
    // Known before a single byte is there, so this case never answers nullopt.
    if (fixedLength)
        return fixedLength;
    if (!lengthField) { // framed: the bytes are the frame
        const std::size_t n = bytes.size();
        return n >= minimumLength() && n <= maxLength && checksumFits(n) ? n : 0;
    }
    return FieldLength(*this, *lengthField, bytes, minimumLength(), maxLength);
}

// ---- kinds ---------------------------------------------------------------------------------

std::optional<std::size_t> FrameDefinition::frameLength(const FrameKind &kind,
                                                        std::span<const std::uint8_t> bytes) const
{
    if (kind.fixedLength)
        return kind.fixedLength;
    if (kind.lengthTable) {
        const auto at = std::size_t(kind.lengthTable->offset);
        // The key byte has not come yet, so the answer is still open; a key that is not in the
        // table is a definite 0 below.
        if (bytes.size() <= at)
            return std::nullopt;
        const auto found = kind.lengthTable->lengths.find(bytes[at]);
        if (found == kind.lengthTable->lengths.end())
            return 0;
        return found->second;
    }
    // A kind with neither a fixed length nor a table has a length field, which ReadKinds makes
    // sure of; this is why it is used without a test.
    return FieldLength(*this, *kind.lengthField, bytes, kind.minimumLength, kind.maxLength);
}

int FrameDefinition::kindOf(std::span<const std::uint8_t> frame, FrameDirection way) const
{
    int first = -1;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const FrameKind &k = kinds[i];
        // `matches` has three answers, and comparing with true also turns away the undecided one.
        // An unknown length counts as 0 and so differs from the size of any frame that is not
        // empty.
        if (!k.goes(way) || k.matches(frame) != true ||
            frameLength(k, frame).value_or(0) != frame.size())
            continue;
        if (checksumHolds(frame))
            return int(i);
        if (first < 0)
            first = int(i);
    }
    return first;
}

int FrameDefinition::findKind(std::string_view kindName) const
{
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].name == kindName)
            return int(i);
    return -1;
}

std::vector<const Field *> FieldsOf(const FrameDefinition &definition, int kind)
{
    // The pointers lead into the definition, so it must outlive the list. Common fields come
    // first, then the kind's own.
    std::vector<const Field *> out;
    for (const Field &f : definition.fields)
        out.push_back(&f);
    // A kind of -1 or one out of range adds nothing, so the common fields alone are given.
    if (kind >= 0 && std::size_t(kind) < definition.kinds.size())
        for (const Field &f : definition.kinds[std::size_t(kind)].fields)
            out.push_back(&f);
    return out;
}

std::string FieldsText(const FrameDefinition &definition, std::span<const std::uint8_t> frame,
                       int kind)
{
    std::string out;
    if (kind >= 0 && std::size_t(kind) < definition.kinds.size())
        out = "kind=" + definition.kinds[std::size_t(kind)].name;
    for (const Field *f : FieldsOf(definition, kind)) {
        // Also puts a space after the kind, so the parts are parted alike whether or not a kind
        // comes first.
        if (!out.empty())
            out += ' ';
        out += f->name + "=" + FieldValueText(*f, definition.decode(*f, frame));
    }
    return out;
}

// ---- end of kinds --------------------------------------------------------------------------

bool FrameDefinition::checksumFits(std::size_t n) const
{
    if (checksum.kind() == ChecksumKind::None)
        return true;
    const std::size_t size = checksum.size();
    const auto inFrame = [n](int place) {
        // Counted from the end, a place may equal the length: -n is the first byte. Counted from
        // the start, it has to stay below it.
        return place >= 0 ? std::size_t(place) < n : std::size_t(-place) <= n;
    };
    // Has to come before the three calls to Resolve, which would wrap round for a place outside
    // the frame.
    if (!inFrame(checksumFrom) || !inFrame(checksumTo) || !inFrame(checksumAt))
        return false;
    const std::size_t from = Resolve(checksumFrom, n);
    const std::size_t to = Resolve(checksumTo, n);
    const std::size_t at = Resolve(checksumAt, n);
    // The checksum must end at or before the first byte covered, or start after the last. In the
    // default definition, at 25 with one byte and `to` 24, 26 bytes fit; with 25 bytes the place
    // lies outside.
    return from <= to && at + size <= n && (at + size <= from || at > to);
}

bool FrameDefinition::checksumHolds(std::span<const std::uint8_t> frame) const
{
    if (checksum.kind() == ChecksumKind::None)
        return true;
    const std::size_t n = frame.size();
    // A frame too short to hold the checksum counts as wrong, and the spans below are then never
    // taken out of range.
    if (!checksumFits(n))
        return false;
    const std::size_t from = Resolve(checksumFrom, n);
    const std::size_t to = Resolve(checksumTo, n);
    const std::size_t at = Resolve(checksumAt, n);
    // `to` is itself covered, hence the 1 added: 0 to 24 is 25 bytes.
    const std::uint32_t want = checksum.compute(frame.subspan(from, to - from + 1));
    // A text checksum of bytes that are not hex gives 0xFFFFFFFF, which the two bytes read here
    // cannot reach, so it never holds.
    return Read(frame.subspan(at, checksum.size()), checksumOrder) == want;
}

void FrameDefinition::writeChecksum(std::span<std::uint8_t> frame) const
{
    if (checksum.kind() == ChecksumKind::None)
        return;
    const std::size_t n = frame.size();
    // Leaves the frame as it is and reports nothing, so a caller that needs to know asks
    // checksumFits itself.
    if (!checksumFits(n))
        return;
    const std::size_t from = Resolve(checksumFrom, n);
    const std::size_t to = Resolve(checksumTo, n);
    const std::size_t at = Resolve(checksumAt, n);
    std::uint32_t value = checksum.compute(frame.subspan(from, to - from + 1));
    const std::size_t size = checksum.size();
    for (std::size_t i = 0; i < size; ++i) {
        // The value is given out from its lowest byte, so big-endian fills from the end backwards.
        // 0x1234 at place 4 puts 34 in byte 5, then 12 in byte 4.
        const std::size_t place = checksumOrder == ByteOrder::Big ? at + size - 1 - i : at + i;
        frame[place] = std::uint8_t(value & 0xFF);
        value >>= 8;
    }
}

FieldValue FrameDefinition::decode(const Field &field, std::span<const std::uint8_t> frame) const
{
    FieldValue out;
    const std::size_t at = Resolve(field.offset, frame.size());
    if (at + field.size() > frame.size())
        return out;
    const std::uint64_t bits = Read(frame.subspan(at, field.size()), field.order);
    switch (field.type) {
    case Field::Type::U8:
    case Field::Type::U16:
    case Field::Type::U32: out.raw = double(bits); break;
    // Narrowed to the field's own width first, so that its top bit becomes the sign: 0xFE reads as
    // -2, not 254.
    case Field::Type::I8: out.raw = double(std::int8_t(bits)); break;
    case Field::Type::I16: out.raw = double(std::int16_t(bits)); break;
    case Field::Type::I32: out.raw = double(std::int32_t(bits)); break;
    case Field::Type::F32: {
        const auto word = std::uint32_t(bits);
        float f = 0;
        // Copies the bit pattern, as a cast would convert the number instead. The byte order has
        // already been dealt with by Read.
        std::memcpy(&f, &word, sizeof f);
        out.raw = double(f);
        break;
    }
    case Field::Type::Bits:
        // Shifts the lowest wanted bit down to bit 0 and masks off the rest. For 0x5A with from 4
        // and count 3, 0x5A >> 4 is 5, and 5 & 7 is 5.
        out.raw = double((bits >> field.bitFrom) & ((1u << field.bitCount) - 1));
        break;
    }
    // Only the value is scaled. The names below are looked up by the raw number, so changing a
    // scale does not move them.
    out.value = out.raw * field.scale + field.add;
    // Names have whole numbers for keys, and a float may be NaN or too large to convert to an
    // integer.
    if (field.type != Field::Type::F32) {
        const auto it = field.names.find(std::int64_t(out.raw));
        if (it != field.names.end())
            out.name = it->second;
    }
    return out;
}

std::string FieldValueText(const Field &field, const FieldValue &value)
{
    // A name takes the place of the number and its unit altogether.
    if (!value.name.empty())
        return value.name;
    char text[64];
    // Ten significant digits are enough to print any 32-bit whole number in full, up to
    // 4294967295, while hiding the rounding noise of scaled values.
    std::snprintf(text, sizeof text, "%.10g", value.value);
    std::string out = text;
    if (!field.unit.empty())
        out += " " + field.unit;
    return out;
}

std::string FieldsText(const FrameDefinition &definition, std::span<const std::uint8_t> frame)
{
    // Prints the common fields only. A frame with a known kind goes to the form that takes the
    // kind, which adds its name and its own fields.
    std::string out;
    for (const Field &f : definition.fields) {
        if (!out.empty())
            out += ' ';
        out += f.name + "=" + FieldValueText(f, definition.decode(f, frame));
    }
    return out;
}

DefinitionPtr DefaultDefinition(std::optional<std::uint8_t> header)
{
    // One for each header byte and one without: made when first asked for, kept for the run.
    static std::array<DefinitionPtr, 257> made;
    static std::mutex lock;
    // Slots 0 to 255 are the header bytes, and 256 is the definition without one, so header 0 and
    // no header stay apart.
    const std::size_t slot = header ? *header : 256;
    // Held through the making as well, so two threads asking at once get the same definition and
    // neither sees a half-set pointer.
    const std::lock_guard<std::mutex> guard(lock);
    if (!made[slot])
        made[slot] = std::make_shared<const FrameDefinition>(FrameDefinition::Default(header));
    return made[slot];
}

} // namespace hexframe
