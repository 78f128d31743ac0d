// Test sequences as read from their text: the steps, the frames with their checksums written,
// and where a faulty file is faulty.

#include "frame/Sequence.h"

#include <QFile>
#include <QTest>

using namespace hexframe;

namespace {

// Eight-byte frames whose last two bytes are the CRC, low byte first: 01 03 00 00 00 0A has the
// CRC CDC5 and ends C5 CD. With one fixed length, a line's byte count can be judged without
// looking at its contents.
std::shared_ptr<const FrameDefinition> Modbus()
{
    return std::make_shared<const FrameDefinition>(
        FrameDefinition::Parse("version = 1\n[length]\nfixed = 8\n[checksum]\nkind = \"crc\"\n"
                               "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n"));
}

// Bytes in the notation the sequences are written in, so an expected frame can be typed as text
// and a failed QCOMPARE prints readable hex. toHex gives lower case, hence the toUpper.
QByteArray Hex(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
        .toHex(' ')
        .toUpper();
}

// The shipped Modbus RTU definition: every function code's request, reply and exception.
std::shared_ptr<const FrameDefinition> ModbusKinds()
{
    // HEXFRAME_FRAMES has to be a string literal: it is joined to the file name at compile time.
    QFile file(QStringLiteral(HEXFRAME_FRAMES "/modbus-rtu.toml"));
    // qFatal ends the whole test program. A helper that returns a value cannot use QVERIFY, which
    // returns void.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no modbus-rtu.toml");
    return std::make_shared<const FrameDefinition>(
        FrameDefinition::Parse(file.readAll().toStdString()));
}

// A Modbus reply's shape alone: the byte count at offset 2.
std::shared_ptr<const FrameDefinition> ByteCounted()
{
    // The whole length is the count, plus the 3 bytes up to and including the count, plus the
    // adjust of 2 for the CRC. A count of 05 therefore makes 3 + 5 + 2 = 10 bytes.
    return std::make_shared<const FrameDefinition>(FrameDefinition::Parse(
        "version = 1\n[length]\nfield = { offset = 2, adjust = 2 }\nmax = 256\n[checksum]\n"
        "kind = \"crc\"\ncrc = \"CRC-16/MODBUS\"\norder = \"little\"\n"));
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot with a partner ending in _data runs
// once for each row that partner adds.
class TestSequence : public QObject
{
    Q_OBJECT
private slots:
    void stepsAsRead();
    void defaultFrames();
    void expectNothing();
    void faults_data();
    void faults();
    void byKinds_data();
    void byKinds();
};

void TestSequence::stepsAsRead()
{
    // Fourteen lines, counted from 1, that the checks below refer to by number. They mix a
    // comment, a named frame, escaped quotes, a CRLF ending, a time with and without a space
    // before its unit, and a repeat inside a repeat.
    const char *text = "# a comment line\n"
                       "frame read = 01 03 00 00 00 0A ?? ??   # its CRC written\n"
                       "note \"reading \\\"all\\\" # not a comment\"\n"
                       "dtr on\r\n"
                       "repeat 3\n"
                       "  send read\n"
                       "  expect 01 03 ?? ?? ?? ?? ?? ?? within 50ms\n"
                       "  repeat 2\n"
                       "    wait 1.5 s or continue\n"
                       "  end\n"
                       "end\n"
                       "send 01 06 00 01 00 03 !12 !34\n"
                       "send listed\n"
                       "rts off or continue\n";
    // Frames known by name from outside the text. "send listed" finds its bytes here, where "send
    // read" finds them in the text's own frame line.
    const std::map<std::string, std::vector<std::uint8_t>> names{
        {"listed", {1, 2, 3, 4, 5, 6, 7, 8}}};
    const Sequence s = Sequence::Parse(text, Modbus(), names);
    using K = SequenceStep::Kind;
    const std::vector<SequenceStep> &top = s.steps();
    // The note, dtr, the outer repeat, two sends and rts. The comment and the frame line make no
    // step, and what stands inside the repeat is in its body.
    QCOMPARE(top.size(), std::size_t(6));
    QCOMPARE(top[0].kind, K::Note);
    // The escaped quotes lose their backslashes, and a # inside the quotes is text and starts no
    // comment.
    QCOMPARE(QByteArray::fromStdString(top[0].text), QByteArray("reading \"all\" # not a comment"));
    QCOMPARE(top[0].line, 3);
    QCOMPARE(top[1].kind, K::Dtr);
    QVERIFY(top[1].on);
    QCOMPARE(top[2].kind, K::Repeat);
    QCOMPARE(top[2].count, 3u);
    const std::vector<SequenceStep> &body = top[2].body;
    QCOMPARE(body.size(), std::size_t(3));
    QCOMPARE(body[0].kind, K::Send);
    QCOMPARE(QByteArray::fromStdString(body[0].name), QByteArray("read"));
    QCOMPARE(Hex(body[0].frame), QByteArray("01 03 00 00 00 0A C5 CD"));
    QCOMPARE(body[1].kind, K::Expect);
    // Times are kept in microseconds: 50 ms is 50000.
    QCOMPARE(body[1].time, std::int64_t(50000));
    QCOMPARE(body[1].pattern[2], std::int16_t(-1));
    QCOMPARE(body[1].pattern[1], std::int16_t(3));
    QCOMPARE(body[2].body.size(), std::size_t(1));
    // A fraction is kept exactly: 1.5 s is 1500000 µs.
    QCOMPARE(body[2].body[0].time, std::int64_t(1500000));
    QVERIFY(body[2].body[0].goOn);
    // Lines go on counting through nested bodies, so a step two repeats deep can still be found in
    // the text.
    QCOMPARE(body[2].body[0].line, 9);
    QCOMPARE(Hex(top[3].frame), QByteArray("01 06 00 01 00 03 12 34")); // sent as written
    // A frame given from outside goes out byte for byte, its last two bytes as listed.
    QCOMPARE(Hex(top[4].frame), QByteArray("01 02 03 04 05 06 07 08"));
    QCOMPARE(top[5].kind, K::Rts);
    QVERIFY(!top[5].on && top[5].goOn);
    // Steps as they are run, not as written: note and dtr, then three turns of a send, an expect
    // and two waits, then two sends and rts, which is 17. The repeats themselves count for
    // nothing.
    QCOMPARE(s.stepsToRun(), std::uint64_t(2 + 3 * (2 + 2) + 3));
    // A title is written anew from the step, not copied from the text: "50ms" comes out as "50
    // ms".
    QCOMPARE(QByteArray::fromStdString(body[1].title()),
             QByteArray("expect 01 03 ?? ?? ?? ?? ?? ?? within 50 ms"));
    // A send of a named frame is titled by the name, not by its bytes.
    QCOMPARE(QByteArray::fromStdString(body[0].title()), QByteArray("send read"));
}

void TestSequence::defaultFrames()
{
    // Without a definition, the default frame: 26 bytes, its sum written in byte 25.
    const Sequence s = Sequence::Parse("send AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 "
                                       "00 00 00 00 00 00 00 00 ??\n");
    // The sum runs over the bytes before it, the leading AA included: AA + 03 + E9 + 01 + 01 is
    // 198 in hex, of which the low byte, 98, is kept.
    QCOMPARE(s.steps().at(0).frame.back(), std::uint8_t(0x98));
    QCOMPARE(s.definition(), DefaultDefinition());
}

void TestSequence::expectNothing()
{
    // The last line has doubled spaces and a fraction of a second, to show that neither changes
    // what is read.
    const Sequence s = Sequence::Parse("send 00 06 00 02 00 2A ?? ??  # a broadcast\n"
                                       "expect nothing within 200ms or continue\n"
                                       "expect  nothing  within 1.5 s\n",
                                       Modbus());
    const std::vector<SequenceStep> &steps = s.steps();
    QCOMPARE(steps.size(), std::size_t(3));
    QCOMPARE(steps[1].kind, SequenceStep::Kind::ExpectNothing);
    QCOMPARE(steps[1].time, std::int64_t(200000));
    QVERIFY(steps[1].goOn);
    // There is no frame to compare with, so a step of this kind must be told by its kind and not
    // by its pattern.
    QVERIFY(steps[1].pattern.empty());
    // The title leaves out "or continue"; that is in goOn alone.
    QCOMPARE(QByteArray::fromStdString(steps[1].title()),
             QByteArray("expect nothing within 200 ms"));
    QCOMPARE(steps[2].kind, SequenceStep::Kind::ExpectNothing);
    QVERIFY(!steps[2].goOn);
    // Titles give milliseconds whatever unit was written: 1.5 s reads 1500 ms.
    QCOMPARE(QByteArray::fromStdString(steps[2].title()),
             QByteArray("expect nothing within 1500 ms"));
}

void TestSequence::faults_data()
{
    // Each row is a text with one fault and the exact message for it. Columns count from 1, and a
    // message without a column is about the line or the block as a whole.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("an unknown keyword") << QByteArray("  sned 01")
                                        << QByteArray("line 1, column 3: expected send, expect, "
                                                      "wait, repeat, end, dtr, rts, note or frame");
    // The column is that of the first byte, after "send ", since the fault is in the frame as a
    // whole and not in one byte.
    QTest::newRow("a frame too short")
        << QByteArray("send 01 03 00")
        << QByteArray("line 1, column 6: the frame has 3 bytes, a frame has 8");
    QTest::newRow("a bad hex digit")
        << QByteArray("send 01 03 00 0G 00 0A ?? ??")
        << QByteArray("line 1, column 15: expected two hex digits or ??");
    QTest::newRow("?? outside the checksum")
        << QByteArray("send 01 ?? 00 00 00 0A ?? ??")
        << QByteArray("line 1, column 9: ?? only in the checksum's place");
    // Both checksum bytes are literal or both are worked out; a mix is refused.
    QTest::newRow("one checksum byte literal")
        << QByteArray("send 01 03 00 00 00 0A !12 ??")
        << QByteArray("line 1: write each of the checksum's 2 bytes with `!`, or none");
    QTest::newRow("a name not defined")
        << QByteArray("send reed") << QByteArray("line 1, column 6: no frame is named 'reed'");
    QTest::newRow("a name defined twice")
        << QByteArray("frame a = 01 03 00 00 00 0A ?? ??\nframe a = 01 03 00 00 00 0A ?? ??")
        << QByteArray("line 2, column 7: a frame named 'a' is defined already");
    // The text is 36 characters long, so column 37 is just past its end: the 50 ms are passed over
    // and the missing word is reported where the line stops.
    QTest::newRow("expect without within")
        << QByteArray("expect 01 03 00 00 00 0A ?? ?? 50 ms")
        << QByteArray("line 1, column 37: expected 'within' and a time");
    QTest::newRow("expect with a pattern of another length")
        << QByteArray("expect 01 03 within 5 ms")
        << QByteArray("line 1, column 8: the pattern has 2 bytes, a frame has 8");
    QTest::newRow("expect with no pattern")
        << QByteArray("expect within 5 ms")
        << QByteArray("line 1, column 8: expected the pattern of the frame, or 'nothing'");
    QTest::newRow("expect nothing with a pattern")
        << QByteArray("expect nothing 01 03 00 00 00 0A ?? ?? within 5 ms")
        << QByteArray("line 1, column 16: nothing follows 'nothing' but 'within' and a time");
    QTest::newRow("expect nothing without within")
        << QByteArray("expect nothing 5 ms")
        << QByteArray("line 1, column 20: expected 'within' and a time");
    QTest::newRow("expect nothing without a time")
        << QByteArray("expect nothing within")
        << QByteArray("line 1, column 22: expected a time, as 10 ms");
    // Column 8 is past the end of the line, where the unit was looked for.
    QTest::newRow("a time without its unit")
        << QByteArray("wait 10") << QByteArray("line 1, column 8: expected a time, as 10 ms");
    // A wrong unit is reported at the number the time starts with, column 6, not at the unit
    // itself.
    QTest::newRow("a time of another unit")
        << QByteArray("wait 10 min")
        << QByteArray("line 1, column 6: a time's unit is us, ms or s");
    // 3600 s is the hour allowed, so 3601 is the first whole second refused.
    QTest::newRow("a time over an hour")
        << QByteArray("wait 3601 s") << QByteArray("line 1, column 6: a time is at most an hour");
    QTest::newRow("a repeat of none")
        << QByteArray("repeat 0\nend")
        << QByteArray("line 1, column 8: a repeat runs 1 to 1000000 times");
    // The repeat left open is named by its own line, 2, not by the end of the text where it is
    // noticed.
    QTest::newRow("a repeat with no end") << QByteArray("wait 1 ms\nrepeat 2\n  wait 1 ms\n")
                                          << QByteArray("line 2: this 'repeat' has no 'end'");
    QTest::newRow("an end with no repeat")
        << QByteArray("wait 1 ms\nend") << QByteArray("line 2: 'end' without 'repeat'");
    QTest::newRow("repeats nested too deep")
        << QByteArray("repeat 2\n").repeated(17) + QByteArray("end\n").repeated(17)
        << QByteArray("line 17: repeats nest at most 16 deep");
    QTest::newRow("dtr neither on nor off")
        << QByteArray("dtr yes") << QByteArray("line 1, column 5: expected on or off");
    QTest::newRow("a note without quotes")
        << QByteArray("note hello")
        << QByteArray("line 1, column 6: expected the note's text in quotes: note \"text\"");
    QTest::newRow("a note not closed")
        << QByteArray("note \"hello")
        << QByteArray("line 1, column 6: the note's quotes are not closed");
    // A comment counts towards a line's length: 11 characters and 4090 more make 4101, over the
    // 4096.
    QTest::newRow("a line too long") << QByteArray("wait 1 ms #") + QByteArray(4090, 'x')
                                     << QByteArray("line 1: longer than 4096 characters");
}

void TestSequence::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, error);
    try {
        // The text goes in with its size, so Parse is not left to find a terminating zero.
        Sequence::Parse({text.constData(), std::size_t(text.size())}, Modbus());
        // Reached if Parse did not throw. QFAIL records the failure and returns; it throws nothing
        // that the catch below would take.
        QFAIL("the sequence was read");
    } catch (const SequenceError &e) {
        QCOMPARE(QByteArray(e.what()), error);
    }
}

void TestSequence::byKinds_data()
{
    QTest::addColumn<bool>("kinds"); // modbus-rtu.toml, or a byte count at offset 2
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("error"); // empty: read
    QTest::addColumn<QByteArray>("frame"); // a send's bytes, their CRC written
    // Three lines of 8, 7 and 5 bytes under one definition: the length asked for depends on the
    // kind of frame, which the function code helps to choose.
    QTest::newRow("a read, its reply and an exception expected")
        << true
        << QByteArray("send 01 03 00 00 00 01 ?? ??\nexpect 01 03 02 ?? ?? ?? ?? within 1 s\n"
                      "expect 01 83 02 ?? ?? within 100 ms")
        << QByteArray() << QByteArray("01 03 00 00 00 01 84 0A");
    // Seven bytes up to the byte count 04, four of data and two of CRC make the 13 written.
    QTest::newRow("a write of two registers")
        << true << QByteArray("send 01 10 00 10 00 02 04 00 0A 01 02 ?? ??") << QByteArray()
        << QByteArray("01 10 00 10 00 02 04 00 0A 01 02 52 F0");
    // The count 05 asks for 3 + 5 + 2 = 10 bytes where 8 are written. The message points at the
    // count, column 12, and calls it byte 3, counting from 1, though the definition has it at
    // offset 2.
    QTest::newRow("a send whose length field says 10 bytes")
        << false << QByteArray("send 01 03 05 00 00 04 ?? ??")
        << QByteArray("line 1, column 12: the frame has 8 bytes, but its length field (byte 3: "
                      "05) makes it 10 bytes")
        << QByteArray();
    QTest::newRow("an exception pattern, one byte too many")
        << true << QByteArray("expect 01 83 02 ?? ?? ?? within 100 ms")
        << QByteArray("line 1, column 8: the pattern has 6 bytes, a exception has 5")
        << QByteArray();
    // The count 04 asks for 7 + 4 + 2 = 13 bytes, but with two data bytes the frame has 11.
    QTest::newRow("a write whose byte count its data do not fill")
        << true << QByteArray("send 01 10 00 10 00 02 04 00 0A ?? ??")
        << QByteArray("line 1, column 24: the frame has 11 bytes, but its length field (byte 7: "
                      "04) makes it 13 bytes")
        << QByteArray();
    QTest::newRow("a function code of no kind")
        << true << QByteArray("send 01 2B 0E 01 00 ?? ??")
        << QByteArray("line 1, column 9: the frame is of none of the definition's kinds (none "
                      "starts 01 2B)")
        << QByteArray();
    // With its bytes written out, the CRC can be worked out from the pattern. One that does not
    // agree would wait for a frame that cannot pass its checksum, so it is refused when read.
    QTest::newRow("an expected reply whose CRC never holds")
        << true << QByteArray("expect 01 03 02 00 2A 39 9C within 1 s")
        << QByteArray("line 1, column 23: the checksum is 39 9C, but the definition's checksum "
                      "of the pattern is 39 9B")
        << QByteArray();
    QTest::newRow("a pattern's length field written ??")
        << false << QByteArray("expect 01 03 ?? ?? ?? ?? ?? ?? ?? ?? within 1 s") << QByteArray()
        << QByteArray();
}

void TestSequence::byKinds()
{
    QFETCH(bool, kinds);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, error);
    QFETCH(QByteArray, frame);
    const auto definition = kinds ? ModbusKinds() : ByteCounted();
    try {
        const Sequence s =
            Sequence::Parse({text.constData(), std::size_t(text.size())}, definition);
        // A row that names an error must not get this far.
        QVERIFY2(error.isEmpty(), "the sequence was read");
        if (!frame.isEmpty())
            QCOMPARE(Hex(s.steps().at(0).frame), frame);
    } catch (const SequenceError &e) {
        // A row that expects no error has an empty one here, so an unexpected fault fails the
        // comparison and shows its message.
        QCOMPARE(QByteArray(e.what()), error);
    }
}

// No application object is made: the tests here parse and compare, and need no event loop. The
// .moc include after it is needed because the class with Q_OBJECT is declared in a .cpp file.
QTEST_APPLESS_MAIN(TestSequence)
#include "tst_sequence.moc"
