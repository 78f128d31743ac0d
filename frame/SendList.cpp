/*
 * Turns the TOML text of a send list into rows and back, in two stages. Parse checks the file's
 * keys, names and repeat intervals and notes where each row's bytes were written; makeFrames then
 * turns those texts into bytes for a frame definition. The noted places are what let a fault found
 * in the second stage still point into the file. write works from the rows' texts, not from their
 * made bytes, so a list can be written without a definition.
 */
#include "frame/SendList.h"

#include "frame/Sequence.h"

#include "frame/TextPlace.h"
#include "frame/TomlRead.h"

#include <algorithm>
#include <set>

namespace hexframe {

SendListError::SendListError(int line, int column, const std::string &what)
    : std::runtime_error(PlaceText(line, column) + ": " + what), m_line(line), m_column(column),
      m_message(what)
{
}

namespace {

[[noreturn]] void Fail(const toml::node *node, const std::string &what)
{
    toml_read::Fail<SendListError>(node, what);
}

// A table's keys, none but these: a misspelt key is an error, not a row without it.
void OnlyKeys(const toml::table &table, std::initializer_list<std::string_view> allowed,
              const std::string &where)
{
    toml_read::OnlyKeys<SendListError>(table, allowed, where);
}

std::optional<std::string> Text(const toml::table &table, std::string_view key)
{
    return toml_read::Text<SendListError>(table, key);
}

// The byte at which a 1-based line and column (counted in characters) stand in `text`;
// npos when the text has no such place.
std::size_t OffsetOf(std::string_view text, int line, int column)
{
    // Lines are skipped by their line feeds, then columns by characters. A place just past the
    // last character is still returned, so a caller has to check the result against the text's
    // size before reading there.
    std::size_t at = 0;
    for (int l = 1; l < line; ++l) {
        at = text.find('\n', at);
        if (at == std::string_view::npos)
            return at;
        ++at;
    }
    for (int c = 1; c < column; ++c) {
        if (at >= text.size() || text[at] == '\n')
            return std::string_view::npos;
        ++at;
        // Bytes of the form 10xxxxxx continue a character, so "é", two bytes long, moves the
        // offset by two but the column by one.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at; // the rest of a character written in several bytes
    }
    return at;
}

// The column of the first character of the string value at (line, column) when the file
// holds it as it stands between single-line quotes; 0 when not.
int TextColumn(std::string_view file, int line, int column, std::string_view value)
{
    const std::size_t at = OffsetOf(file, line, column);
    if (at == std::string_view::npos || at >= file.size())
        return 0;
    const char quote = file[at];
    if (quote != '"' && quote != '\'')
        return 0;
    const std::string_view rest = file.substr(at + 1);
    // The raw text after the opening quote must be the value itself, followed by the same quote.
    // An escape makes the two differ, as \t against a tab. An empty value followed by a second
    // quote is the start of a triple-quoted string, not an empty one.
    if (rest.size() < value.size() + 1 || rest.substr(0, value.size()) != value ||
        rest[value.size()] != quote || value.find('\n') != std::string_view::npos ||
        (value.empty() && rest.size() >= 2 && rest[1] == quote))
        return 0;
    // The text starts one column after its opening quote.
    return column + 1;
}

// A TOML basic string: quotes and backslashes escaped, control characters written as
// escapes, everything else (UTF-8 included) as it stands.
std::string Quoted(std::string_view text)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        // Compared as unsigned: where char is signed, a UTF-8 byte from 0x80 up would be negative
        // and be taken for a control character below 0x20.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out += "\\u00";
                out += Digits[u >> 4];
                out += Digits[u & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// The number of characters of UTF-8 text; nullopt when it is not UTF-8.
std::optional<std::size_t> Utf8Length(std::string_view text)
{
    // Each turn takes one character: the lead byte gives its length n and its first bits, and each
    // continuation byte adds six more.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        char32_t c = 0;
        if (b < 0x80) {
            n = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            c = b & 0x07;
        } else {
            return std::nullopt;
        }
        // A character cut off by the end of the text is refused before its missing bytes are read.
        if (i + n > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and what lies beyond Unicode are not UTF-8.
        static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Least is indexed by the number of bytes. C0 80 decodes to 0, which is below the 0x80
        // that two bytes must reach, so it is refused as overlong.
        if (c < Least[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return std::nullopt;
        i += n;
        ++count;
    }
    return count;
}

} // namespace

std::optional<std::string> SendList::NameProblem(std::string_view name)
{
    // Returns the first fault found. The length limit counts characters, so 64 letters of two
    // bytes each pass although they take 128 bytes.
    if (name.empty())
        return "a row needs a name";
    const std::optional<std::size_t> length = Utf8Length(name);
    if (!length)
        return "a name must be UTF-8 text";
    if (std::any_of(name.begin(), name.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        }))
        return "a name has no control characters (tabs, line breaks)";
    if (*length > MaxNameLength)
        return "a name is at most " + std::to_string(MaxNameLength) + " characters";
    return std::nullopt;
}

std::optional<std::string> SendList::RepeatProblem(std::int64_t ms)
{
    // 0 is refused too: a row that is sent once leaves the key out, as write does.
    if (ms >= 1 && ms <= std::int64_t(MaxRepeat))
        return std::nullopt;
    return "a repeat interval is 1 to " + std::to_string(MaxRepeat) + " ms, not " +
           std::to_string(ms);
}

int SendList::find(std::string_view name) const
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name)
            return int(i);
    return -1;
}

SendList SendList::Parse(std::string_view text)
{
    // Checked before the TOML parser sees the text, so an oversized file costs no parsing.
    if (text.size() > MaxFileBytes)
        throw SendListError(1, 0, "a send list is at most 1 MiB");
    const toml::table root =
        toml_read::ReadVersioned<SendListError>(text, {"version", "frames", "frame"}, Version);

    SendList list;
    // Without the key the list keeps DefaultFrames, and framesLine stays 0.
    if (const std::optional<std::string> frames = Text(root, "frames")) {
        const toml::node *node = root.get("frames");
        if (frames->empty() || std::any_of(frames->begin(), frames->end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            }))
            Fail(node, "'frames' is a frame definition file's path, or \"default\"");
        list.frames = *frames;
        list.framesLine = int(node->source().begin.line);
        list.framesColumn = int(node->source().begin.column);
    }

    // A file without rows is valid and gives an empty list.
    const toml::node *frames = root.get("frame");
    if (!frames)
        return list;
    // Once this holds, each element is a table and as_table in the loop cannot give null.
    if (!frames->is_array_of_tables())
        Fail(frames, "rows are written [[frame]]");
    std::set<std::string> names;
    for (const toml::node &node : *frames->as_array()) {
        // Tested before the row is read: row 1000 is accepted and row 1001 fails at its own place.
        if (list.rows.size() == MaxRows)
            Fail(&node, "a send list has at most " + std::to_string(MaxRows) + " rows");
        const toml::table &t = *node.as_table();
        OnlyKeys(t, {"name", "bytes", "repeat"}, "a [[frame]]");
        SendRow row;
        const std::optional<std::string> name = Text(t, "name");
        if (!name)
            Fail(&t, "a row needs a name ('name')");
        if (const std::optional<std::string> problem = NameProblem(*name))
            Fail(t.get("name"), *problem);
        // insert reports false for a name already in the set. Names are compared byte for byte, so
        // "Reset" and "reset" are two rows.
        if (!names.insert(*name).second)
            Fail(t.get("name"), "two rows are named '" + *name + "'");
        row.name = *name;
        const std::optional<std::string> bytes = Text(t, "bytes");
        if (!bytes)
            Fail(&t, "a row needs its frame ('bytes')");
        row.text = *bytes;
        // makeFrames no longer has the file's text, so the places it needs for its errors are
        // taken now.
        const toml::node *at = t.get("bytes");
        row.line = int(at->source().begin.line);
        row.column = int(at->source().begin.column);
        row.textColumn = TextColumn(text, row.line, row.column, row.text);
        if (const toml::node *repeat = t.get("repeat")) {
            // value_exact does not convert: 10.0 is refused, not read as 10.
            const std::optional<std::int64_t> ms = repeat->value_exact<std::int64_t>();
            if (!ms)
                Fail(repeat, "'repeat' must be a whole number of ms");
            if (const std::optional<std::string> problem = RepeatProblem(*ms))
                Fail(repeat, *problem);
            // RepeatProblem has bounded the value by MaxRepeat, so it fits 32 bits.
            row.repeat = std::uint32_t(*ms);
        }
        list.rows.push_back(std::move(row));
    }
    return list;
}

SendList SendList::Parse(std::string_view text, const FrameDefinition &definition)
{
    SendList list = Parse(text);
    list.makeFrames(definition);
    return list;
}

void SendList::makeFrames(const FrameDefinition &definition)
{
    // The frames are collected apart and moved into the rows only after the last one has read, so
    // a throw halfway leaves all rows with their old bytes.
    std::vector<std::vector<std::uint8_t>> made;
    made.reserve(rows.size());
    for (const SendRow &row : rows) {
        try {
            made.push_back(FrameFromText(row.text, definition));
        } catch (const SequenceError &e) {
            // The fault's place in the text, as a place in the file when the file holds the
            // text as it stands; else the value's.
            const int column =
                e.column() > 0 && row.textColumn > 0 ? row.textColumn + e.column() - 1 : row.column;
            throw SendListError(row.line, column, e.message());
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].frame = std::move(made[i]);
}

std::string SendList::write() const
{
    std::string out =
        "# A hexframe send list: docs/send-list.md\nversion = " + std::to_string(Version) +
        "\nframes = " + Quoted(frames) + "\n";
    for (const SendRow &row : rows) {
        out += "\n[[frame]]\nname = " + Quoted(row.name) + "\nbytes = " + Quoted(row.text) + "\n";
        // Parse refuses repeat = 0, so a row sent once gets no such line.
        if (row.repeat != 0)
            out += "repeat = " + std::to_string(row.repeat) + "\n";
    }
    return out;
}

} // namespace hexframe
