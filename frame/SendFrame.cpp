/*
 * Keeps the frame's last byte equal to the sum of the 25 before it: reset and an accepted edit
 * both end in updateChecksum.
 */
#include "frame/SendFrame.h"

#include "frame/HexByteText.h"

namespace hexframe {

std::uint8_t Checksum(const std::uint8_t *data, std::size_t length)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i)
        sum = std::uint8_t(sum + data[i]);
    return sum;
}

void SendFrame::reset()
{
    SendBuf.fill(0);
    SendBuf[0] = 0xAA;
    SendBuf[1] = 0x00;
    SendBuf[2] = 0x03;
    SendBuf[3] = 0xE9;
    SendBuf[4] = 0x01;
    SendBuf[7] = 0x01;
    // AA + 03 + E9 + 01 + 01 is 0x198, of which the byte keeps 98.
    updateChecksum();
}

bool SendFrame::editByte(int tag, std::u16string_view text)
{
    char16_t kept[2];
    // A text of one character stays short here and fails the size check below, leaving the frame
    // as it was.
    const std::size_t length = text.size() < 2 ? text.size() : 2;
    for (std::size_t i = 0; i < length; ++i)
        kept[i] = AsciiUpper(text[i]);
    const std::u16string_view keptText(kept, length);

    // Tag 25 passes this check: the checksum byte may be written and is then recomputed at once.
    if (tag < 0 || tag > int(ChecksumIndex) || keptText.size() != 2 || !IsHexByteText(keptText))
        return false;
    SendBuf[std::size_t(tag)] = HexToByte(keptText);
    updateChecksum();
    return true;
}

void SendFrame::updateChecksum()
{
    SendBuf[ChecksumIndex] = Checksum(SendBuf.data(), ChecksumIndex);
}

} // namespace hexframe
