#include "frame/Sequence.h"

#include "frame/FrameCheck.h"
#include "frame/HexByteText.h"
#include "frame/TextPlace.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace hexframe {

namespace {

// A word of a line and the 0-based place it starts at.
struct Word
{
    // A view into the line, valid only while the script's text lives.
    std::string_view text;
    std::size_t at = 0;
};

std::vector<Word> Words(std::string_view line, std::size_t from = 0)
{
    std::vector<Word> words;
    std::size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        // Blanks at the end of a line leave an empty stretch here, which is not a word.
        if (i > start)
            words.push_back({line.substr(start, i - start), start});
    }
    return words;
}

// One byte of a frame or pattern as written.
struct Written
{
    // Wider than a byte, so that -1 stays distinct from 0 to 255.
    std::int16_t value = 0; // -1: ??
    bool literal = false;   // !XX
    std::size_t at = 0;     // where it starts in the text
};

// Hex bytes, `??` and `!XX`, spaces between them optional. Throws SequenceError with line 0
// and the column in `text`.
std::vector<Written> ReadBytes(std::string_view text, bool allowLiteral)
{
    std::vector<Written> bytes;
    std::size_t i = 0;
    const auto fail = [](std::size_t at, const std::string &what) -> void {
        // Offsets count from 0 and columns from 1.
        throw SequenceError(0, int(at) + 1, what);
    };
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        Written w;
        w.at = i;
        std::size_t digits = i;
        if (text[i] == '!') {
            if (!allowLiteral)
                fail(i, "`!` only in a frame to send, before its checksum");
            w.literal = true;
            digits = i + 1;
        }
        if (!w.literal && text.substr(i).starts_with("??")) {
            w.value = -1;
            i += 2;
        } else if (text.size() - digits >= 2 && HexCharValue(text[digits]) >= 0 &&
                   HexCharValue(text[digits + 1]) >= 0) {
            w.value =
                std::int16_t(HexCharValue(text[digits]) * 16 + HexCharValue(text[digits + 1]));
            i = digits + 2;
        } else {
            fail(digits,
                 w.literal ? "expected two hex digits after `!`" : "expected two hex digits or ??");
        }
        if (bytes.size() > FrameDefinition::MaxLength)
            fail(w.at, "longer than any frame");
        bytes.push_back(w);
    }
    return bytes;
}

std::size_t ChecksumAt(const FrameDefinition &d, std::size_t count)
{
    // A definition without a checksum gives the end of the frame, a place no byte has. A negative
    // checksumAt counts from the end: -1 in a frame of 26 bytes is byte 25.
    if (d.checksum.size() == 0)
        return count;
    return d.checksumAt >= 0 ? std::size_t(d.checksumAt) : count - std::size_t(-d.checksumAt);
}

// "10 ms", "10ms", "1.5 s", "500 us": µs. `words` are what is left of the line.
std::int64_t ReadTime(const std::vector<Word> &words, std::size_t &next, std::size_t end,
                      std::size_t lineEnd)
{
    const auto fail = [&](std::size_t at) -> void {
        throw SequenceError(0, int(at) + 1, "expected a time, as 10 ms");
    };
    if (next >= end)
        fail(lineEnd);
    // `next` is moved past each word used, one for "10ms" and two for "10 ms", so the caller can
    // tell whether anything follows the time.
    const Word number = words[next++];
    std::string_view digits = number.text;
    std::string_view unit;
    std::size_t split = 0;
    while (split < digits.size() &&
           ((digits[split] >= '0' && digits[split] <= '9') || digits[split] == '.'))
        ++split;
    // From here the digits are not empty, which the front and back tests below rely on.
    if (split == 0)
        fail(number.at);
    if (split < digits.size()) {
        unit = digits.substr(split);
        digits = digits.substr(0, split);
    } else if (next < end) {
        unit = words[next++].text;
    } else {
        fail(lineEnd);
    }
    // Refuses "1.2.3", ".5" and "5.", so that the number handed to stod is read to its end.
    if (std::count(digits.begin(), digits.end(), '.') > 1 || digits.front() == '.' ||
        digits.back() == '.')
        fail(number.at);
    double scale = 0;
    if (unit == "us")
        scale = 1;
    else if (unit == "ms")
        scale = 1e3;
    else if (unit == "s")
        scale = 1e6;
    else
        throw SequenceError(0, int(number.at) + 1, "a time's unit is us, ms or s");
    // In microseconds: "1.5 s" is 1.5 * 1e6, or 1500000.
    const double value = std::stod(std::string(digits)) * scale;
    if (!(value <= double(Sequence::MaxTime)))
        throw SequenceError(0, int(number.at) + 1, "a time is at most an hour");
    // Rounded to the nearest microsecond: "1.5 us" becomes 2 and "0.4 us" becomes 0.
    return std::int64_t(std::llround(value));
}

bool ValidName(std::string_view name)
{
    // The size in bytes is the number of characters here, since the characters allowed below are
    // all ASCII.
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// The text of a line without its comment: `#` outside a note's quotes.
std::string_view WithoutComment(std::string_view line)
{
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes a backslash takes the next character with it, so \" does not end the text.
        // An unclosed quote keeps a later `#` in the line, and noteText then reports the quote.
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == '#' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// Reads one script and is then spent, as read moves the steps out. It holds references to the
// definition and the names, which must outlive it.
class Reader
{
public:
    Reader(const FrameDefinition &definition,
           const std::map<std::string, std::vector<std::uint8_t>> &names)
        : m_definition(definition), m_names(names)
    {
    }

    std::vector<SequenceStep> read(std::string_view text)
    {
        // The step lists being filled, the innermost last; the first is the script's own. openedAt
        // has the line of each open repeat and so is always one shorter. The pointers hold because
        // an outer list gets no step while a repeat inside it is open: a push there could move the
        // repeat and its body.
        std::vector<std::vector<SequenceStep> *> open{&m_top};
        std::vector<int> openedAt;
        int line = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            ++line;
            const std::size_t newline = text.find('\n', start);
            const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
            std::string_view content = text.substr(start, end - start);
            start = newline == std::string_view::npos ? text.size() : newline + 1;
            // Lines may end in CR LF; the CR is dropped before the length is measured.
            if (content.ends_with('\r'))
                content.remove_suffix(1);
            // The length is in bytes and includes the comment, which is cut off only afterwards.
            if (content.size() > Sequence::MaxLineLength)
                throw SequenceError(line, 0,
                                    "longer than " + std::to_string(Sequence::MaxLineLength) +
                                        " characters");
            // Set before the line is parsed, since fail and failLine take the line number from
            // here.
            m_line = line;
            m_text = WithoutComment(content);
            const std::vector<Word> words = Words(m_text);
            if (words.empty())
                continue;
            const std::string_view keyword = words[0].text;
            if (keyword == "end") {
                if (words.size() > 1)
                    fail(words[1].at, "nothing follows 'end'");
                // The script's own list must stay on the stack, so an 'end' that would pop it is
                // refused.
                if (open.size() == 1)
                    failLine("'end' without 'repeat'");
                open.pop_back();
                openedAt.pop_back();
                continue;
            }
            // A definition adds no step and does not count towards MaxSteps. One written inside a
            // repeat is not confined to it: later lines anywhere in the script can use the name.
            if (keyword == "frame") {
                defineFrame(words);
                continue;
            }
            // Counts lines as written, not as run: a repeat is one step here whatever its count.
            if (++m_stepLines > Sequence::MaxSteps)
                failLine("a sequence has at most " + std::to_string(Sequence::MaxSteps) + " steps");
            SequenceStep step = parseStep(words);
            std::vector<SequenceStep> &into = *open.back();
            into.push_back(std::move(step));
            if (into.back().kind == SequenceStep::Kind::Repeat) {
                // The stack's size includes the script's own list, so at this point it equals the
                // depth the new repeat would have.
                if (int(open.size()) > Sequence::MaxDepth)
                    failLine("repeats nest at most " + std::to_string(Sequence::MaxDepth) +
                             " deep");
                open.push_back(&into.back().body);
                openedAt.push_back(line);
            }
        }
        // With several repeats open, the error names the one opened last.
        if (open.size() > 1)
            throw SequenceError(openedAt.back(), 0, "this 'repeat' has no 'end'");
        return std::move(m_top);
    }

private:
    [[noreturn]] void fail(std::size_t at, const std::string &what) const
    {
        throw SequenceError(m_line, int(at) + 1, what);
    }
    [[noreturn]] void failLine(const std::string &what) const
    {
        throw SequenceError(m_line, 0, what);
    }
    // A SequenceError from a part of the line that starts at `offset`, placed in the line.
    template <class F> auto within(std::size_t offset, F &&f) const
    {
        // A fault that has its line already passes through unchanged. Otherwise its column is
        // moved by `offset`: a part that starts at offset 5 with a fault at its column 3 gives
        // column 8 of the line. Column 0 still means the whole line.
        try {
            return f();
        } catch (const SequenceError &e) {
            if (e.line() != 0)
                throw;
            if (e.column() > 0)
                fail(offset + std::size_t(e.column()) - 1, e.message());
            failLine(e.message());
        }
    }

    // From `words[from]` to the end of the line, less a trailing `or continue`.
    std::string_view rest(const std::vector<Word> &words, std::size_t from, std::size_t end) const
    {
        if (from >= end)
            return {};
        // Cut from the line itself and not joined from the words, so the blanks between them are
        // kept and columns in the part match those in the line.
        const std::size_t last = words[end - 1].at + words[end - 1].text.size();
        return m_text.substr(words[from].at, last - words[from].at);
    }

    std::vector<std::uint8_t> frameAt(const std::vector<Word> &words, std::size_t from,
                                      std::size_t end)
    {
        if (from >= end)
            fail(m_text.size(), "expected a frame's name or its hex bytes");
        const std::size_t offset = words[from].at;
        return within(offset, [&] { return FrameFromText(rest(words, from, end), m_definition); });
    }

    void defineFrame(const std::vector<Word> &words)
    {
        // The `=` must stand apart: in "frame a=01" the second word is "a=01", which is no valid
        // name.
        if (words.size() < 2 || !ValidName(words[1].text))
            fail(words.size() < 2 ? m_text.size() : words[1].at,
                 "a frame's name is letters, digits, - and _");
        const std::string name(words[1].text);
        if (words.size() < 3 || words[2].text != "=")
            fail(words.size() < 3 ? m_text.size() : words[2].at, "expected '=' after the name");
        // Only the script's own names are compared. A name that the caller's map also has may be
        // defined here, and then wins in send.
        if (m_own.count(name))
            fail(words[1].at, "a frame named '" + name + "' is defined already");
        m_own[name] = frameAt(words, 3, words.size());
    }

    SequenceStep parseStep(const std::vector<Word> &words)
    {
        SequenceStep step;
        step.line = m_line;
        std::size_t end = words.size();
        // `end` bounds the words that belong to the step itself; the branches below use it in
        // place of words.size() so that they never see the trailing "or continue".
        if (end >= 3 && words[end - 2].text == "or" && words[end - 1].text == "continue") {
            step.goOn = true;
            end -= 2;
        }
        const std::string_view keyword = words[0].text;
        const auto onOff = [&] {
            if (end != 2 || (words[1].text != "on" && words[1].text != "off"))
                fail(end > 1 ? words[1].at : m_text.size(), "expected on or off");
            return words[1].text == "on";
        };
        if (keyword == "send") {
            step.kind = SequenceStep::Kind::Send;
            // A single word is tried as a name before it is read as hex: "send BEEF" sends the
            // frame named BEEF if there is one, and otherwise the bytes BE EF.
            if (end == 2) {
                const std::string name(words[1].text);
                const auto own = m_own.find(name);
                const auto listed = m_names.find(name);
                if (own != m_own.end() || listed != m_names.end()) {
                    step.name = name;
                    // The frame is copied into the step, so the step does not depend on either map
                    // later.
                    step.frame = own != m_own.end() ? own->second : listed->second;
                    return step;
                }
                // "status" gets this clearer message instead of a complaint about hex digits. A
                // word with `?` or `!` is no valid name and goes on to be read as bytes.
                if (ValidName(name) && !IsHexWord(name))
                    fail(words[1].at, "no frame is named '" + name + "'");
            }
            step.frame = frameAt(words, 1, end);
        } else if (keyword == "expect") {
            step.kind = SequenceStep::Kind::Expect;
            // This local hides the member function of the same name, which is why the calls below
            // are written this->within.
            std::size_t within = 1;
            while (within < end && words[within].text != "within")
                ++within;
            if (within == end)
                fail(m_text.size(), "expected 'within' and a time");
            if (within == 1)
                fail(words[1].at, "expected the pattern of the frame, or 'nothing'");
            // For "expect nothing" the word 'within' must be word 2, directly after it.
            if (words[1].text == "nothing") {
                if (within != 2)
                    fail(words[2].at, "nothing follows 'nothing' but 'within' and a time");
                step.kind = SequenceStep::Kind::ExpectNothing;
            }
            const std::size_t offset = words[1].at;
            if (step.kind == SequenceStep::Kind::Expect) {
                // `!` is refused in a pattern, since it only says how to send a checksum.
                const std::vector<Written> bytes =
                    this->within(offset, [&] { return ReadBytes(rest(words, 1, within), false); });
                for (const Written &w : bytes)
                    step.pattern.push_back(w.value);
                const FrameFit fit =
                    CheckFrame(m_definition, step.pattern, FrameDirection::Received,
                               WrittenAs::Pattern, "pattern");
                if (!fit.fits())
                    fail(offset + (fit.byte >= 0 ? bytes[std::size_t(fit.byte)].at : 0),
                         fit.problem);
            }
            std::size_t next = within + 1;
            // Offset 0, because ReadTime takes its columns from the words, which are already
            // placed in the whole line.
            step.time = this->within(0, [&] { return ReadTime(words, next, end, m_text.size()); });
            if (next != end)
                fail(words[next].at, "nothing follows the time but 'or continue'");
        } else if (keyword == "wait") {
            step.kind = SequenceStep::Kind::Wait;
            std::size_t next = 1;
            step.time = within(0, [&] { return ReadTime(words, next, end, m_text.size()); });
            if (next != end)
                fail(words[next].at, "nothing follows the time but 'or continue'");
        } else if (keyword == "repeat") {
            step.kind = SequenceStep::Kind::Repeat;
            // words[end] is the "or" that was cut off above, so the error points at it.
            if (step.goOn)
                fail(words[end].at, "a repeat's steps say 'or continue', not the repeat");
            if (end != 2)
                fail(end > 2 ? words[2].at : m_text.size(), "expected 'repeat N'");
            const std::string_view n = words[1].text;
            std::uint64_t count = 0;
            // A word of more than seven characters is refused whatever the loop makes of it. The
            // count may wrap there, which unsigned arithmetic allows, but `digits` stays false.
            bool digits = !n.empty() && n.size() <= 7;
            for (const char c : n) {
                digits = digits && c >= '0' && c <= '9';
                count = count * 10 + std::uint64_t(c - '0');
            }
            if (!digits || count < 1 || count > Sequence::MaxRepeat)
                fail(words[1].at,
                     "a repeat runs 1 to " + std::to_string(Sequence::MaxRepeat) + " times");
            step.count = std::uint32_t(count);
        } else if (keyword == "dtr" || keyword == "rts") {
            step.kind = keyword == "dtr" ? SequenceStep::Kind::Dtr : SequenceStep::Kind::Rts;
            step.on = onOff();
        } else if (keyword == "note") {
            step.kind = SequenceStep::Kind::Note;
            step.text = noteText(words, end);
        } else {
            fail(words[0].at, "expected send, expect, wait, repeat, end, dtr, rts, note or frame");
        }
        return step;
    }

    static bool IsHexWord(std::string_view word)
    {
        // The even length matters: "AA0" is made of hex digits but is not whole bytes, so send
        // treats it as an unknown name.
        return word.size() % 2 == 0 &&
               std::all_of(word.begin(), word.end(), [](char c) { return HexCharValue(c) >= 0; });
    }

    std::string noteText(const std::vector<Word> &words, std::size_t end) const
    {
        if (end < 2 || words[1].text.front() != '"')
            fail(end < 2 ? m_text.size() : words[1].at,
                 R"(expected the note's text in quotes: note "text")");
        const std::size_t open = words[1].at;
        std::string text;
        // Read from the line and not from the words, so that runs of blanks inside the quotes are
        // kept.
        std::size_t i = open + 1;
        for (;; ++i) {
            if (i >= m_text.size())
                fail(open, "the note's quotes are not closed");
            const char c = m_text[i];
            if (c == '"')
                break;
            if (c == '\\') {
                if (i + 1 >= m_text.size() || (m_text[i + 1] != '"' && m_text[i + 1] != '\\'))
                    fail(i, R"(only \" and \\ are escapes in a note)");
                // The escaped character is added and stepped over here, so an escaped quote does
                // not end the loop.
                text += m_text[++i];
                continue;
            }
            text += c;
        }
        // Where the step's last word ends. In `note "a b"` the closing quote is at 9 and the last
        // word ends at 10, so nothing follows; in `note "a"x` the x does.
        const std::size_t last = words[end - 1].at + words[end - 1].text.size();
        if (i + 1 < last)
            fail(i + 1, "nothing follows the note but 'or continue'");
        return text;
    }

    const FrameDefinition &m_definition;
    const std::map<std::string, std::vector<std::uint8_t>> &m_names;
    std::map<std::string, std::vector<std::uint8_t>> m_own;
    std::vector<SequenceStep> m_top;
    int m_line = 0;
    // The current line without its comment; the offsets in Word and its size, used for faults at
    // the line's end, refer to it.
    std::string_view m_text;
    std::size_t m_stepLines = 0;
};

std::string Hex(std::uint8_t b)
{
    const HexPair pair = ByteToHex(b);
    return {pair.high, pair.low};
}

std::string TimeText(std::int64_t us)
{
    // Uses the largest unit that divides the time evenly: 2000000 is "2 s", but 1500000 is "1500
    // ms", so no fraction is written.
    if (us % 1000000 == 0)
        return std::to_string(us / 1000000) + " s";
    if (us % 1000 == 0)
        return std::to_string(us / 1000) + " ms";
    return std::to_string(us) + " us";
}

} // namespace

// what() has the place in front. message() keeps the bare text, so that Reader::within and
// SendList::makeFrames can throw it again with another place.
SequenceError::SequenceError(int line, int column, const std::string &what)
    : std::runtime_error(PlaceText(line, column) + ": " + what), m_line(line), m_column(column),
      m_message(what)
{
}

std::vector<std::uint8_t> FrameFromText(std::string_view text, const FrameDefinition &definition)
{
    const std::vector<Written> written = ReadBytes(text, true);
    if (written.empty())
        throw SequenceError(0, 0, "expected a frame's hex bytes");
    std::vector<std::int16_t> values(written.size());
    std::transform(written.begin(), written.end(), values.begin(),
                   [](const Written &w) { return w.value; });
    const FrameFit fit =
        CheckFrame(definition, values, FrameDirection::Sent, WrittenAs::Frame, "frame");
    // Without a single byte at fault the error is placed at the first one, which exists since an
    // empty text was refused above.
    if (!fit.fits())
        throw SequenceError(0, int(written[fit.byte >= 0 ? std::size_t(fit.byte) : 0].at) + 1,
                            fit.problem);
    const std::size_t count = written.size();
    const std::size_t size = definition.checksum.size();
    const std::size_t at = ChecksumAt(definition, count);
    std::size_t literals = 0;
    std::vector<std::uint8_t> frame(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Written &w = written[i];
        const bool checksum = i >= at && i < at + size;
        if (!checksum && (w.literal || w.value < 0))
            throw SequenceError(0, int(w.at) + 1,
                                w.literal ? "`!` only before the checksum's bytes"
                                          : "?? only in the checksum's place");
        literals += w.literal ? 1 : 0;
        frame[i] = std::uint8_t(std::max<std::int16_t>(w.value, 0));
    }
    // A checksum is sent either wholly as written or wholly computed: with two bytes, "!01 02" is
    // refused.
    if (literals != 0 && literals != size)
        throw SequenceError(0, 0,
                            "write each of the checksum's " + std::to_string(size) +
                                " bytes with `!`, or none");
    // Plain digits in the checksum's place are overwritten here; only `!` keeps them.
    if (literals == 0)
        definition.writeChecksum(frame);
    return frame;
}

std::string SequenceStep::title() const
{
    std::string out;
    const auto bytes = [&out](const auto &values) {
        for (const auto v : values) {
            out += ' ';
            out += v < 0 ? std::string("??") : Hex(std::uint8_t(v));
        }
    };
    switch (kind) {
    case Kind::Send:
        out = "send";
        if (!name.empty())
            out += " " + name;
        else
            bytes(frame);
        break;
    case Kind::Expect:
        out = "expect";
        bytes(pattern);
        out += " within " + TimeText(time);
        break;
    case Kind::ExpectNothing: out = "expect nothing within " + TimeText(time); break;
    case Kind::Wait: out = "wait " + TimeText(time); break;
    case Kind::Repeat: out = "repeat " + std::to_string(count); break;
    case Kind::Dtr: out = std::string("dtr ") + (on ? "on" : "off"); break;
    case Kind::Rts: out = std::string("rts ") + (on ? "on" : "off"); break;
    case Kind::Note: out = "note \"" + text + "\""; break;
    }
    return out;
}

Sequence Sequence::Parse(std::string_view text, DefinitionPtr definition,
                         const std::map<std::string, std::vector<std::uint8_t>> &names)
{
    // Checked before a line is read.
    if (text.size() > MaxFileBytes)
        throw SequenceError(1, 0, "a sequence file is at most 1 MiB");
    Sequence sequence;
    // A null definition leaves the one a new Sequence starts with.
    if (definition)
        sequence.m_definition = std::move(definition);
    sequence.m_steps = Reader(*sequence.m_definition, names).read(text);
    return sequence;
}

namespace {

std::uint64_t Count(const std::vector<SequenceStep> &steps)
{
    std::uint64_t n = 0;
    for (const SequenceStep &s : steps) {
        // A plain step counts 1. A repeat counts only what its body runs: "repeat 10" around three
        // steps adds 30, and an empty one adds 0.
        std::uint64_t add = 1;
        if (s.kind == SequenceStep::Kind::Repeat) {
            const std::uint64_t body = Count(s.body);
            // Nested repeats multiply and could pass 64 bits, so the product is held at
            // UINT64_MAX. The division tests this before multiplying, and the test for an empty
            // body keeps it from dividing by zero.
            add = body != 0 && s.count > UINT64_MAX / body ? UINT64_MAX : body * s.count;
        }
        // The sum is held at the same limit, tested by the room that is left so that the addition
        // cannot wrap.
        n = UINT64_MAX - n < add ? UINT64_MAX : n + add;
    }
    return n;
}

} // namespace

std::uint64_t Sequence::stepsToRun() const
{
    return Count(m_steps);
}

} // namespace hexframe
