/*
 * Reads reply rules from text, one to a line as a request pattern, an arrow and a reply, and
 * answers received frames by them. Parse cuts the text into lines and hands each to a LineParser,
 * which checks both sides against the frame definition before the rule is kept; a fault throws
 * RulesError, so no partly read rule set is returned. In the stored rules a negative value matches
 * any byte in a pattern and copies the request's byte at the same place in a reply. The first rule
 * that matches answers, so their order in the file counts.
 */
#include "frame/ReplyRules.h"

#include "frame/FrameCheck.h"
#include "frame/HexByteText.h"
#include "frame/TextFile.h"
#include "frame/TextPlace.h"

#include <array>

namespace hexframe {

namespace {

// One line, without its line end and comment, taken apart. Columns are 1-based positions in
// the line as the file has it.
class LineParser
{
public:
    // The text and the definition are referred to, not copied, so both must outlive the parser.
    // One parser reads one line, as m_pos only moves forward.
    LineParser(std::string_view text, int line, const FrameDefinition &definition)
        : m_text(text), m_line(line), m_definition(definition)
    {
    }

    // nullopt for a line with nothing on it.
    std::optional<ReplyRule> parse()
    {
        skipBlanks();
        if (m_pos == m_text.size())
            return std::nullopt;
        ReplyRule rule;
        rule.line = m_line;
        // The pattern has to come first: parseReply reads on from behind the arrow and looks up
        // the pattern's bytes for `==`.
        parsePattern(rule);
        parseReply(rule);
        return rule;
    }

private:
    // A byte as written, with the column it starts at.
    struct Written
    {
        std::int16_t value = 0; // -1: ?? in a pattern, == in a reply
        bool literal = false;   // !XX
        // Leaves value at 0, so a negative value in a reply means `==` alone.
        bool any = false;       // ?? in a reply
        std::size_t column = 0;
    };

    [[noreturn]] void fail(std::size_t pos, const std::string &what) const
    {
        throw RulesError(m_line, int(pos) + 1, what);
    }
    [[noreturn]] void failLine(const std::string &what) const { throw RulesError(m_line, 0, what); }

    void skipBlanks()
    {
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
            ++m_pos;
    }
    bool at(std::string_view s) const { return m_text.substr(m_pos).starts_with(s); }
    // The byte of the two hex digits at pos, if they are there.
    std::optional<std::uint8_t> hexByteAt(std::size_t pos) const
    {
        // pos may equal the line's length, as after a `!` at its end, but must not exceed it, or
        // the unsigned subtraction would wrap.
        if (m_text.size() - pos < 2)
            return std::nullopt;
        const int high = HexCharValue(m_text[pos]);
        const int low = HexCharValue(m_text[pos + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        return std::uint8_t(high * 16 + low);
    }

    // The bytes are a frame of the definition, going `way`; else the line is refused, at the
    // byte at fault when there is one.
    void check(const char *side, std::span<const std::int16_t> bytes, FrameDirection way,
               WrittenAs as, const std::vector<std::size_t> &columns) const
    {
        const FrameFit fit = CheckFrame(m_definition, bytes, way, as, side);
        if (fit.fits())
            return;
        // columns turns a byte's index into the place it was written at; an index outside it is
        // reported for the line as a whole.
        if (fit.byte >= 0 && std::size_t(fit.byte) < columns.size())
            fail(columns[std::size_t(fit.byte)], fit.problem);
        failLine(fit.problem);
    }

    void parsePattern(ReplyRule &rule)
    {
        std::vector<std::size_t> columns;
        for (;;) {
            skipBlanks();
            if (m_pos == m_text.size())
                failLine("expected '->'");
            if (at("->")) {
                m_pos += 2;
                break;
            }
            std::int16_t value = 0;
            if (const std::optional<std::uint8_t> byte = hexByteAt(m_pos))
                value = *byte;
            else if (at("??"))
                value = -1;
            else if (at("=="))
                fail(m_pos, "`==` only in the reply");
            else if (at("!"))
                fail(m_pos, "`!` only in the reply, before its checksum");
            else
                fail(m_pos, "expected two hex digits or ??");
            // Up to MaxLength + 1 bytes are kept, so a pattern that is too long still shows it in
            // its size when checked, while the rest of the line is read for its syntax only.
            if (rule.pattern.size() <= FrameDefinition::MaxLength) {
                rule.pattern.push_back(value);
                columns.push_back(m_pos);
            }
            m_pos += 2;
        }
        check("pattern", rule.pattern, FrameDirection::Received, WrittenAs::Pattern, columns);
    }

    void parseReply(ReplyRule &rule)
    {
        std::vector<Written> written;
        for (;;) {
            skipBlanks();
            if (m_pos == m_text.size())
                break;
            Written w;
            w.column = m_pos;
            if (const std::optional<std::uint8_t> byte = hexByteAt(m_pos)) {
                w.value = *byte;
                m_pos += 2;
            } else if (at("==")) {
                w.value = -1;
                m_pos += 2;
            } else if (at("??")) {
                w.any = true;
                m_pos += 2;
            } else if (at("->")) {
                fail(m_pos, "only one '->' on a line");
            } else if (at("!")) {
                const std::optional<std::uint8_t> literal = hexByteAt(m_pos + 1);
                if (!literal)
                    fail(m_pos + 1, "expected two hex digits after `!`");
                w.value = *literal;
                w.literal = true;
                m_pos += 3;
            } else {
                fail(m_pos, "expected two hex digits or ==");
            }
            if (written.size() <= FrameDefinition::MaxLength)
                written.push_back(w);
        }
        const std::size_t count = written.size();
        // What the reply will be, as far as the rule tells: `==` the request's byte where the
        // pattern has it.
        std::vector<std::int16_t> known(count);
        std::vector<std::size_t> columns(count);
        for (std::size_t i = 0; i < count; ++i) {
            const Written &w = written[i];
            constexpr std::int16_t Unknown = -1;
            known[i] = w.any                     ? Unknown
                       : w.value >= 0            ? w.value
                       : i < rule.pattern.size() ? rule.pattern[i]
                                                 : Unknown;
            columns[i] = w.column;
        }
        check("reply", known, FrameDirection::Sent, WrittenAs::Frame, columns);

        // The checksum's bytes in a reply of this length.
        const FrameDefinition &d = m_definition;
        const std::size_t size = d.checksum.size();
        // A negative checksumAt counts from the end: with 8 bytes, a size of 2 and -2, the
        // checksum is at 6 and 7. The subtraction needs a reply at least that long. With no
        // checksum, no index is a checksum place.
        const std::size_t at = size == 0 ? count
                                         : (d.checksumAt >= 0 ? std::size_t(d.checksumAt)
                                                              : count - std::size_t(-d.checksumAt));
        const auto checksumPlace = [&](std::size_t i) { return i >= at && i < at + size; };
        std::size_t literals = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Written &w = written[i];
            if (w.literal && !checksumPlace(i))
                fail(w.column, "`!` only before the checksum's bytes");
            if (w.any && !checksumPlace(i))
                fail(w.column, "a reply copies with ==, not ??");
            // answer reads the request at the reply's index without a bounds test, so this refusal
            // is what keeps it inside the frame.
            if (w.value < 0 && i >= rule.pattern.size())
                fail(w.column, "`==` copies a byte of the request, which has " +
                                   std::to_string(rule.pattern.size()));
            literals += w.literal ? 1 : 0;
        }
        // A rule has one flag for its whole checksum, so literal and computed bytes cannot be
        // mixed.
        if (literals != 0 && literals != size)
            failLine("write each of the checksum's " + std::to_string(size) +
                     " bytes with `!`, or none");
        rule.literalChecksum = literals != 0;
        rule.checksumAt = at;
        rule.checksumSize = size;
        // Without `!`, whatever was written at the checksum's places, even `==`, is replaced by 0
        // and computed in answer.
        rule.reply.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            rule.reply[i] =
                checksumPlace(i) && !rule.literalChecksum ? std::int16_t(0) : written[i].value;
    }

    std::string_view m_text;
    int m_line;
    const FrameDefinition &m_definition;
    std::size_t m_pos = 0;
};

} // namespace

RulesError::RulesError(int line, int column, const std::string &what)
    : std::runtime_error(PlaceText(line, column) + ": " + what), m_line(line), m_column(column),
      m_message(what)
{
}

ReplyRules ReplyRules::Parse(std::string_view text, DefinitionPtr definition)
{
    ReplyRules rules;
    // A null definition leaves the one a new ReplyRules starts with, which the parser below
    // dereferences.
    if (definition)
        rules.m_definition = std::move(definition);
    int line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++line;
        if (line > MaxLines)
            throw RulesError(line, 0,
                             "a rules file has at most " + std::to_string(MaxLines) + " lines");
        const std::size_t newline = text.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        std::string_view content = text.substr(start, end - start);
        start = newline == std::string_view::npos ? text.size() : newline + 1;
        // Taken off before the length is measured, so a CRLF file has the same limit as an LF one.
        if (content.ends_with('\r'))
            content.remove_suffix(1);
        if (content.size() > MaxLineLength)
            throw RulesError(line, 0,
                             "longer than " + std::to_string(MaxLineLength) + " characters");
        // Cutting only from the end leaves the columns true to the file.
        if (const std::size_t hash = content.find('#'); hash != std::string_view::npos)
            content = content.substr(0, hash);
        std::optional<ReplyRule> rule = LineParser(content, line, *rules.m_definition).parse();
        if (!rule)
            continue;
        // Blank and comment lines never get here; they count towards MaxLines but not MaxRules.
        if (rules.m_rules.size() == MaxRules)
            throw RulesError(line, 0, "more than " + std::to_string(MaxRules) + " rules");
        rules.m_rules.push_back(*rule);
    }
    return rules;
}

std::optional<std::pair<std::vector<std::uint8_t>, std::size_t>>
ReplyRules::answer(std::span<const std::uint8_t> frame) const
{
    for (std::size_t index = 0; index < m_rules.size(); ++index) {
        const ReplyRule &rule = m_rules[index];
        // Equal lengths also keep the indexing of frame below in range.
        if (rule.pattern.size() != frame.size())
            continue;
        bool matches = true;
        for (std::size_t i = 0; i < frame.size() && matches; ++i)
            matches = rule.pattern[i] < 0 || rule.pattern[i] == frame[i];
        if (!matches)
            continue;
        std::vector<std::uint8_t> reply(rule.reply.size());
        // Request AA 07 03 with reply `== == 05` gives AA 07 05.
        for (std::size_t i = 0; i < reply.size(); ++i)
            reply[i] = rule.reply[i] < 0 ? frame[i] : std::uint8_t(rule.reply[i]);
        // Comes after the copying, since the copied bytes are known only now.
        if (!rule.literalChecksum)
            m_definition->writeChecksum(reply);
        // The index is the rule's position among the rules, not its line in the file.
        return std::pair(std::move(reply), index);
    }
    return std::nullopt;
}

// nullopt means that no text was read; a file without rules gives an empty set, and a faulty one
// throws from Parse.
std::optional<ReplyRules> ReplyRules::ReadFile(const std::string &path,
                                               const std::function<bool()> &cancelled,
                                               DefinitionPtr definition)
{
    const std::optional<std::string> text =
        ReadTextFile(path, std::size_t(MaxFileBytes), "a rules file", cancelled);
    if (!text)
        return std::nullopt;
    return Parse(*text, std::move(definition));
}

} // namespace hexframe
