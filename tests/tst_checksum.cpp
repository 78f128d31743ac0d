// The checksums a frame definition can name, against the check values of the nine ASCII bytes
// "123456789": every CRC of the catalogue by its name and by its parameters, a few that only
// parameters give (other widths, only the output reflected), the sums and the XOR, and the
// parameters that are refused.

#include "frame/Checksum.h"

#include <QTest>

#include <stdexcept>
#include <string>

using hexframe::ChecksumAlgorithm;
using hexframe::ChecksumKind;
using hexframe::CrcParameters;

Q_DECLARE_METATYPE(CrcParameters)

namespace {
const std::string CheckInput = "123456789";
std::span<const std::uint8_t> Bytes(const std::string &text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

// A CRC as the catalogue defines it: the register shifted a bit at a time, each input bit
// against the bit that leaves it.
std::uint32_t Bitwise(const CrcParameters &c, std::span<const std::uint8_t> bytes)
{
    const std::uint64_t top = std::uint64_t(1) << (c.width - 1);
    const std::uint64_t mask = (top << 1) - 1;
    std::uint64_t reg = c.init;
    for (const std::uint8_t b : bytes) {
        for (int i = 0; i < 8; ++i) {
            const bool in = ((c.refin ? b >> i : b >> (7 - i)) & 1) != 0;
            const bool out = (reg & top) != 0;
            reg = (reg << 1) & mask;
            if (in != out)
                reg ^= c.poly;
        }
    }
    if (c.refout) {
        std::uint64_t reflected = 0;
        for (int i = 0; i < c.width; ++i)
            reflected |= ((reg >> i) & 1) << (c.width - 1 - i);
        reg = reflected;
    }
    return std::uint32_t(reg ^ c.xorout);
}
} // namespace

class TestChecksum : public QObject
{
    Q_OBJECT
private slots:
    void catalogueByNameAndByParameters();
    void parametrised_data();
    void parametrised();
    void everyLengthAsDefined_data();
    void everyLengthAsDefined();
    void sumsAndXor_data();
    void sumsAndXor();
    void writtenAsText_data();
    void writtenAsText();
    void refused_data();
    void refused();
};

void TestChecksum::catalogueByNameAndByParameters()
{
    // The common ones, each with the catalogue's check value.
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"CRC-8", 0xF4},
        {"CRC-8/MAXIM-DOW", 0xA1},
        {"CRC-16/ARC", 0xBB3D},
        {"CRC-16/MODBUS", 0x4B37},
        {"CRC-16/IBM-3740", 0x29B1},
        {"CRC-16/XMODEM", 0x31C3},
        {"CRC-16/KERMIT", 0x2189},
        {"CRC-16/IBM-SDLC", 0x906E},
        {"CRC-32/ISO-HDLC", 0xCBF43926},
        {"CRC-32/ISCSI", 0xE3069283},
    };
    QCOMPARE(hexframe::CrcCatalogue().size(), expected.size());
    for (const auto &[name, check] : expected) {
        const std::optional<CrcParameters> crc = hexframe::CrcByName(name);
        QVERIFY2(crc, name.c_str());
        QCOMPARE(ChecksumAlgorithm(*crc).compute(Bytes(CheckInput)), check);
    }
    for (const hexframe::NamedCrc &crc : hexframe::CrcCatalogue()) {
        // The same parameters written out give the same value: a name is only its parameters.
        const CrcParameters copy{crc.parameters.width,  crc.parameters.poly,
                                 crc.parameters.init,   crc.parameters.refin,
                                 crc.parameters.refout, crc.parameters.xorout};
        QCOMPARE(ChecksumAlgorithm(copy).compute(Bytes(CheckInput)), crc.check);
    }
    // Aliases, any case; an unknown name is none.
    QCOMPARE(hexframe::CrcByName("crc-16/ccitt-false"), hexframe::CrcByName("CRC-16/IBM-3740"));
    QCOMPARE(hexframe::CrcByName("CRC-32C"), hexframe::CrcByName("CRC-32/ISCSI"));
    QCOMPARE(hexframe::CrcByName("Modbus"), hexframe::CrcByName("CRC-16/MODBUS"));
    QCOMPARE(hexframe::CrcByName("CRC-16/X-25"), hexframe::CrcByName("CRC-16/IBM-SDLC"));
    QVERIFY(!hexframe::CrcByName("CRC-16/NONE-SUCH"));
    // The value's size in a frame.
    QCOMPARE(ChecksumAlgorithm(*hexframe::CrcByName("CRC-8")).size(), std::size_t(1));
    QCOMPARE(ChecksumAlgorithm(*hexframe::CrcByName("CRC-16/ARC")).size(), std::size_t(2));
    QCOMPARE(ChecksumAlgorithm(*hexframe::CrcByName("CRC-32")).size(), std::size_t(4));
}

void TestChecksum::parametrised_data()
{
    QTest::addColumn<CrcParameters>("crc");
    QTest::addColumn<quint32>("check");
    QTest::addColumn<int>("size");
    // From the same catalogue: widths between the usual ones, and only the output reflected.
    QTest::newRow("CRC-10/ATM") << CrcParameters{10, 0x233, 0x000, false, false, 0x000}
                                << quint32(0x199) << 2;
    QTest::newRow("CRC-12/UMTS (output reflected)")
        << CrcParameters{12, 0x80F, 0x000, false, true, 0x000} << quint32(0xDAF) << 2;
    QTest::newRow("CRC-24/OPENPGP")
        << CrcParameters{24, 0x864CFB, 0xB704CE, false, false, 0} << quint32(0x21CF02) << 3;
    QTest::newRow("CRC-16/GENIBUS (final XOR)")
        << CrcParameters{16, 0x1021, 0xFFFF, false, false, 0xFFFF} << quint32(0xD64E) << 2;
    QTest::newRow("CRC-32/BZIP2") << CrcParameters{32,    0x04C11DB7, 0xFFFFFFFF,
                                                   false, false,      0xFFFFFFFF}
                                  << quint32(0xFC891918) << 4;
    QTest::newRow("CRC-8/DARC (reflected, 8 bits)")
        << CrcParameters{8, 0x39, 0x00, true, true, 0x00} << quint32(0x15) << 1;
}

void TestChecksum::parametrised()
{
    QFETCH(CrcParameters, crc);
    QFETCH(quint32, check);
    QFETCH(int, size);
    const ChecksumAlgorithm sum(crc);
    QCOMPARE(sum.compute(Bytes(CheckInput)), check);
    QCOMPARE(int(sum.size()), size);
    // Nothing in: the initial value, reflected when the output is, then the final XOR.
    std::uint32_t init = crc.init;
    if (crc.refout) {
        std::uint32_t reflected = 0;
        for (int i = 0; i < crc.width; ++i)
            reflected |= ((init >> i) & 1) << (crc.width - 1 - i);
        init = reflected;
    }
    QCOMPARE(sum.compute({}), init ^ crc.xorout);
}

void TestChecksum::everyLengthAsDefined_data()
{
    QTest::addColumn<CrcParameters>("crc");
    for (const hexframe::NamedCrc &crc : hexframe::CrcCatalogue())
        QTest::newRow(std::string(crc.name).c_str()) << crc.parameters;
    QTest::newRow("CRC-10/ATM") << CrcParameters{10, 0x233, 0x000, false, false, 0x000};
    QTest::newRow("CRC-12/UMTS (output reflected)")
        << CrcParameters{12, 0x80F, 0x000, false, true, 0x000};
    QTest::newRow("input reflected only") << CrcParameters{16, 0x8005, 0x1234, true, false, 0x0F0F};
    QTest::newRow("CRC-24/OPENPGP") << CrcParameters{24, 0x864CFB, 0xB704CE, false, false, 0};
    QTest::newRow("CRC-32/BZIP2") << CrcParameters{32,    0x04C11DB7, 0xFFFFFFFF,
                                                   false, false,      0xFFFFFFFF};
    QTest::newRow("CRC-8/DARC (reflected, 8 bits)") << CrcParameters{8, 0x39, 0, true, true, 0};
}

void TestChecksum::everyLengthAsDefined()
{
    // Eight bytes go in at a time, the rest one by one: every length from none to five times
    // eight and a few, each from a few starting places, gives what the bitwise definition gives.
    QFETCH(CrcParameters, crc);
    const ChecksumAlgorithm sum(crc);
    std::vector<std::uint8_t> bytes(48);
    std::uint32_t x = 0x12345678;
    for (std::uint8_t &b : bytes) {
        x = x * 1103515245 + 12345;
        b = std::uint8_t(x >> 23);
    }
    const std::span<const std::uint8_t> all(bytes);
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t n = 0; from + n <= bytes.size(); ++n)
            QVERIFY2(sum.compute(all.subspan(from, n)) == Bitwise(crc, all.subspan(from, n)),
                     qPrintable(QStringLiteral("%1 bytes from %2").arg(n).arg(from)));
}

void TestChecksum::sumsAndXor_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<quint32>("check");
    QTest::addColumn<int>("size");
    // 0x31 + .. + 0x39 = 0x1DD.
    QTest::newRow("sum 8") << int(ChecksumKind::Sum8) << quint32(0xDD) << 1;
    QTest::newRow("sum 16") << int(ChecksumKind::Sum16) << quint32(0x01DD) << 2;
    QTest::newRow("sum 8, two's complement")
        << int(ChecksumKind::Sum8Negated) << quint32(0x23) << 1;
    QTest::newRow("xor") << int(ChecksumKind::Xor8) << quint32(0x31) << 1;
    QTest::newRow("none") << int(ChecksumKind::None) << quint32(0) << 0;
}

void TestChecksum::sumsAndXor()
{
    QFETCH(int, kind);
    QFETCH(quint32, check);
    QFETCH(int, size);
    const ChecksumAlgorithm sum{ChecksumKind(kind)};
    QCOMPARE(sum.compute(Bytes(CheckInput)), check);
    QCOMPARE(int(sum.size()), size);
    // The described frame's checksum is the 8-bit sum of its other bytes.
    const std::uint8_t frame[25] = {0xAA, 0x00, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01};
    if (ChecksumKind(kind) == ChecksumKind::Sum8)
        QCOMPARE(sum.compute(frame), quint32(0x98));
}

void TestChecksum::writtenAsText_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("covered");
    QTest::addColumn<QByteArray>("written"); // the two digits; empty: none can match
    // Published frames: an NMEA 0183 sentence (between '$' and '*') and Modbus ASCII requests
    // (between ':' and the LRC), each with the checksum it was sent with.
    QTest::newRow("NMEA sentence")
        << int(ChecksumKind::Xor8Hex)
        << QByteArray("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")
        << QByteArray("47");
    QTest::newRow("XOR of nothing")
        << int(ChecksumKind::Xor8Hex) << QByteArray() << QByteArray("00");
    QTest::newRow("LRC, read one register")
        << int(ChecksumKind::LrcHex) << QByteArray("010300000001") << QByteArray("FB");
    QTest::newRow("LRC, read ten registers")
        << int(ChecksumKind::LrcHex) << QByteArray("F7031389000A") << QByteArray("60");
    QTest::newRow("LRC of lower-case hex")
        << int(ChecksumKind::LrcHex) << QByteArray("f7031389000a") << QByteArray("60");
    QTest::newRow("LRC summing to zero")
        << int(ChecksumKind::LrcHex) << QByteArray("FF01") << QByteArray("00");
    QTest::newRow("LRC of an odd digit count")
        << int(ChecksumKind::LrcHex) << QByteArray("0103000") << QByteArray();
    QTest::newRow("LRC of what is not hex")
        << int(ChecksumKind::LrcHex) << QByteArray("01G3") << QByteArray();
}

void TestChecksum::writtenAsText()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, covered);
    QFETCH(QByteArray, written);
    const ChecksumAlgorithm sum{ChecksumKind(kind)};
    QCOMPARE(sum.size(), std::size_t(2));
    const std::uint32_t value = sum.compute(Bytes(covered.toStdString()));
    if (written.isEmpty()) { // no two bytes of a frame read as it
        QVERIFY(value > 0xFFFF);
        return;
    }
    const auto digits = std::uint32_t(std::uint8_t(written[0])) << 8 | std::uint8_t(written[1]);
    QCOMPARE(value, digits);
}

void TestChecksum::refused_data()
{
    QTest::addColumn<CrcParameters>("crc");
    QTest::newRow("7 bits") << CrcParameters{7, 0x09, 0, false, false, 0};
    QTest::newRow("33 bits") << CrcParameters{33, 0x07, 0, false, false, 0};
    QTest::newRow("no polynomial") << CrcParameters{16, 0, 0, false, false, 0};
    QTest::newRow("polynomial wider than 8 bits") << CrcParameters{8, 0x107, 0, false, false, 0};
    QTest::newRow("initial value too wide") << CrcParameters{16, 0x1021, 0x10000, false, false, 0};
    QTest::newRow("final XOR too wide") << CrcParameters{12, 0x80F, 0, false, true, 0x1000};
}

void TestChecksum::refused()
{
    QFETCH(CrcParameters, crc);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ChecksumAlgorithm{crc});
}

QTEST_APPLESS_MAIN(TestChecksum)
#include "tst_checksum.moc"
