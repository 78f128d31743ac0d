/*
 * Turns operator text into a 32-bit integer in one pass from left to right: spaces, sign, prefix,
 * digits, with one index moving through them all. TryStrToInt reports a bad text as nullopt;
 * StrToInt wraps it and throws instead, using ToUtf8 to put the UTF-16 text into the message.
 */
#include "frame/IntegerText.h"

#include <algorithm>

namespace hexframe {

namespace {

int DigitValue(char16_t c, bool hex)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (hex && c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (hex && c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> TryStrToInt(std::u16string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' &&
               (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        // A 0 with no x after it is left as a decimal digit, so "010" is 10.
        hex = true;
        i += 2;
    }

    if (i == text.size())
        return std::nullopt; // no digits at all

    // A negative decimal reaches one further than a positive one: -2147483648 fits, 2147483648
    // does not. The hexadecimal limit is the same with either sign.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    const unsigned base = hex ? 16 : 10;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i], hex);
        if (digit < 0)
            return std::nullopt;
        // Testing the limit after each digit keeps this from overflowing: at most 0xFFFFFFFF goes
        // in, and that times 16 plus 15 fits easily in 64 bits.
        magnitude = magnitude * base + unsigned(digit);
        if (magnitude > limit)
            return std::nullopt;
    }

    // "-5" becomes 0 - 5, whose low 32 bits FFFFFFFB read as -5; "-$FFFFFFFF" becomes 1.
    const auto bits = std::uint32_t(negative ? (0 - magnitude) : magnitude);
    return std::int32_t(bits); // two's complement wrap, well defined since C++20
}

std::int32_t StrToInt(std::u16string_view text)
{
    if (const auto value = TryStrToInt(text))
        return *value;
    // A message is a C string: a NUL in the text would end it there, so it shows as U+FFFD.
    std::u16string shown(text);
    std::replace(shown.begin(), shown.end(), u'\0', u'\uFFFD');
    throw ConversionError("'" + ToUtf8(shown) + "' is not a valid integer value");
}

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace hexframe
