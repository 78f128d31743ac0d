// Hex byte text, the key filter and the byte edit, on any UTF-16 text.

#include "frame/HexByteText.h"
#include "frame/SendFrame.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int tag = int(data[0]) - 100; // tags in and well out of range
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | (data[i + 1] << 8)));

    const bool valid = hexframe::IsHexByteText(text);
    if (valid) {
        const std::uint8_t b = hexframe::HexToByte(text.substr(0, 2));
        const hexframe::HexPair hex = hexframe::ByteToHex(b);
        if (char16_t(hex.high) != text[0] || char16_t(hex.low) != text[1])
            std::abort(); // parse and render disagree
    }
    for (const char16_t c : text) {
        const char16_t passed = hexframe::FilterKey(c);
        if (passed != u'\0' && hexframe::HexDigitValue(passed) < 0)
            std::abort(); // the filter let a non-digit through
    }

    hexframe::SendFrame frame;
    frame.reset();
    const auto before = frame.SendBuf;
    const bool stored = frame.editByte(tag, text);
    if (frame.checksum() != hexframe::Checksum(frame.SendBuf.data(), hexframe::ChecksumIndex))
        std::abort(); // checksum invariant broken
    if (!stored && frame.SendBuf != before)
        std::abort(); // a rejected edit changed the frame
    return 0;
}
