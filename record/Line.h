#pragma once
// A line of the traffic log as hexframe keeps it everywhere (the window's log, a recording,
// an export): its kind, its time and the bytes it was made from. The text of a line is
// rendered from these, in one of the log's three forms.

#include "clock/Clock.h"
#include "frame/HexByteText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace hexframe {

enum class LineKind : std::uint8_t
{
    Send,     // "Send:" then "XX " for each byte
    Received, // "Rece Buffer : " then " XX" for each byte
    Text,     // any text, stored as UTF-8
};

// A point in a recording where a port was opened or closed, where another frame definition
// came in force (its text), or where a test sequence started, gave a verdict or ended; None
// for every line of traffic.
enum class SessionMark : std::uint8_t
{
    None,
    Opened,
    Closed,
    Definition, // never a line of the log
    Sequence,   // a test sequence's start, verdict or end
};

class RecordingWriter;

// Where a line was recorded: the recording it was handed to (none: there was none) and where
// its record lies in that recording's file, from `offset` up to `end` (end 0: the recording
// did not take it, for a failure, a line too long or a disk too slow).
struct RecordPlace
{
    const RecordingWriter *recording = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    bool recorded() const { return end != 0; }
};

inline constexpr char SendPrefix[] = "Send:";
inline constexpr char ReceivedPrefix[] = "Rece Buffer : ";

// The one renderer of a "Send:" or "Rece Buffer" line, for the log on screen, the export and
// the command line: how many characters the line of `count` bytes takes, and the line itself
// (its prefix, then its bytes in hex) written to `out` (an output iterator taking char16_t,
// such as a QChar * or a std::string's iterator), returning the end of what was written.
// In the header so that it inlines: the log renders every row in view on each paint.
constexpr std::size_t HexLineLength(LineKind kind, std::size_t count)
{
    return kind == LineKind::Send
               ? sizeof SendPrefix - 1 + HexBytesLength(count, HexSpacing::After)
               : sizeof ReceivedPrefix - 1 + HexBytesLength(count, HexSpacing::Before);
}
template <class Out>
constexpr Out WriteHexLine(LineKind kind, std::span<const std::uint8_t> bytes, Out out)
{
    const bool sent = kind == LineKind::Send;
    for (const char *p = sent ? SendPrefix : ReceivedPrefix; *p; ++p)
        *out++ = char16_t(*p);
    return WriteHexBytes(bytes, sent ? HexSpacing::After : HexSpacing::Before, out);
}

// The line's text as the log shows it, in UTF-8 (a text line's bytes as they are).
std::string LineText(LineKind kind, std::span<const std::uint8_t> bytes);

// What the log puts before a line when it shows times: its local time to the microsecond and,
// when there is a line before it, the time since that one, each followed by a space:
// "15:42:18.123456 +12.345 ms " (a negative delta as "-0.250 ms").
std::string StampText(Micros time, std::optional<Micros> previous);

} // namespace hexframe
