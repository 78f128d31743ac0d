#pragma once
// The rules a simulated device answers frames by, read from a text file, one rule a line:
//
//     <pattern> -> <reply>      # a comment runs to the end of the line
//
// Both sides are FrameLength hex bytes (either case, spaces between bytes optional). In the
// pattern `??` matches any byte; in the reply `==` copies the request's byte at that place.
// The reply's checksum byte is recomputed from its other bytes whatever the file writes there
// (two hex digits, `==` or `??`), unless it is written `!XX`: then XX is sent as it stands, so
// that a device can be made to answer with a bad checksum on purpose.
//
// The caller matches only frames whose checksum holds; the first rule that matches answers.

#include "frame/SendFrame.h"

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
    std::array<std::int16_t, FrameLength> pattern{}; // -1: any byte
    // -1: the request's byte. The checksum place holds the literal checksum when there is
    // one and 0 otherwise (answer() computes it).
    std::array<std::int16_t, FrameLength> reply{};
    std::optional<std::uint8_t> literalChecksum;
    int line = 0; // in the file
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

    static ReplyRules Parse(std::string_view text); // throws RulesError

    // Reads and parses the rules file at `path`. Throws std::system_error with the system's
    // reason, std::runtime_error for a file larger than MaxFileBytes, or RulesError. A source
    // that keeps the read waiting (a pipe) is read in short polls; `cancelled` is asked between
    // them, and nullopt comes back when it says so.
    static std::optional<ReplyRules> ReadFile(const std::string &path,
                                              const std::function<bool()> &cancelled = {});

    const std::vector<ReplyRule> &rules() const { return m_rules; }

    // The reply to a checked FrameLength-byte frame and the index of the rule that made it;
    // nullopt when none matches.
    std::optional<std::pair<std::array<std::uint8_t, FrameLength>, std::size_t>>
    answer(const std::uint8_t *frame) const;

private:
    std::vector<ReplyRule> m_rules;
};

} // namespace hexframe
