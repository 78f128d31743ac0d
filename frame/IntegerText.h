#pragma once
// Operator text -> 32-bit signed integer, for the baud rate and the repeat interval.
//
// Accepted: leading spaces, an optional + or -, then either decimal digits or hexadecimal
// digits (either case) after one of the prefixes $, x, X, 0x, 0X. Nothing may follow the
// digits, not even a space. Decimal must fit a signed 32-bit value; hexadecimal may use all
// 32 bits and is then taken as the two's complement ($FFFFFFFF is -1).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hexframe {

class ConversionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::optional<std::int32_t> TryStrToInt(std::u16string_view text);

// As TryStrToInt, but a text that does not convert throws ConversionError with the message
// '<text>' is not a valid integer value  (a NUL in the text shows as U+FFFD)
std::int32_t StrToInt(std::u16string_view text);

// UTF-16 -> UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);

} // namespace hexframe
