#pragma once
// The checksums a frame can end in: none, the additive sum of its bytes (8 or 16 bits), that
// sum's two's complement, the XOR of the bytes, those written as two hex digits of text (an
// XOR, Modbus ASCII's LRC), and any CRC of 8 to 32 bits given by its
// parameters (width, polynomial, initial value, whether input and output are reflected, the
// final XOR), as the published catalogue of parametrised CRCs describes them. The catalogue's
// common ones have names (CRC-16/MODBUS, CRC-32...); a named one is only its parameters.
//
// Plain C++, no Qt. A CRC is computed eight bytes at a time from eight tables of 256 entries
// (slicing-by-8), made once for its parameters and shared by the copies of the algorithm; a CRC
// whose input and output are reflected differently is computed a byte at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hexframe {

struct CrcParameters
{
    int width = 16;         // 8..32 bits
    std::uint32_t poly = 0; // normal form, without the top bit
    std::uint32_t init = 0;
    bool refin = false;  // each input byte taken least significant bit first
    bool refout = false; // the register reflected before the final XOR
    std::uint32_t xorout = 0;

    bool operator==(const CrcParameters &) const = default;
};

// A CRC of the catalogue by its name ("CRC-16/MODBUS"; the aliases in brackets in the table
// in Checksum.cpp are accepted too, case aside), with the check value it gives for the nine
// ASCII bytes "123456789".
struct NamedCrc
{
    std::string_view name;
    CrcParameters parameters;
    std::uint32_t check;
};
const std::vector<NamedCrc> &CrcCatalogue();
std::optional<CrcParameters> CrcByName(std::string_view name);

enum class ChecksumKind : std::uint8_t
{
    None,
    Sum8,        // the bytes added, modulo 256
    Sum16,       // the bytes added, modulo 65536
    Sum8Negated, // the two's complement of Sum8: the bytes and it add up to 0
    Xor8,        // the bytes XORed together
    Crc,

    // Checksums written as text: two hex digits (0-9, A-F), most significant first, which is
    // the value compute() gives, as the two bytes stand in the frame ("4F" is 0x3446).
    Xor8Hex, // the XOR of the bytes covered (an NMEA 0183 sentence's)
    LrcHex,  // Modbus ASCII's LRC: the bytes covered are hex text, two digits a byte; the
             // two's complement of the sum of the bytes they stand for
};

// Two hex digits of `value` (its low 8 bits), as a text checksum stands: 0x4F -> 0x3446.
std::uint32_t HexDigitsOf(std::uint8_t value);

class ChecksumAlgorithm
{
public:
    ChecksumAlgorithm() = default; // none
    explicit ChecksumAlgorithm(ChecksumKind kind);
    // Throws std::invalid_argument naming what is wrong (a width outside 8..32, a polynomial
    // or value wider than the width, an even polynomial).
    explicit ChecksumAlgorithm(const CrcParameters &crc);

    ChecksumKind kind() const { return m_kind; }
    const CrcParameters &crc() const { return m_crc; }
    // How many bytes the value takes in a frame: 0, 1, 2 or 4 (a CRC of 24 bits takes 3).
    std::size_t size() const;

    std::uint32_t compute(std::span<const std::uint8_t> bytes) const;

private:
    struct CrcTables;
    std::uint32_t computeCrc(std::span<const std::uint8_t> bytes) const;
    std::uint32_t computeText(std::span<const std::uint8_t> bytes) const;
    // What a text checksum of bytes that are not hex text is: no two bytes read as this.
    static constexpr std::uint32_t NoText = 0xFFFFFFFF;

    ChecksumKind m_kind = ChecksumKind::None;
    CrcParameters m_crc;
    std::shared_ptr<const CrcTables> m_tables; // a CRC's
};

} // namespace hexframe
