/*
 * Turns a run of bytes into a checksum value: by adding or XORing them, by reading them as hex
 * text, or by a CRC worked out from tables. CRC parameters come from the caller or from CrcByName,
 * which resolves an alias and then searches the catalogue. The CRC constructor checks them and
 * fills the tables, and compute() picks the path by kind. The constructor and computeCrc share one
 * convention for how the register is held, so a change to the table layout or to the starting
 * value in one needs the same change in the other.
 */
#include "frame/Checksum.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace hexframe {

namespace {

// Takes bits off the low end and pushes them in at the low end of the result, so the first one
// taken ends up highest. Reflect(0x07, 8) gives 0xE0; bits above the width are dropped.
std::uint32_t Reflect(std::uint32_t value, int width)
{
    std::uint32_t out = 0;
    for (int i = 0; i < width; ++i) {
        out = (out << 1) | (value & 1);
        value >>= 1;
    }
    return out;
}

// Shifting a 32-bit value by 32 is undefined in C++, so the full width has its own answer. Mask(8)
// is 0x100 - 1 = 0xFF.
std::uint32_t Mask(int width)
{
    return width >= 32 ? 0xFFFFFFFFu : (std::uint32_t(1) << width) - 1;
}

bool SameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The casts keep negative chars out of std::toupper, which is undefined for them.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Other names the same parameters go by.
struct Alias
{
    std::string_view alias;
    std::string_view name;
};
// Each name on the right must be spelled as the catalogue has it, since CrcByName goes on to
// search there. None of them is an alias itself, so one replacement is enough.
constexpr std::array<Alias, 14> Aliases = {{
    {"CRC-8/SMBUS", "CRC-8"},
    {"CRC-8/MAXIM", "CRC-8/MAXIM-DOW"},
    {"CRC-16", "CRC-16/ARC"},
    {"MODBUS", "CRC-16/MODBUS"},
    {"CRC-16/CCITT-FALSE", "CRC-16/IBM-3740"},
    {"CRC-16/AUTOSAR", "CRC-16/IBM-3740"},
    {"XMODEM", "CRC-16/XMODEM"},
    {"KERMIT", "CRC-16/KERMIT"},
    {"CRC-16/CCITT", "CRC-16/KERMIT"},
    {"CRC-16/X-25", "CRC-16/IBM-SDLC"},
    {"X-25", "CRC-16/IBM-SDLC"},
    {"CRC-32", "CRC-32/ISO-HDLC"},
    {"CRC-32C", "CRC-32/ISCSI"},
    {"CRC-32/CASTAGNOLI", "CRC-32/ISCSI"},
}};

} // namespace

const std::vector<NamedCrc> &CrcCatalogue()
{
    // Built on the first call and kept, so the returned reference stays good. The parameters stand
    // in the order width, polynomial, initial value, refin, refout, final XOR; the check value
    // follows them.
    static const std::vector<NamedCrc> catalogue = {
        {"CRC-8", {8, 0x07, 0x00, false, false, 0x00}, 0xF4},
        {"CRC-8/MAXIM-DOW", {8, 0x31, 0x00, true, true, 0x00}, 0xA1},
        {"CRC-16/ARC", {16, 0x8005, 0x0000, true, true, 0x0000}, 0xBB3D},
        {"CRC-16/MODBUS", {16, 0x8005, 0xFFFF, true, true, 0x0000}, 0x4B37},
        {"CRC-16/IBM-3740", {16, 0x1021, 0xFFFF, false, false, 0x0000}, 0x29B1},
        {"CRC-16/XMODEM", {16, 0x1021, 0x0000, false, false, 0x0000}, 0x31C3},
        {"CRC-16/KERMIT", {16, 0x1021, 0x0000, true, true, 0x0000}, 0x2189},
        // HDLC's and PPP's frame check sequence
        {"CRC-16/IBM-SDLC", {16, 0x1021, 0xFFFF, true, true, 0xFFFF}, 0x906E},
        {"CRC-32/ISO-HDLC", {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xCBF43926},
        {"CRC-32/ISCSI", {32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF}, 0xE3069283},
    };
    return catalogue;
}

std::optional<CrcParameters> CrcByName(std::string_view name)
{
    // The loop goes on after a match with the replaced name. That is harmless as long as no alias
    // stands for another alias. "modbus" becomes "CRC-16/MODBUS" here and is then found below.
    for (const Alias &a : Aliases)
        if (SameName(name, a.alias))
            name = a.name;
    for (const NamedCrc &crc : CrcCatalogue())
        if (SameName(name, crc.name))
            return crc.parameters;
    return std::nullopt;
}

ChecksumAlgorithm::ChecksumAlgorithm(ChecksumKind kind) : m_kind(kind)
{
    // Without parameters there would be no tables, and computeCrc would follow a null pointer.
    if (kind == ChecksumKind::Crc)
        throw std::invalid_argument("a CRC needs its parameters");
}

// A CRC's register at the start and its tables. With input and output both reflected (the
// common case), the register is kept reflected in its low bits and each byte goes in without
// being turned round; otherwise it is kept as written, most significant bit first, in the top
// bits of 32, so that every width shifts alike. table[0] takes one byte; table[k], a byte
// followed by k zero bytes, which is what lets eight bytes go in with one lookup each.
struct ChecksumAlgorithm::CrcTables
{
    bool reflected = false;
    // The initial value in the register's own form: reflected in the low bits, or shifted up to
    // the top ones.
    std::uint32_t start = 0;
    std::array<std::array<std::uint32_t, 256>, 8> table{};
};

namespace {

std::uint32_t LittleEndian32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint32_t BigEndian32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

} // namespace

ChecksumAlgorithm::ChecksumAlgorithm(const CrcParameters &crc)
    : m_kind(ChecksumKind::Crc), m_crc(crc)
{
    // The tables take a whole byte per step, which needs at least 8 bits of register, and the
    // register is a 32-bit word.
    if (crc.width < 8 || crc.width > 32)
        throw std::invalid_argument("a CRC's width is 8 to 32 bits, not " +
                                    std::to_string(crc.width));
    const std::uint32_t mask = Mask(crc.width);
    // Bits above the width would be lost in Reflect or in the shift to the top, giving another CRC
    // than the one asked for, so they are refused. The same goes for the initial value below.
    if (crc.poly == 0 || (crc.poly & ~mask) != 0)
        throw std::invalid_argument("the polynomial must be non-zero and fit in " +
                                    std::to_string(crc.width) + " bits");
    if ((crc.init & ~mask) != 0 || (crc.xorout & ~mask) != 0)
        throw std::invalid_argument("the initial value and the final XOR must fit in " +
                                    std::to_string(crc.width) + " bits");
    auto tables = std::make_shared<CrcTables>();
    auto &t = tables->table;
    tables->reflected = crc.refin && crc.refout;
    if (tables->reflected) {
        // Shifting right needs the polynomial turned round as well: 0x8005 at 16 bits becomes
        // 0xA001, and table[0][1] then works out to 0xC0C1.
        const std::uint32_t poly = Reflect(crc.poly, crc.width);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 1) ? (r >> 1) ^ poly : r >> 1;
            t[0][i] = r;
        }
        // Table k is table k-1 with one more zero byte run through the register, so the tables
        // must be filled in rising order of k, after table[0].
        for (std::size_t k = 1; k < t.size(); ++k)
            for (std::size_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        tables->start = Reflect(crc.init, crc.width);
    } else {
        // Moved up so that its top bit is bit 31 for every width: 0x1021 at 16 bits becomes
        // 0x10210000. The loop below can then test bit 31 whatever the width.
        const std::uint32_t poly = crc.poly << (32 - crc.width);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ poly : r << 1;
            t[0][i] = r;
        }
        for (std::size_t k = 1; k < t.size(); ++k)
            for (std::size_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        tables->start = crc.init << (32 - crc.width);
    }
    // Held through a pointer to const from here on, so copies of the algorithm can share the
    // tables without one changing them for another.
    m_tables = std::move(tables);
}

std::size_t ChecksumAlgorithm::size() const
{
    switch (m_kind) {
    case ChecksumKind::None: return 0;
    case ChecksumKind::Sum8:
    case ChecksumKind::Sum8Negated:
    case ChecksumKind::Xor8: return 1;
    case ChecksumKind::Sum16:
    case ChecksumKind::Xor8Hex:
    case ChecksumKind::LrcHex: return 2;
    // Rounded up to whole bytes: a width of 12 gives 19 / 8 = 2, a width of 24 gives 31 / 8 = 3.
    case ChecksumKind::Crc: return std::size_t(m_crc.width + 7) / 8;
    }
    return 0;
}

std::uint32_t ChecksumAlgorithm::compute(std::span<const std::uint8_t> bytes) const
{
    switch (m_kind) {
    case ChecksumKind::None: return 0;
    case ChecksumKind::Sum8:
    case ChecksumKind::Sum8Negated:
    case ChecksumKind::Sum16: {
        // The sum may wrap on very long input without harm: 2^32 is a multiple of both 256 and
        // 65536, so the low bits kept are still right.
        std::uint32_t sum = 0;
        for (const std::uint8_t b : bytes)
            sum += b;
        if (m_kind == ChecksumKind::Sum16)
            return sum & 0xFFFF;
        // The last mask matters when the sum is 0, where 0x100 - 0 would not fit a byte. For bytes
        // 01 02 the sum is 3 and the result 0xFD.
        return m_kind == ChecksumKind::Sum8 ? sum & 0xFF : (0x100 - (sum & 0xFF)) & 0xFF;
    }
    case ChecksumKind::Xor8: {
        std::uint8_t x = 0;
        for (const std::uint8_t b : bytes)
            x ^= b;
        return x;
    }
    case ChecksumKind::Crc: break;
    case ChecksumKind::Xor8Hex:
    case ChecksumKind::LrcHex: return computeText(bytes);
    }
    return computeCrc(bytes);
}

// ---- checksums written as text ---------------------------------------------------------------

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// A hex digit's value, either case; -1 for any other byte.
int DigitValue(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::uint32_t HexDigitsOf(std::uint8_t value)
{
    // The two characters are packed first digit highest, so they stand in reading order when the
    // value is written big-endian.
    return std::uint32_t(std::uint8_t(HexDigits[value >> 4])) << 8 |
           std::uint8_t(HexDigits[value & 15]);
}

std::uint32_t ChecksumAlgorithm::computeText(std::span<const std::uint8_t> bytes) const
{
    if (m_kind == ChecksumKind::Xor8Hex) {
        std::uint8_t x = 0;
        for (const std::uint8_t b : bytes)
            x ^= b;
        return HexDigitsOf(x);
    }
    // Text that is not whole hex bytes has no LRC: a value no two hex digits can match.
    if (bytes.size() % 2 != 0)
        return NoText;
    // Wraps modulo 256, which is all the two's complement needs. For the text "0103" the sum is 4,
    // the complement 0xFC and the result the digits "FC", 0x4643. Empty text sums to 0 and gives
    // "00".
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const int high = DigitValue(bytes[i]);
        const int low = DigitValue(bytes[i + 1]);
        if (high < 0 || low < 0)
            return NoText;
        sum = std::uint8_t(sum + (high << 4 | low));
    }
    return HexDigitsOf(std::uint8_t(0x100 - sum));
}

std::uint32_t ChecksumAlgorithm::computeCrc(std::span<const std::uint8_t> bytes) const
{
    const auto &t = m_tables->table;
    const std::uint8_t *p = bytes.data();
    std::size_t n = bytes.size();
    std::uint32_t reg = m_tables->start;
    if (m_tables->reflected) {
        for (; n >= 8; p += 8, n -= 8) {
            // The register is folded into the first four bytes and so used up; the new one comes
            // from the lookups alone. The first byte has seven after it, hence table[7], and the
            // last has none, hence table[0].
            const std::uint32_t one = LittleEndian32(p) ^ reg;
            const std::uint32_t two = LittleEndian32(p + 4);
            reg = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^
                  t[4][one >> 24] ^ t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^
                  t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
        }
        // Takes the up to seven bytes left over, and the whole input when it is shorter than
        // eight.
        for (; n > 0; ++p, --n)
            reg = (reg >> 8) ^ t[0][(reg ^ *p) & 0xFF];
        return (reg ^ m_crc.xorout) & Mask(m_crc.width);
    }
    // The tables were built for a register shifting left, so only the incoming byte is reflected,
    // not the register.
    if (m_crc.refin) { // and not the output: each byte turned round, a byte at a time
        for (; n > 0; ++p, --n)
            reg = (reg << 8) ^ t[0][(reg >> 24) ^ Reflect(*p, 8)];
    } else {
        for (; n >= 8; p += 8, n -= 8) {
            const std::uint32_t one = BigEndian32(p) ^ reg;
            const std::uint32_t two = BigEndian32(p + 4);
            reg = t[7][one >> 24] ^ t[6][(one >> 16) & 0xFF] ^ t[5][(one >> 8) & 0xFF] ^
                  t[4][one & 0xFF] ^ t[3][two >> 24] ^ t[2][(two >> 16) & 0xFF] ^
                  t[1][(two >> 8) & 0xFF] ^ t[0][two & 0xFF];
        }
        for (; n > 0; ++p, --n)
            reg = (reg << 8) ^ t[0][(reg >> 24) ^ *p];
    }
    // Brings the register down from the top bits before anything else: the reflection and the
    // final XOR both work on a value in the low `width` bits.
    reg >>= 32 - m_crc.width;
    // Only a CRC with refout and without refin gets here with refout set; with both, the register
    // was reflected all along and has been returned above.
    if (m_crc.refout)
        reg = Reflect(reg, m_crc.width);
    return (reg ^ m_crc.xorout) & Mask(m_crc.width);
}

} // namespace hexframe
