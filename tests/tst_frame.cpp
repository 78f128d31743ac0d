// The frame model: hex byte text, the key filter, the send frame and its checksum, and the
// integer text conversion. No window involved.

#include "frame/HexByteText.h"
#include "frame/IntegerText.h"
#include "frame/SendFrame.h"

#include <QTest>

using namespace hexframe;

namespace {
// Copies the text as UTF-16 code units with an explicit length, so a NUL inside it survives; the
// embedded NUL row of integerTextRejected depends on that.
std::u16string U(const QString &s)
{
    return std::u16string(reinterpret_cast<const char16_t *>(s.utf16()), std::size_t(s.size()));
}
} // namespace

// Qt Test pairs the slots by name: each slot ending in _data fills a table, and its partner runs
// once for every row. QFETCH looks a column up by name and type, so a column and the variable
// fetched from it must be changed together.
class TestFrame : public QObject
{
    Q_OBJECT
private slots:
    void isHexByteText_data();
    void isHexByteText();
    void hexToByte_data();
    void hexToByte();
    void parseHexByte_data();
    void parseHexByte();
    void byteToHex_data();
    void byteToHex();
    void hexBytes_data();
    void hexBytes();
    void filterKey_data();
    void filterKey();
    void checksum_data();
    void checksum();
    void rejectedEditsKeepTheByte_data();
    void rejectedEditsKeepTheByte();
    void integerTextAccepted_data();
    void integerTextAccepted();
    void integerTextRejected_data();
    void integerTextRejected();
};

// Pins the strict check: uppercase digits only, at least two characters, and nothing after the
// second one looked at, which is why ABC passes.
void TestFrame::isHexByteText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("AA") << "AA" << true;
    QTest::newRow("09") << "09" << true;
    QTest::newRow("F0") << "F0" << true;
    QTest::newRow("ABC: only two examined") << "ABC" << true;
    QTest::newRow("FG") << "FG" << false;
    QTest::newRow("G0") << "G0" << false;
    QTest::newRow("lowercase ab is rejected") << "ab" << false;
    QTest::newRow("mixed case aB") << "aB" << false;
    QTest::newRow("single A") << "A" << false;
    QTest::newRow("empty") << "" << false;
    // The colon is 0x3A, just after 9 (0x39), while A is 0x41. A single range test from 0 to F
    // would let this row and the next two through.
    QTest::newRow(":0 lies between 9 and A") << ":0" << false;
    QTest::newRow("?5") << "?5" << false;
    QTest::newRow("@0 just below A") << "@0" << false;
    QTest::newRow("fullwidth digits") << QString::fromUtf8("１２") << false;
}

void TestFrame::isHexByteText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(IsHexByteText(U(text)), valid);
}

// The first digit counts sixteen: 98 is 9 * 16 + 8 = 152 and E9 is 14 * 16 + 9 = 233. Text that is
// not exactly two characters long gives 0, the same result as a genuine 00.
void TestFrame::hexToByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("00") << "00" << 0;
    QTest::newRow("98") << "98" << 152;
    QTest::newRow("E9") << "E9" << 233;
    QTest::newRow("FF") << "FF" << 255;
    QTest::newRow("0A") << "0A" << 10;
    QTest::newRow("one character A gives 0") << "A" << 0;
    QTest::newRow("three characters ABC give 0") << "ABC" << 0;
    QTest::newRow("empty gives 0") << "" << 0;
}

void TestFrame::hexToByte()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(int(HexToByte(U(text))), value);
}

// Unlike IsHexByteText, this parser takes lowercase and insists on exactly two characters. Unlike
// HexToByte, it tells a rejected text from 00.
void TestFrame::parseHexByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value"); // -1: not a byte
    QTest::newRow("AA") << "AA" << 0xAA;
    QTest::newRow("lowercase 5a is 5A") << "5a" << 0x5A;
    QTest::newRow("00") << "00" << 0;
    QTest::newRow("one digit") << "7" << -1;
    QTest::newRow("three digits") << "123" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("g is no digit") << "G1" << -1;
    // The ligature is one character, U+FB00, whose full uppercase form is the two letters FF.
    // Uppercasing the text before checking its length and digits would turn it into a valid byte.
    QTest::newRow("ligature ff is not FF") << QString::fromUtf8("\xEF\xAC\x80") << -1;
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92") << -1;
}

void TestFrame::parseHexByte()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    const std::optional<std::uint8_t> parsed = ParseHexByte(U(text));
    // An empty optional becomes -1, which no byte can equal, so a rejection cannot pass for the
    // value 0.
    QCOMPARE(parsed ? int(*parsed) : -1, value);
}

void TestFrame::byteToHex_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("5 is 05") << 5 << "05";
    QTest::newRow("170 is AA") << 170 << "AA";
    QTest::newRow("0 is 00") << 0 << "00";
    QTest::newRow("255 is FF") << 255 << "FF";
    QTest::newRow("16 is 10") << 16 << "10";
}

void TestFrame::byteToHex()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    const HexPair hex = ByteToHex(std::uint8_t(value));
    // The two digits are held without a terminating NUL, so the string below is built with the
    // length 2 given.
    const QChar pair[2] = {QLatin1Char(hex.high), QLatin1Char(hex.low)};
    QCOMPARE(QString(pair, 2), text);
    // Round trip through the parser.
    QCOMPARE(int(HexToByte(U(text))), value);
}

void TestFrame::hexBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QString>("text");
    // The column holds plain ints, so the enumerators are converted here and turned back into
    // HexSpacing in the test.
    const auto none = int(HexSpacing::None), after = int(HexSpacing::After),
               before = int(HexSpacing::Before);
    // The length is given because the first byte is 0; taken as a C string, the array would come
    // out empty.
    const QByteArray edges("\x00\x0A\xFF", 3);
    QTest::newRow("nothing, space after") << QByteArray() << after << "";
    QTest::newRow("nothing, space before") << QByteArray() << before << "";
    QTest::newRow("one byte, no space") << QByteArray("\xAA") << none << "AA";
    QTest::newRow("one byte, space after") << QByteArray("\xAA") << after << "AA ";
    QTest::newRow("one byte, space before") << QByteArray("\xAA") << before << " AA";
    QTest::newRow("00 0A FF, no space") << edges << none << "000AFF";
    QTest::newRow("00 0A FF, space after") << edges << after << "00 0A FF ";
    QTest::newRow("00 0A FF, space before") << edges << before << " 00 0A FF";
}

// Checks that the length function and the writer agree. A byte takes two characters without
// spacing and three with it, so three bytes need 6 or 9, and no bytes need none in either spaced
// mode.
void TestFrame::hexBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, spacing);
    QFETCH(QString, text);
    // A view into the fetched array, not a copy; bytes has to stay alive and unmodified while it
    // is used.
    const std::span in(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                       std::size_t(bytes.size()));
    const std::size_t length = HexBytesLength(in.size(), HexSpacing(spacing));
    QCOMPARE(length, std::size_t(text.size()));
    // One character more than needed: it must be left as it was.
    std::u16string out(length + 1, u'#');
    // The writer returns the position just past its last character, so the distance from the start
    // must equal the length computed beforehand.
    const char16_t *end = WriteHexBytes(in, HexSpacing(spacing), out.data());
    QCOMPARE(end - out.data(), std::ptrdiff_t(length));
    QCOMPARE(int(out.back()), int(u'#'));
    QCOMPARE(QString::fromStdU16String(out.substr(0, length)), text);
}

// Letters a to f come out uppercased. Control characters are dropped like other non-digits:
// backspace is 8, and Ctrl with C, V or X arrives as 3, 22 or 24.
void TestFrame::filterKey_data()
{
    QTest::addColumn<int>("typed");
    QTest::addColumn<int>("passed"); // 0: discarded
    QTest::newRow("lowercase e enters as E") << int('e') << int('E');
    QTest::newRow("lowercase a enters as A") << int('a') << int('A');
    QTest::newRow("7 passes") << int('7') << int('7');
    QTest::newRow("F passes") << int('F') << int('F');
    QTest::newRow("g discarded") << int('g') << 0;
    QTest::newRow("G discarded") << int('G') << 0;
    QTest::newRow("space discarded") << int(' ') << 0;
    QTest::newRow("minus discarded") << int('-') << 0;
    QTest::newRow("x discarded") << int('x') << 0;
    QTest::newRow("backspace discarded") << 8 << 0;
    QTest::newRow("ctrl+c discarded") << 3 << 0;
    QTest::newRow("ctrl+v discarded") << 22 << 0;
    QTest::newRow("ctrl+x discarded") << 24 << 0;
    QTest::newRow("non-ASCII e-acute discarded") << 0xE9 << 0;
    // The low byte of 0xFF41 is 0x41, the letter A, so narrowing the character to eight bits
    // before the test would let it pass.
    QTest::newRow("fullwidth a discarded") << 0xFF41 << 0;
}

void TestFrame::filterKey()
{
    QFETCH(int, typed);
    QFETCH(int, passed);
    QCOMPARE(int(FilterKey(char16_t(typed))), passed);
}

// The expected values follow a byte sum modulo 256. Setting byte 5, which is 0 by default, to 10
// raises 98 to A8.
void TestFrame::checksum_data()
{
    // Each row: edits applied to the default frame, then the expected checksum.
    QTest::addColumn<QStringList>("edits"); // "index=text"
    QTest::addColumn<int>("checksum");
    QTest::addColumn<int>("editedIndex");
    QTest::addColumn<int>("editedValue");
    QTest::newRow("defaults give 98") << QStringList{} << 0x98 << 0 << 0xAA;
    QTest::newRow("Edit5 = 10 gives A8") << QStringList{"5=10"} << 0xA8 << 5 << 0x10;
    QStringList allFF;
    // Sets indexes 0 to 24 to FF. Their sum is 25 * 255 = 6375, or 0x18E7, and the low byte E7 is
    // what remains.
    for (int i = 0; i < 25; ++i)
        allFF << QStringLiteral("%1=FF").arg(i);
    QTest::newRow("FF x25 wraps to E7") << allFF << 0xE7 << 24 << 0xFF;
    // Byte 3 is E9 by default: 98 - E9 + AB is 5A in hex, modulo 256.
    QTest::newRow("lowercase ab is stored uppercased") << QStringList{"3=ab"} << 0x5A << 3 << 0xAB;
    QTest::newRow("equal value keeps the checksum") << QStringList{"0=AA"} << 0x98 << 0 << 0xAA;
    QTest::newRow("only two characters are kept") << QStringList{"1=12Z"} << 0xAA << 1 << 0x12;
}

// The edits run in order on one frame, so the checksum has to be right after a whole series of
// them.
void TestFrame::checksum()
{
    QFETCH(QStringList, edits);
    QFETCH(int, checksum);
    QFETCH(int, editedIndex);
    QFETCH(int, editedValue);
    SendFrame frame;
    frame.reset();
    for (const QString &edit : edits) {
        const auto parts = edit.split('=');
        // An accepted edit returns true even when the byte already had that value, as in the 0=AA
        // row.
        QVERIFY(frame.editByte(parts[0].toInt(), U(parts[1])));
    }
    QCOMPARE(int(frame.checksum()), checksum);
    QCOMPARE(int(frame.SendBuf[std::size_t(editedIndex)]), editedValue);
    // Recomputes the sum over the bytes before ChecksumIndex and compares it with the stored byte,
    // so a checksum left stale by an edit shows up here.
    QCOMPARE(int(frame.SendBuf[ChecksumIndex]), int(Checksum(frame.SendBuf.data(), ChecksumIndex)));
}

void TestFrame::rejectedEditsKeepTheByte_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("text");
    QTest::newRow("single 0") << 2 << "0";
    QTest::newRow("emptied") << 2 << "";
    QTest::newRow("not hex") << 2 << "G1";
    QTest::newRow("tag below range") << -1 << "11";
    QTest::newRow("tag above range") << 26 << "11";
    QTest::newRow("non-ASCII") << 2 << QString::fromUtf8("é1");
}

// The whole buffer is compared with a copy taken before the edit, so a refused edit may touch
// neither the data bytes nor the stored checksum.
void TestFrame::rejectedEditsKeepTheByte()
{
    QFETCH(int, tag);
    QFETCH(QString, text);
    SendFrame frame;
    frame.reset();
    const SendFrame::Bytes before = frame.SendBuf;
    QVERIFY(!frame.editByte(tag, U(text)));
    QVERIFY(frame.SendBuf == before);
}

void TestFrame::integerTextAccepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << "9600" << 9600;
    QTest::newRow("leading spaces") << "   100" << 100;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("minus sign") << "-1" << -1;
    QTest::newRow("dollar hex") << "$64" << 100;
    QTest::newRow("x hex") << "x64" << 100;
    QTest::newRow("X hex") << "X64" << 100;
    QTest::newRow("0x hex") << "0x64" << 100;
    QTest::newRow("0X hex") << "0X64" << 100;
    QTest::newRow("lowercase hex digits") << "$ff" << 255;
    // The sign comes before the prefix and applies to the hex value: 0x10 is 16, giving -16.
    QTest::newRow("signed hex") << "-$10" << -16;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would not be an int expression.
    QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
    // Hex text may fill all 32 bits and is read as two's complement, so values with the top bit
    // set turn negative. A 33rd bit, as in $100000000, is rejected.
    QTest::newRow("hex all ones is -1") << "$FFFFFFFF" << -1;
    QTest::newRow("leading zeros") << "000012" << 12;
    QTest::newRow("zero") << "0" << 0;
}

void TestFrame::integerTextAccepted()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(U(text)), value);
}

// Leading spaces are allowed, but not trailing ones, a tab, or a space after the sign. At least
// one digit must follow any sign and prefix, and only one of each may appear.
void TestFrame::integerTextRejected_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces only") << "   ";
    QTest::newRow("trailing space") << "100 ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("sign only") << "-";
    QTest::newRow("prefix only") << "$";
    QTest::newRow("0x only") << "0x";
    QTest::newRow("two signs") << "+-1";
    QTest::newRow("space after sign") << "- 1";
    QTest::newRow("decimal overflow") << "2147483648";
    QTest::newRow("negative overflow") << "-2147483649";
    QTest::newRow("hex overflow") << "$100000000";
    QTest::newRow("hex digit in decimal") << "12A";
    QTest::newRow("decimal point") << "1.5";
    QTest::newRow("tab before") << "\t1";
    QTest::newRow("fullwidth digit") << QString::fromUtf8("１");
    QTest::newRow("double prefix") << "$0x1";
    // NOLINTNEXTLINE(bugprone-string-literal-with-embedded-nul): a NUL, then "x64", as meant
    QTest::newRow("embedded NUL (found by fuzzing)") << QString::fromUtf16(u"\0x64 ", 5);
}

// Both entry points must refuse the same text: TryStrToInt through its result, StrToInt by
// throwing ConversionError with the text quoted in the message.
void TestFrame::integerTextRejected()
{
    QFETCH(QString, text);
    QVERIFY(!TryStrToInt(U(text)));
    try {
        StrToInt(U(text));
        // Reached only when StrToInt returned normally; it records the failure and leaves the
        // function.
        QFAIL("no exception");
    } catch (const ConversionError &e) {
        QString shown = text;
        // The message is read as a C string, which a raw NUL would cut short. It is expected to
        // show U+FFFD in that place.
        shown.replace(QChar(0), QChar(0xFFFD));
        QCOMPARE(QString::fromUtf8(e.what()), "'" + shown + "' is not a valid integer value");
    }
}

// Runs the tests without creating an application object, which is enough because nothing here
// needs an event loop or a window.
QTEST_APPLESS_MAIN(TestFrame)
#include "tst_frame.moc"
