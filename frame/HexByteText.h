#pragma once
// How a byte is written as text everywhere in hexframe: two hexadecimal digits, uppercase only.
//
// The rules work on UTF-16 text (what the window's fields hold) and know nothing of any GUI
// toolkit. Lowercase a-f are deliberately not digits: the key filter turns typed letters to
// uppercase, but text that arrives without a keystroke (a paste) is checked as it stands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hexframe {

// Value of an uppercase hexadecimal digit 0-9, A-F; -1 for anything else.
constexpr int HexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

constexpr char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

// True when the first two characters are both uppercase hex digits; the rest is not examined.
bool IsHexByteText(std::u16string_view text);

// High digit * 16 + low digit for a text of exactly two characters, 0 for any other length.
std::uint8_t HexToByte(std::u16string_view text);

// A byte named outside the byte fields (a setting, a dialog): exactly two hex digits of either
// ASCII case; nullopt for anything else.
std::optional<std::uint8_t> ParseHexByte(std::u16string_view text);

// The two uppercase digits of a byte, zero-padded: 5 -> "05".
struct HexPair
{
    char high;
    char low;
};
constexpr HexPair ByteToHex(std::uint8_t b)
{
    constexpr char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0x0F]};
}

// Where the spaces go when bytes are written one after another.
enum class HexSpacing : std::uint8_t
{
    None,   // "AA0003": a byte field's text
    After,  // "AA 00 03 ": the frame sent, in the Send Data field and on a "Send:" line
    Before, // " AA 00 03": the bytes of a "Rece Buffer" line
};

// The number of characters WriteHexBytes writes for `count` bytes.
constexpr std::size_t HexBytesLength(std::size_t count, HexSpacing spacing)
{
    return (spacing == HexSpacing::None ? 2 : 3) * count;
}

// The one way bytes become hex text: each byte's two digits, a space before or after each
// pair as `spacing` says, written to `out` (an output iterator taking char16_t, such as a
// QChar * into a QString sized with HexBytesLength). Returns the end of what was written.
// In the header so that it inlines: the log renders every row in view on each paint.
template <class Out>
constexpr Out WriteHexBytes(std::span<const std::uint8_t> bytes, HexSpacing spacing, Out out)
{
    const bool before = spacing == HexSpacing::Before;
    const bool after = spacing == HexSpacing::After;
    for (const std::uint8_t b : bytes) {
        const HexPair hex = ByteToHex(b);
        if (before)
            *out++ = u' ';
        *out++ = char16_t(hex.high);
        *out++ = char16_t(hex.low);
        if (after)
            *out++ = u' ';
    }
    return out;
}

// The key filter of a byte field, as a function of the typed character: the character turned
// to uppercase when it is then a hex digit, otherwise the null character (keystroke discarded).
char16_t FilterKey(char16_t typed);

} // namespace hexframe
