/*
 * Checks and converts two-digit hex text by the header's uppercase-only digit rule; ParseHexByte
 * and FilterKey fold ASCII lowercase before they apply it.
 */
#include "frame/HexByteText.h"

namespace hexframe {

bool IsHexByteText(std::u16string_view text)
{
    return text.size() >= 2 && HexDigitValue(text[0]) >= 0 && HexDigitValue(text[1]) >= 0;
}

std::uint8_t HexToByte(std::u16string_view text)
{
    if (text.size() != 2)
        return 0;
    // Callers check the text first; a non-digit counts as 0 rather than poisoning the byte.
    const int high = HexDigitValue(text[0]);
    const int low = HexDigitValue(text[1]);
    // "4F" gives 4 * 16 + 15 = 79, "G5" gives 5.
    return std::uint8_t(((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low)) & 0xFF);
}

std::optional<std::uint8_t> ParseHexByte(std::u16string_view text)
{
    // Checked here because IsHexByteText would pass "1F2" by its first two characters.
    if (text.size() != 2)
        return std::nullopt;
    const char16_t upper[2] = {AsciiUpper(text[0]), AsciiUpper(text[1])};
    if (!IsHexByteText({upper, 2}))
        return std::nullopt;
    return HexToByte({upper, 2});
}

char16_t FilterKey(char16_t typed)
{
    const char16_t upper = AsciiUpper(typed);
    return HexDigitValue(upper) >= 0 ? upper : u'\0';
}

} // namespace hexframe
