// Frame definitions read from their files: the default frame as a file says it, a CRC frame
// with a little-endian checksum, a frame with a header and a length field, the fields read
// from a frame, and what a file that does not read says (where, and why).

#include "frame/FrameDefinition.h"
#include "frame/SendFrame.h"

#include <QFile>
#include <QTest>

#include <string>
#include <vector>

using hexframe::ByteOrder;
using hexframe::DefinitionError;
using hexframe::Field;
using hexframe::FrameDefinition;

namespace {
using Bytes = std::vector<std::uint8_t>;

// A place counted from the start, or from the end when negative, in a frame of `n` bytes.
std::size_t At(int place, std::size_t n)
{
    // At(-1, 26) gives 25, the last byte, and At(-2, 26) gives 24. Place 0 is the first byte, so
    // the end is counted from -1 and there is no negative zero to care about.
    return place >= 0 ? std::size_t(place) : n - std::size_t(-place);
}

// A fresh frame for each call, so a test may damage its copy without touching the next one's.
Bytes DefaultFrame()
{
    hexframe::SendFrame frame;
    frame.reset();
    return {frame.SendBuf.begin(), frame.SendBuf.end()};
}
} // namespace

// Qt Test keeps table cells as QVariants, so Bytes has to be a known meta-type to serve as a
// column in the _data slots and to come back through QFETCH.
Q_DECLARE_METATYPE(Bytes)

class TestFrameDefinition : public QObject
{
    Q_OBJECT
private slots:
    void theDefaultFrameAsAFileSaysIt();
    // Qt Test pairs a test with its rows by name: the slot with _data added runs first, and the
    // test then runs once for each row. Rename the two together.
    void crcWithItsBytesInEitherOrder_data();
    void crcWithItsBytesInEitherOrder();
    void lengthField_data();
    void lengthField();
    void fieldsReadFromAFrame();
    void shippedExamples_data();
    void shippedExamples();
    void filesThatDoNotRead_data();
    void filesThatDoNotRead();
};

void TestFrameDefinition::theDefaultFrameAsAFileSaysIt()
{
    // The text leaves out where the checksum stands and what it covers, so the checks below also
    // pin down the parser's defaults for both.
    const FrameDefinition file = FrameDefinition::Parse(R"(
version = 1
name = "hexframe"
[start]
header = "AA"
[length]
fixed = 26
[checksum]
kind = "sum8"
)");
    const FrameDefinition builtIn = FrameDefinition::Default();
    // One loop for both definitions, so the parsed text and the built-in default are held to the
    // same expectations.
    for (const FrameDefinition *d : {&file, &builtIn}) {
        QCOMPARE(d->header, Bytes{0xAA});
        QCOMPARE(d->fixedLength, std::size_t(26));
        // By default the checksum is the last byte, over all the bytes before it.
        QCOMPARE(At(d->checksumAt, 26), std::size_t(25));
        // checksumTo names the last byte covered, not one past it: 24 is the byte just before the
        // checksum at 25.
        QCOMPARE(At(d->checksumTo, 26), std::size_t(24));
        Bytes frame = DefaultFrame();
        QVERIFY(d->checksumHolds(frame));
        // Byte 5 is covered by the sum, so changing it alone leaves a stale checksum, which must
        // be noticed before writeChecksum repairs it.
        frame[5] = 0x01;
        QVERIFY(!d->checksumHolds(frame));
        d->writeChecksum(frame);
        // AA + 03 + E9 + 01 + 01 + 01 is 0x199, and sum8 keeps the low byte, 0x99. The cast is
        // there because QCOMPARE wants the same type on both sides.
        QCOMPARE(int(frame[25]), 0x99);
        QVERIFY(d->checksumHolds(frame));
    }
}

void TestFrameDefinition::crcWithItsBytesInEitherOrder_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<int>("lowAt"); // where the CRC's low byte stands in the 8-byte frame
    QTest::newRow("little-endian, as Modbus sends it") << "little" << 6;
    QTest::newRow("big-endian") << "big" << 7;
}

void TestFrameDefinition::crcWithItsBytesInEitherOrder()
{
    QFETCH(QString, order);
    QFETCH(int, lowAt);
    // The raw string stops just after an opening quote; the row's order word and the closing quote
    // are appended to it, so each row parses its own file text.
    const FrameDefinition d = FrameDefinition::Parse(R"(
version = 1
[length]
fixed = 8
[checksum]
kind = "crc"
crc = "CRC-16/MODBUS"
order = ")" + order.toStdString() + "\"\n");
    // With no [start] table there is no header to match, and the frame begins directly with data.
    QVERIFY(d.header.empty());
    Bytes frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0, 0};
    d.writeChecksum(frame);
    // The expected CRC is worked out separately over the first 6 bytes, the 8 of the frame less 2
    // for the CRC itself, so the next lines test only where writeChecksum put its two halves.
    const std::uint32_t crc = d.checksum.compute(std::span(frame).first(6));
    QCOMPARE(int(frame[std::size_t(lowAt)]), int(crc & 0xFF));
    // The CRC takes bytes 6 and 7, whose indexes add up to 13, so 13 - lowAt is the other one: 7
    // for little-endian, 6 for big-endian.
    QCOMPARE(int(frame[std::size_t(13 - lowAt)]), int(crc >> 8));
    QVERIFY(d.checksumHolds(frame));
    // The loop runs over the CRC's own two bytes as well as the data. Each round flips a single
    // bit, an error a CRC is certain to detect.
    for (std::size_t i = 0; i < frame.size(); ++i) {
        Bytes damaged = frame;
        damaged[i] ^= 0x10;
        QVERIFY2(!d.checksumHolds(damaged), qPrintable(QString("byte %1").arg(i)));
    }
}

void TestFrameDefinition::lengthField_data()
{
    QTest::addColumn<QString>("counts");
    QTest::addColumn<int>("adjust");
    QTest::addColumn<Bytes>("start"); // the frame's first bytes, as far as they have come
    QTest::addColumn<int>("length");  // -1: more bytes are needed; 0: no frame
    // 55 AA, a length byte, the payload, a CRC-16/XMODEM in 2 big-endian bytes.
    QTest::newRow("counting what follows it") << "following" << 0 << Bytes{0x55, 0xAA, 0x05} << 8;
    // Here the length byte is the answer itself, 8. In the row above it counts only what comes
    // after it: 2 header bytes, the length byte and 5 more make 8.
    QTest::newRow("counting the whole frame") << "whole" << 0 << Bytes{0x55, 0xAA, 0x08} << 8;
    // The adjustment is added on top: 3 bytes up to and including the length byte, 3 counted by it
    // and 2 from adjust make 8.
    QTest::newRow("with an adjustment") << "following" << 2 << Bytes{0x55, 0xAA, 0x03} << 8;
    // The length byte would be at offset 2, and only bytes 0 and 1 have come.
    QTest::newRow("not yet read") << "following" << 0 << Bytes{0x55, 0xAA} << -1;
    // 3 + 0xF0 is 243 bytes, over the max of 64 in the definition.
    QTest::newRow("longer than the largest") << "following" << 0 << Bytes{0x55, 0xAA, 0xF0} << 0;
    // A frame of 4 bytes would have its CRC in bytes 2 and 3, on top of the length byte at 2.
    QTest::newRow("too short for its checksum") << "whole" << 0 << Bytes{0x55, 0xAA, 0x04} << 0;
}

void TestFrameDefinition::lengthField()
{
    QFETCH(QString, counts);
    QFETCH(int, adjust);
    QFETCH(Bytes, start);
    QFETCH(int, length);
    // The row's counts and adjust are spliced into the inline table between two raw strings. With
    // from = 0 the checksum covers the header and the length byte too, which is why the test
    // computes it from byte 0.
    const FrameDefinition d = FrameDefinition::Parse(R"(
version = 1
[start]
header = "55 AA"
[length]
field = { offset = 2, size = 1, counts = ")" + counts.toStdString() +
                                                     "\", adjust = " + std::to_string(adjust) +
                                                     R"( }
max = 64
[checksum]
kind = "crc"
crc = "CRC-16/XMODEM"
from = 0
)");
    QCOMPARE(d.header, (Bytes{0x55, 0xAA}));
    // Three outcomes share this return value: empty while the length can't be read yet, 0 when the
    // bytes can't begin a valid frame, otherwise the frame's whole length.
    const std::optional<std::size_t> got = d.frameLength(start);
    if (length < 0)
        QVERIFY(!got);
    else
        QCOMPARE(got, std::optional<std::size_t>(std::size_t(length)));
    // Only rows that give a length have a frame to complete. It keeps its first bytes, is filled
    // up with 0x11, and the last two filler bytes are then overwritten by the CRC.
    if (length > 0) {
        Bytes frame = start;
        frame.resize(std::size_t(length), 0x11);
        d.writeChecksum(frame);
        QVERIFY(d.checksumHolds(frame));
        // The definition names no order, so this also fixes the default: high byte first, at 6,
        // then the low byte at 7.
        QCOMPARE(std::uint32_t(frame[6] << 8 | frame[7]),
                 d.checksum.compute(std::span(frame).first(6)));
    }
}

void TestFrameDefinition::fieldsReadFromAFrame()
{
    // The four fields differ in type, order and place on purpose. The one at offset -4 is counted
    // from the end: byte 8 of 12.
    const FrameDefinition d = FrameDefinition::Parse(R"(
version = 1
[length]
fixed = 12
[[field]]
name = "temperature"
offset = 0
type = "i16"
order = "little"
scale = 0.1
unit = "°C"
[[field]]
name = "counter"
offset = 2
type = "u16"
[[field]]
name = "mode"
offset = 4
type = "bits"
bits = { from = 4, count = 2 }
values = { 0 = "idle", 1 = "run", 2 = "fault" }
[[field]]
name = "level"
offset = -4
type = "f32"
add = 1.5
)");
    QCOMPARE(d.fields.size(), std::size_t(4));
    // -12.3 °C little-endian (-123 = 0xFF85), 0x0102, mode 1 in bits 4..5, 2.5f big-endian.
    const Bytes frame = {0x85, 0xFF, 0x01, 0x02, 0x1F, 0, 0, 0, 0x40, 0x20, 0x00, 0x00};
    const auto value = [&](int i) { return d.decode(d.fields[std::size_t(i)], frame); };
    QCOMPARE(value(0).raw, -123.0);
    // 0.1 has no exact binary form, so the scaled value is compared with a tolerance, while the
    // raw integer above is compared exactly.
    QVERIFY(qFuzzyCompare(value(0).value, -12.3));
    QCOMPARE(d.fields[0].unit, std::string("°C"));
    // No order is given for this field, so its bytes 01 02 read high byte first: 0x0102 is 258.
    QCOMPARE(value(1).value, 258.0);
    // Byte 4 is 0x1F; shifted right by 4 and cut to 2 bits it leaves 1, which the field's values
    // table turns into the name "run". The set bits below bit 4 must not leak in.
    QCOMPARE(value(2).raw, 1.0);
    QCOMPARE(value(2).name, std::string("run"));
    QCOMPARE(value(3).raw, 2.5);
    // The raw 2.5 plus the field's add of 1.5; with no scale given the raw value goes in
    // unchanged.
    QCOMPARE(value(3).value, 4.0);
}

namespace {
// The text must be hex pairs separated by spaces. A group that doesn't parse would become 00,
// because toUInt returns 0 on failure and no ok flag is passed.
Bytes Hex(const char *text)
{
    Bytes bytes;
    for (const QString &b : QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts))
        bytes.push_back(std::uint8_t(b.toUInt(nullptr, 16)));
    return bytes;
}
} // namespace

void TestFrameDefinition::shippedExamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Bytes>("good");
    QTest::addColumn<QString>("field"); // the first field's value as read from the good frame
    QTest::newRow("hexframe-26")
        << "hexframe-26.toml"
        << Hex("AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 98")
        << "";
    QTest::newRow("modbus-rtu-8") << "modbus-rtu-8.toml" << Hex("01 03 00 00 00 0A C5 CD") << "1";
    QTest::newRow("modbus-rtu") << "modbus-rtu.toml" << Hex("01 03 00 00 00 01 84 0A") << "1";
    QTest::newRow("sync-length-crc16")
        << "sync-length-crc16.toml" << Hex("55 AA 05 01 00 7B 1B D6") << "1 reading";
    // The last byte is the XOR of the eight between it and the header: 01 to 03 cancel out, 04 to
    // 07 cancel out, and 08 remains.
    QTest::newRow("xor-10") << "xor-10.toml" << Hex("7E 01 02 03 04 05 06 07 08 08") << "1 running";
}

void TestFrameDefinition::shippedExamples()
{
    QFETCH(QString, file);
    QFETCH(Bytes, good);
    QFETCH(QString, field);
    // The folder is a string literal macro joined to the slash at compile time, so the test
    // depends on the build to define it.
    QFile in(QStringLiteral(HEXFRAME_FRAMES "/") + file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const FrameDefinition d = FrameDefinition::Parse(in.readAll().toStdString());
    // The frame in the file's own comment is one: its length, its header, its checksum.
    QCOMPARE(d.frameLength(good), std::optional<std::size_t>(good.size()));
    // std::equal takes its length from the header alone, so the good frame must be at least that
    // long. A definition without a header passes trivially.
    QVERIFY(std::equal(d.header.begin(), d.header.end(), good.begin()));
    QVERIFY(d.checksumHolds(good));
    // Any byte changed fails its checksum (the XOR's header is not covered, so it is left).
    for (std::size_t i = d.header.size(); i < good.size(); ++i) {
        Bytes bad = good;
        // Each round damages a new copy by one bit, the checksum's own bytes included, so a
        // failure names exactly one byte.
        bad[i] ^= 0x01;
        if (d.lengthField && i == std::size_t(d.lengthField->offset))
            continue; // another length: another frame
        QVERIFY2(!d.checksumHolds(bad), qPrintable(QString("byte %1").arg(i)));
    }
    if (!field.isEmpty()) {
        const hexframe::FieldValue v = d.decode(d.fields.front(), good);
        // Builds the same form as the table's text: the number, then a space and the name if the
        // value has one, as in "1 reading".
        QCOMPARE(QString::number(v.value) +
                     (v.name.empty() ? QString() : " " + QString::fromStdString(v.name)),
                 field);
    }
    // The shipped file describes the built-in frame, so a change to one of them must be made in
    // the other too.
    if (file == QLatin1String("hexframe-26.toml")) {
        const FrameDefinition builtIn = FrameDefinition::Default();
        QCOMPARE(d.header, builtIn.header);
        QCOMPARE(d.fixedLength, builtIn.fixedLength);
        QCOMPARE(d.checksum.kind(), builtIn.checksum.kind());
    }
}

void TestFrameDefinition::filesThatDoNotRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");
    const QString length = "[length]\nfixed = 8\n";
    QTest::newRow("no version") << length << 1 << "'version = 1' is missing";
    // Version 2 is accepted in the rows about kinds, so 3 is the lowest number that counts as
    // newer.
    QTest::newRow("a newer version") << "version = 3\n" + length << 1 << "newer than";
    QTest::newRow("not TOML") << "version = 1\n[length\n" << 2 << "";
    QTest::newRow("a misspelt key") << "version = 1\n[length]\nfixd = 8\n"
                                    << 3 << "unknown key 'fixd'";
    QTest::newRow("no length") << "version = 1\n" << 1 << "[length] is missing";
    // Each key is fine alone, so the clash is reported at the table's own line, 2. A single wrong
    // value, as in the next row, is reported at its key.
    QTest::newRow("fixed and a field")
        << "version = 1\n[length]\nfixed = 8\nfield = { offset = 0 }\n"
        << 2 << "either";
    QTest::newRow("too long") << "version = 1\n[length]\nfixed = 5000\n" << 3 << "1 to 4096";
    QTest::newRow("a header of 9 bytes")
        << "version = 1\n[start]\nheader = \"01 02 03 04 05 06 07 08 09\"\n" + length << 3
        << "at most 8";
    QTest::newRow("a header not in hex")
        << "version = 1\n[start]\nheader = \"5G\"\n" + length << 3 << "hex bytes";
    QTest::newRow("a length field of 3 bytes")
        << "version = 1\n[length]\nfield = { offset = 0, size = 3 }\n"
        << 3 << "1, 2 or 4";
    QTest::newRow("an unknown CRC")
        << "version = 1\n" + length + "[checksum]\nkind = \"crc\"\ncrc = \"CRC-17/X\"\n"
        << 6 << "no CRC is named";
    QTest::newRow("a CRC of 7 bits")
        << "version = 1\n" + length + "[checksum]\nkind = \"crc\"\nwidth = 7\npoly = 9\n"
        << 6 << "8 to 32";
    QTest::newRow("a checksum kind misspelt")
        << "version = 1\n" + length + "[checksum]\nkind = \"sum\"\n"
        << 5 << "one of none";
    QTest::newRow("a frame too short for its CRC-32")
        << "version = 1\n[length]\nfixed = 3\n[checksum]\nkind = \"crc\"\ncrc = \"CRC-32\"\n"
        << 2 << "cannot hold";
    // The checksum stands in the last byte by default, so a range reaching to -1 would include the
    // checksum itself.
    QTest::newRow("a checksum among the bytes it covers")
        << "version = 1\n" + length + "[checksum]\nkind = \"sum8\"\nto = -1\n"
        << 4 << "not among them";
    QTest::newRow("two fields of one name")
        << "version = 1\n" + length +
               "[[field]]\nname = \"a\"\n[[field]]\nname = \"a\"\noffset = 1\n"
        << 7 << "two fields";
    QTest::newRow("bits on a byte field")
        << "version = 1\n" + length + "[[field]]\nname = \"a\"\nbits = { from = 1 }\n"
        << 6 << "goes with type";
    // The length byte at offset 1 ends after 2 bytes, so the lengths run from 2 + 0 - 300 = -298
    // to 2 + 255 - 300 = -43.
    QTest::newRow("a length field that gives no length a frame may have")
        << "version = 1\n[length]\nfield = { offset = 1, size = 1, adjust = -300 }\n"
        << 3 << "gives lengths of -298 to -43 bytes";
    // 1 + 0 + 200 is 201, so even the smallest length is over 64.
    QTest::newRow("a length field whose lengths are all over 'max'")
        << "version = 1\n[length]\nfield = { offset = 0, size = 1, adjust = 200 }\nmax = 64\n"
        << 3 << "no frame can have one";
    // Kinds.
    const QString kind = "[[kind]]\nname = \"a\"\nmatch = \"?? 03\"\n[kind.length]\nfixed = 8\n";
    QTest::newRow("kinds in a version 1 file")
        << "version = 1\n" + kind << 1 << "a definition with kinds says 'version = 2'";
    QTest::newRow("kinds and a length of the definition's")
        << "version = 2\n" + length + kind << 2 << "each kind has its own length";
    QTest::newRow("a kind told by nothing")
        << "version = 2\n[[kind]]\nname = \"a\"\n[kind.length]\nfixed = 8\n"
        << 2 << "a kind needs 'match'";
    QTest::newRow("a kind of no length") << "version = 2\n[[kind]]\nname = \"a\"\nmatch = \"01\"\n"
                                         << 2 << "a kind needs its length";
    QTest::newRow("two kinds of one name") << "version = 2\n" + kind + kind << 8 << "two kinds";
    // replace() changes a string in place, hence the copy of the shared text here and in the rows
    // below.
    QTest::newRow("a kind's name with a space")
        << "version = 2\n" + QString(kind).replace("\"a\"", "\"a b\"") << 3 << "letters, digits";
    QTest::newRow("a match of any bytes only")
        << "version = 2\n" + QString(kind).replace("?? 03", "?? ??") << 4 << "not `??`";
    // 0x81 has bit 0 set but the mask keeps only bit 7, so no masked byte could equal the value.
    QTest::newRow("a match's value outside its mask")
        << "version = 2\n" + QString(kind).replace("\"?? 03\"", "[{ value = 0x81, mask = 0x80 }]")
        << 4 << "the mask leaves out";
    QTest::newRow("a kind's field of the definition's name")
        << "version = 2\n[[field]]\nname = \"f\"\n" + kind + "[[kind.field]]\nname = \"f\"\n"
        << 10 << "two fields are named 'f'";
    // In a frame of 3 bytes the CRC would fill bytes 1 and 2, and byte 1 is the one that both the
    // match and the length table read.
    QTest::newRow("a length in a table too short for the CRC")
        << "version = 2\n[checksum]\nkind = \"crc\"\ncrc = \"MODBUS\"\n[[kind]]\nname = \"a\"\n"
           "match = \"?? 03\"\n[kind.length]\ntable = { offset = 1, lengths = { 3 = 3 } }\n"
        << 8 << "cannot hold";
    QTest::newRow("a kind told by bytes beyond its length")
        << "version = 2\n" + QString(kind).replace("?? 03", "?? ?? ?? 01").replace("= 8", "= 2")
        << 5 << "cannot hold";
    // From bit 6 only bits 6 and 7 are left in the byte, so the count may be 1 or 2.
    QTest::newRow("bits past the byte")
        << "version = 1\n" + length +
               "[[field]]\nname = \"a\"\ntype = \"bits\"\nbits = { from = 6, count = 3 }\n"
        << 7 << "1 to 2";
}

void TestFrameDefinition::filesThatDoNotRead()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(QString, says);
    try {
        FrameDefinition::Parse(text.toStdString());
        // Reached only when Parse returns without throwing, which means a faulty text was
        // accepted.
        QFAIL("read");
    } catch (const DefinitionError &e) {
        // The line must match exactly, while the message need only contain the row's words, so its
        // wording may change around them.
        QCOMPARE(e.line(), line);
        QVERIFY2(QString::fromStdString(e.message()).contains(says), e.what());
        QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("line %1").arg(line)));
    }
}

// No application object is created: these tests use no window and no event loop.
QTEST_APPLESS_MAIN(TestFrameDefinition)
#include "tst_framedefinition.moc"
