#pragma once
// A line of the traffic log as hexframe keeps it everywhere (the window's log, a recording,
// an export): its kind, its time and the bytes it was made from. The text of a line is
// rendered from these, in one of the log's three forms.

#include "record/Clock.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hexframe {

enum class LineKind : std::uint8_t
{
    Send,     // "Send:" then "XX " for each byte
    Received, // "Rece Buffer : " then " XX" for each byte
    Text,     // any text, stored as UTF-8
};

inline constexpr char SendPrefix[] = "Send:";
inline constexpr char ReceivedPrefix[] = "Rece Buffer : ";

// The line's text as the log shows it, in UTF-8 (a text line's bytes as they are).
std::string LineText(LineKind kind, std::span<const std::uint8_t> bytes);

} // namespace hexframe
