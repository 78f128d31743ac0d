#pragma once
// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the check of a recording's header and
// records. In software, eight bytes a step, so that the recording needs no library and no
// particular CPU.

#include <cstdint>
#include <span>

namespace hexframe {

// The CRC of `bytes`; pass a previous result as `crc` to go on where it left off, so that
// Crc32c(b, Crc32c(a)) is the CRC of a followed by b.
std::uint32_t Crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

} // namespace hexframe
