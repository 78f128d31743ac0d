#pragma once
// The 26-byte frame the operator composes. Bytes 0..24 are the operator's; byte 25 is always
// the additive checksum of the others, rewritten on every accepted edit and on reset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hexframe {

inline constexpr std::size_t FrameLength = 26;
inline constexpr std::size_t ChecksumIndex = 25;

// Sum of the bytes modulo 256.
std::uint8_t Checksum(const std::uint8_t *data, std::size_t length);

class SendFrame
{
public:
    using Bytes = std::array<std::uint8_t, FrameLength>;

    SendFrame() = default; // all zero until reset(), as the window holds it at creation

    // Back to the default frame AA 00 03 E9 01 00 00 01 00 .. 00 with its checksum (98).
    void reset();

    // A byte field's text changed. `tag` is the field's byte index. The text is taken in
    // uppercase, cut to two characters, and stored only when it is then a valid hex byte;
    // returns true when the byte was stored (and the checksum recomputed).
    bool editByte(int tag, std::u16string_view text);

    const Bytes &bytes() const { return SendBuf; }
    std::uint8_t checksum() const { return SendBuf[ChecksumIndex]; }

    Bytes SendBuf{};

private:
    void updateChecksum();
};

} // namespace hexframe
