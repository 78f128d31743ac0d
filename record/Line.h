#pragma once
// A line of the traffic log as hexframe keeps it everywhere (the window's log, a recording,
// an export): its kind, its time and the bytes it was made from. The text of a line is
// rendered from these, in one of the log's three forms.

#include "record/Clock.h"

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

// A point in a recording where a port was opened or closed; None for every line of traffic.
enum class SessionMark : std::uint8_t
{
    None,
    Opened,
    Closed,
};

inline constexpr char SendPrefix[] = "Send:";
inline constexpr char ReceivedPrefix[] = "Rece Buffer : ";

// The line's text as the log shows it, in UTF-8 (a text line's bytes as they are).
std::string LineText(LineKind kind, std::span<const std::uint8_t> bytes);

// What the log puts before a line when it shows times: its local time to the microsecond and,
// when there is a line before it, the time since that one, each followed by a space:
// "15:42:18.123456 +12.345 ms " (a negative delta as "-0.250 ms").
std::string StampText(Micros time, std::optional<Micros> previous);

} // namespace hexframe
