#include "frame/ReplyRules.h"

#include "frame/HexByteText.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace hexframe {

namespace {

std::string Place(int line, int column)
{
    std::string place = "line " + std::to_string(line);
    if (column > 0)
        place += ", column " + std::to_string(column);
    return place;
}

int HexValue(char c)
{
    return HexDigitValue(AsciiUpper(char16_t(static_cast<unsigned char>(c))));
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One line, without its line end and comment, taken apart. Columns are 1-based positions in
// the line as the file has it.
class LineParser
{
public:
    LineParser(std::string_view text, int line) : m_text(text), m_line(line) {}

    // nullopt for a line with nothing on it.
    std::optional<ReplyRule> parse()
    {
        skipBlanks();
        if (m_pos == m_text.size())
            return std::nullopt;
        ReplyRule rule;
        rule.line = m_line;
        parsePattern(rule);
        parseReply(rule);
        return rule;
    }

private:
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
        if (m_text.size() - pos < 2)
            return std::nullopt;
        const int high = HexValue(m_text[pos]);
        const int low = HexValue(m_text[pos + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        return std::uint8_t(high * 16 + low);
    }

    static std::string CountMessage(const char *side, std::size_t count)
    {
        return std::string("the ") + side + " has " + std::to_string(count) + " byte" +
               (count == 1 ? "" : "s") + ", a frame has " + std::to_string(FrameLength);
    }

    void parsePattern(ReplyRule &rule)
    {
        std::size_t count = 0;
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
                fail(m_pos, "`!` only in the reply, before its checksum byte");
            else
                fail(m_pos, "expected two hex digits or ??");
            if (count < FrameLength)
                rule.pattern[count] = value;
            ++count;
            m_pos += 2;
        }
        if (count != FrameLength)
            failLine(CountMessage("pattern", count));
    }

    void parseReply(ReplyRule &rule)
    {
        std::size_t count = 0;
        for (;;) {
            skipBlanks();
            if (m_pos == m_text.size())
                break;
            const bool checksumPlace = count == ChecksumIndex;
            std::int16_t value = 0;
            if (const std::optional<std::uint8_t> byte = hexByteAt(m_pos)) {
                value = *byte;
                m_pos += 2;
            } else if (at("==")) {
                value = -1;
                m_pos += 2;
            } else if (at("??") && checksumPlace) {
                value = 0; // the checksum is computed anyway
                m_pos += 2;
            } else if (at("??")) {
                fail(m_pos, "a reply copies with ==, not ??");
            } else if (at("->")) {
                fail(m_pos, "only one '->' on a line");
            } else if (at("!")) {
                if (!checksumPlace)
                    fail(m_pos, "`!` only before the checksum byte");
                const std::optional<std::uint8_t> literal = hexByteAt(m_pos + 1);
                if (!literal)
                    fail(m_pos + 1, "expected two hex digits after `!`");
                rule.literalChecksum = *literal;
                value = *literal;
                m_pos += 3;
            } else {
                fail(m_pos, "expected two hex digits or ==");
            }
            if (count < FrameLength)
                rule.reply[count] = value;
            ++count;
        }
        if (count != FrameLength)
            failLine(CountMessage("reply", count));
        if (!rule.literalChecksum)
            rule.reply[ChecksumIndex] = 0;
    }

    std::string_view m_text;
    int m_line;
    std::size_t m_pos = 0;
};

} // namespace

RulesError::RulesError(int line, int column, const std::string &what)
    : std::runtime_error(Place(line, column) + ": " + what), m_line(line), m_column(column),
      m_message(what)
{
}

ReplyRules ReplyRules::Parse(std::string_view text)
{
    ReplyRules rules;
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
        if (content.ends_with('\r'))
            content.remove_suffix(1);
        if (content.size() > MaxLineLength)
            throw RulesError(line, 0,
                             "longer than " + std::to_string(MaxLineLength) + " characters");
        if (const std::size_t hash = content.find('#'); hash != std::string_view::npos)
            content = content.substr(0, hash);
        std::optional<ReplyRule> rule = LineParser(content, line).parse();
        if (!rule)
            continue;
        if (rules.m_rules.size() == MaxRules)
            throw RulesError(line, 0, "more than " + std::to_string(MaxRules) + " rules");
        rules.m_rules.push_back(*rule);
    }
    return rules;
}

std::optional<std::pair<std::array<std::uint8_t, FrameLength>, std::size_t>>
ReplyRules::answer(const std::uint8_t *frame) const
{
    for (std::size_t index = 0; index < m_rules.size(); ++index) {
        const ReplyRule &rule = m_rules[index];
        bool matches = true;
        for (std::size_t i = 0; i < FrameLength && matches; ++i)
            matches = rule.pattern[i] < 0 || rule.pattern[i] == frame[i];
        if (!matches)
            continue;
        std::array<std::uint8_t, FrameLength> reply{};
        for (std::size_t i = 0; i < ChecksumIndex; ++i)
            reply[i] = rule.reply[i] < 0 ? frame[i] : std::uint8_t(rule.reply[i]);
        reply[ChecksumIndex] =
            rule.literalChecksum ? *rule.literalChecksum : Checksum(reply.data(), ChecksumIndex);
        return std::pair(reply, index);
    }
    return std::nullopt;
}

namespace {

[[noreturn]] void TooLarge()
{
    throw std::runtime_error("larger than " + std::to_string(ReplyRules::MaxFileBytes >> 20) +
                             " MiB, the most a rules file may be");
}

} // namespace

std::optional<ReplyRules> ReplyRules::ReadFile(const std::string &path,
                                               const std::function<bool()> &cancelled)
{
    // Opened without blocking, so that a pipe (a FIFO) whose writer takes its time keeps the
    // read cancellable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category());
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status = {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > MaxFileBytes)
        TooLarge(); // refused before a byte is read
    std::string text;
    std::array<char, std::size_t(64) << 10> chunk;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            // A file that grows while it is read, or a device, is held to the same limit.
            if (text.size() + std::size_t(n) > std::size_t(MaxFileBytes))
                TooLarge();
            text.append(chunk.data(), std::size_t(n));
            continue;
        }
        if (n == 0)
            return Parse(text);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            throw std::system_error(errno, std::generic_category());
        pollfd waiting{fd, POLLIN, 0};
        ::poll(&waiting, 1, 50);
        if (cancelled && cancelled())
            return std::nullopt;
    }
}

} // namespace hexframe
