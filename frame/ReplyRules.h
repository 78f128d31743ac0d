#pragma once
// The rules a simulated device answers frames by, read from a text file, one rule a line:
//
//     <pattern> -> <reply>      # a comment runs to the end of the line
//
// Both sides are frames of the frame definition the rules are read for, in hex bytes (either
// case, spaces between bytes optional): of its fixed length, or of any length its length field
// allows. In the pattern `??` matches any byte; in the reply `==` copies the request's byte at
// that place. The reply's checksum is written by the definition whatever the file writes in
// its place (hex digits, `==` or `??`), unless each of its bytes is written `!XX`: then they
// are sent as they stand, so that a device can be made to answer with a bad checksum on
// purpose.
//
// The caller matches only frames whose checksum holds; the first rule that matches a frame (of
// the pattern's length) answers.

#include "frame/FrameDefinition.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hexframe {

struct ReplyRule
{
    std::vector<std::int16_t> pattern; // -1: any byte
    // -1: the request's byte. The checksum's place holds the literal checksum when there is
    // one and 0 otherwise (answer() computes it).
    std::vector<std::int16_t> reply;
    bool literalChecksum = false;
    std::size_t checksumAt = 0;   // where the checksum stands in the reply
    std::size_t checksumSize = 0; // its bytes (0: the definition has none)
    int line = 0;                 // in the file
};

// What is wrong with a rules file, and where: "line 3, column 12: expected two hex digits or
// ??", or without a column ("line 5: ...") when the fault is the line as a whole.
class RulesError : public std::runtime_error
{
public:
    RulesError(int line, int column, const std::string &what);
    int line() const { return m_line; }
    int column() const { return m_column; } // 1-based; 0 when the whole line is at fault
    const std::string &message() const { return m_message; } // without the place

private:
    int m_line;
    int m_column;
    std::string m_message;
};

class ReplyRules
{
public:
    // Limits that keep a hostile or mistaken file from costing more than a rules file can need.
    static constexpr std::size_t MaxRules = 10000;
    static constexpr std::size_t MaxLineLength = 4096; // characters, without the line end
    static constexpr int MaxLines = 1000000;

    // The most a rules file may hold. The parser's own limits would allow some 4 GB (a million
    // lines of 4096 characters), but its 10,000 rules take about 1.6 MB at some 160 characters
    // a line: this leaves room for long comments in any file written by hand or by a script,
    // and a file picked by mistake is refused without being read whole.
    static constexpr std::int64_t MaxFileBytes = std::int64_t(16) << 20;

    // For `definition`'s frames (null: the default frame). Throws RulesError.
    static ReplyRules Parse(std::string_view text, DefinitionPtr definition = nullptr);

    // Reads and parses the rules file at `path`. Throws std::system_error with the system's
    // reason, std::runtime_error for a file larger than MaxFileBytes, or RulesError. A source
    // that keeps the read waiting (a pipe) is read in short polls; `cancelled` is asked between
    // them, and nullopt comes back when it says so.
    static std::optional<ReplyRules> ReadFile(const std::string &path,
                                              const std::function<bool()> &cancelled = {},
                                              DefinitionPtr definition = nullptr);

    const std::vector<ReplyRule> &rules() const { return m_rules; }
    // The frames they were read for.
    const DefinitionPtr &definition() const { return m_definition; }

    // The reply to a checked frame and the index of the rule that made it; nullopt when none
    // matches.
    std::optional<std::pair<std::vector<std::uint8_t>, std::size_t>>
    answer(std::span<const std::uint8_t> frame) const;

private:
    std::vector<ReplyRule> m_rules;
    DefinitionPtr m_definition = DefaultDefinition();
};

} // namespace hexframe
