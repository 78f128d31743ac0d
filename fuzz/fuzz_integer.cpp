// The integer text conversion on any UTF-16 text.

#include "frame/IntegerText.h"

#include <algorithm>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));
    if (size % 2) // odd sizes try plain ASCII, where the interesting texts live
        for (std::size_t i = 0; i < size; ++i)
            text.push_back(char16_t(data[i] & 0x7F));

    const auto value = hexframe::TryStrToInt(text);
    bool threw = false;
    try {
        const std::int32_t v = hexframe::StrToInt(text);
        if (!value || v != *value)
            std::abort();
    } catch (const hexframe::ConversionError &e) {
        threw = true;
        std::u16string shown = text;
        std::replace(shown.begin(), shown.end(), u'\0', u'\uFFFD');
        const std::string expected =
            "'" + hexframe::ToUtf8(shown) + "' is not a valid integer value";
        if (e.what() != expected)
            std::abort();
    }
    if (threw == bool(value))
        std::abort();
    // A plain decimal result prints back as a text that converts to the same value.
    if (value) {
        const std::string printed = std::to_string(*value);
        const std::u16string again(printed.begin(), printed.end());
        if (hexframe::TryStrToInt(again) != value)
            std::abort();
    }
    return 0;
}
