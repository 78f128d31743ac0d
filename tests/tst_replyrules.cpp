// The rules a simulated device answers by: what a rules file gives, the answer to a request,
// and where a faulty file is faulty.

#include "frame/ReplyRules.h"
#include "frame/SendFrame.h"

#include <QFile>
#include <QTest>

using namespace hexframe;

namespace {

// `n` copies of a two-character token, one space between each.
QByteArray Repeat(const char *token, int n)
{
    // Spaces stand only between the tokens, so n two-character tokens take 3n - 1 characters: 17
    // of them make 50, 26 make 77. The column numbers expected in faults_data() count on this.
    // With n = 0 the result is empty.
    QByteArray out;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        out += token;
    }
    return out;
}

// The default frame, AA 00 03 E9 01 00 00 01 00 .. 00 98, as a rules file writes it: 77
// characters, so that the reply of "<Default> -> <reply>" starts at column 82.
const QByteArray Default = "AA 00 03 E9 01 00 00 01 " + Repeat("00", 17) + " 98";
// Bytes 8..24 of the default frame, the zeros.
const QByteArray Zeros = Repeat("00", 17);
// 26 wildcards, so the rules built on it depend on a request's length and not on its bytes. With "
// -> " and 26 copies it makes a rule of 77 + 4 + 77 = 158 characters, which bigFiles() pads out.
const QByteArray AnyFrame = Repeat("??", 26);

// QByteArray::fromHex() skips characters that are not hex digits instead of failing, so a slip in
// a literal shows only later, as a wrong length or as bytes that differ.
QByteArray Bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// The view borrows the array's bytes, so the array must outlive it; the callers pass named
// variables. The size goes along because a text may hold a NUL, as one row of faults_data() does,
// and a view made from the pointer alone would end there.
std::string_view View(const QByteArray &text)
{
    return {text.constData(), std::size_t(text.size())};
}

} // namespace

// Qt Test runs each slot that has a partner ending in _data once per row of that partner's table;
// ruleAsRead() has no table and runs once. The tables up to faults_data() use Parse() without a
// definition, which means 26-byte frames; byDefinition() hands one in.
class TestReplyRules : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void ruleAsRead();
    void bigFiles_data();
    void bigFiles();
    void faults_data();
    void faults();
    void byDefinition_data();
    void byDefinition();
};

void TestReplyRules::answers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("rules");
    QTest::addColumn<int>("index"); // of the rule that answers; -1: none does
    QTest::addColumn<int>("line");  // of that rule in the file
    QTest::addColumn<QByteArray>("reply");

    // The checksum is the low byte of the sum of the bytes before it: AA + 03 + E9 + 01 + 01 = 198
    // hex, so 98.
    const QByteArray request = Bytes("AA0003E901000001") + QByteArray(17, '\0') + Bytes("98");
    // Byte 1 is 12 instead of 00, which lifts the sum from 198 to 1AA hex and the checksum to AA.
    // A reply that copied from the default frame instead of from the request would differ here.
    const QByteArray other = Bytes("AA1203E901000001") + QByteArray(17, '\0') + Bytes("AA");
    const QByteArray &defaultReply = request;
    // 55 + 03 + E9 + 81 + 01 = 1C3 hex, hence the C3. The rule below writes 00 in that place, so
    // the rows expecting these bytes pass only if the checksum is computed for the reply.
    const QByteArray reply55 = Bytes("550003E981000001") + QByteArray(17, '\0') + Bytes("C3");
    const QByteArray rule55 = Default + " -> 55 00 03 E9 81 00 00 01 " + Zeros + " 00";

    QTest::newRow("exact pattern, literal reply, checksum recomputed")
        << rule55 << request << 1 << 0 << 1 << reply55;
    // The 34 zero digits are the 17 zero bytes, so the bytes must be told apart by pairs of digits
    // alone and the arrow without blanks around it.
    QTest::newRow("no spaces, lowercase digits")
        << ("aa0003e901000001" + QByteArray(34, '0') + "98->550003e981000001" +
            QByteArray(34, '0') + "00")
        << request << 1 << 0 << 1 << reply55;
    // replace() changes the array it is called on, so it works on a copy and leaves rule55 for the
    // rows below.
    QTest::newRow("tabs around the bytes and the arrow, no final line end")
        << QByteArray(rule55).replace(' ', '\t') << request << 1 << 0 << 1 << reply55;
    // Only bytes 0 and 4 are fixed in the pattern (1 + 3 + 1 + 21 = 26). The reply is 66 and
    // zeros, so its recomputed checksum is 66 again, not the 00 that the file has there.
    QTest::newRow("wildcards match bytes that differ from the default")
        << ("AA ?? ?? ?? 01 " + Repeat("??", 21) + " -> 66 " + Repeat("00", 25)) << other << 1 << 0
        << 1 << (Bytes("66") + QByteArray(24, '\0') + Bytes("66"));
    // The 12 at byte 1 comes from the request and the 02 at byte 4 from the rule, so the sum goes
    // from 1AA to 1AB hex and the checksum from AA to AB.
    QTest::newRow("== copies the request's byte")
        << (AnyFrame + " -> " + Repeat("==", 4) + " 02 " + Repeat("==", 20) + " 00") << other << 1
        << 0 << 1 << (Bytes("AA1203E902000001") + QByteArray(17, '\0') + Bytes("AB"));
    QTest::newRow("== at the checksum is recomputed")
        << (AnyFrame + " -> BB " + Repeat("==", 25)) << request << 1 << 0 << 1
        << (Bytes("BB0003E901000001") + QByteArray(17, '\0') + Bytes("A9"));
    QTest::newRow("?? at the checksum is recomputed")
        << (AnyFrame + " -> == 10 " + Repeat("==", 23) + " ??") << request << 1 << 0 << 1
        << (Bytes("AA1003E901000001") + QByteArray(17, '\0') + Bytes("A8"));
    // The first 75 characters of Default are its 25 bytes before the checksum, each with the space
    // after it, so what is appended takes the checksum's place.
    QTest::newRow("a wrong checksum in the file is recomputed")
        << (AnyFrame + " -> " + Default.left(75) + "FF") << request << 1 << 0 << 1 << defaultReply;
    QTest::newRow("!XX sends the checksum as it stands")
        << (AnyFrame + " -> " + Default.left(75) + "!5a") << request << 1 << 0 << 1
        << (request.left(25) + Bytes("5A"));
    QTest::newRow("!XX after copied bytes")
        << (AnyFrame + " -> " + Repeat("==", 25) + " !00") << other << 1 << 0 << 1
        << (other.left(25) + Bytes("00"));
    QTest::newRow("comments on the rule's line and on lines of their own, blank lines")
        << ("# the default frame\n\n   \t\n" + rule55 + " # answered with 55\n# -> nothing")
        << request << 1 << 0 << 4 << reply55;
    QTest::newRow("a comment right after the last byte")
        << (rule55 + "#no space before") << request << 1 << 0 << 1 << reply55;
    QTest::newRow("CRLF line ends") << ("# first\r\nBB " + Repeat("??", 25) + " -> " +
                                        Repeat("==", 26) + "\r\n\r\n" + rule55 + "\r\n")
                                    << request << 2 << 1 << 4 << reply55;
    // Both rules match, so the order in the file decides. The zeros of the first reply add up to
    // 0, which is also their checksum.
    QTest::newRow("the first matching rule answers")
        << (AnyFrame + " -> " + Repeat("00", 26) + "\n" + rule55) << request << 2 << 0 << 1
        << QByteArray(26, '\0');
    QTest::newRow("a later rule answers when the earlier ones do not match")
        << ("AA 01 " + Repeat("??", 24) + " -> " + Repeat("00", 26) + "\n" + rule55) << request << 2
        << 1 << 2 << reply55;
    // The first rule fails at byte 0 (BB against AA), the second at byte 2 (04 against 03). The
    // line and reply columns of such a row are fillers, as answers() returns before it looks at
    // them.
    QTest::newRow("no rule matches")
        << ("BB " + Repeat("??", 25) + " -> " + Repeat("==", 26) + "\n" + "?? ?? 04 " +
            Repeat("??", 23) + " -> " + Repeat("==", 26))
        << request << 2 << -1 << 0 << QByteArray();
    QTest::newRow("an empty file answers nothing")
        << QByteArray() << request << 0 << -1 << 0 << QByteArray();
    QTest::newRow("comments and blank lines only")
        << QByteArray("# nothing yet\r\n\n  # still nothing") << request << 0 << -1 << 0
        << QByteArray();
}

void TestReplyRules::answers()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, request);
    QFETCH(int, rules);
    QFETCH(int, index);
    QFETCH(int, line);
    QFETCH(QByteArray, reply);
    // A request of another length could go unanswered for that reason alone, so a slip in the
    // table is caught before the rules are tried.
    QCOMPARE(request.size(), qsizetype(FrameLength));

    const ReplyRules parsed = ReplyRules::Parse(View(text));
    QCOMPARE(int(parsed.rules().size()), rules);
    const auto answer = parsed.answer(
        {reinterpret_cast<const std::uint8_t *>(request.constData()), std::size_t(request.size())});
    // The answer is an optional pair: the reply's bytes, then the index of the rule in rules(). An
    // empty one becomes -1, so that it compares with the table's column.
    QCOMPARE(answer ? int(answer->second) : -1, index);
    // Without an answer there is no index or reply to look at; reading through the empty optional
    // would be undefined.
    if (!answer)
        return;
    QCOMPARE(parsed.rules()[answer->second].line, line);
    const QByteArray got(reinterpret_cast<const char *>(answer->first.data()),
                         qsizetype(answer->first.size()));
    // Compared as spaced hex text, so that a failure shows readable bytes.
    QCOMPARE(got.toHex(' '), reply.toHex(' '));
}

void TestReplyRules::ruleAsRead()
{
    const QByteArray text = "\n?? 01 " + Repeat("FF", 24) + "->== 02 " + Repeat("==", 23) +
                            " !7E\n" + AnyFrame + "->" + Repeat("==", 25) + " 33";
    const ReplyRules parsed = ReplyRules::Parse(View(text));
    QCOMPARE(parsed.rules().size(), std::size_t(2));

    const ReplyRule &first = parsed.rules()[0];
    QCOMPARE(first.line, 2);
    // A wildcard in the pattern and a copy in the reply are both kept as -1. That is why the
    // elements are wider than a byte: FF, checked at byte 25 below, has to stay 255 and not turn
    // into the wildcard.
    QCOMPARE(first.pattern[0], std::int16_t(-1));
    QCOMPARE(first.pattern[1], std::int16_t(1));
    QCOMPARE(first.pattern[25], std::int16_t(0xFF));
    QCOMPARE(first.reply[0], std::int16_t(-1));
    QCOMPARE(first.reply[1], std::int16_t(2));
    QCOMPARE(first.reply[24], std::int16_t(-1));
    QCOMPARE(first.reply[25], std::int16_t(0x7E));
    // Set by the `!`; it tells a checksum to send as written (7E here) from one to compute.
    QVERIFY(first.literalChecksum);

    const ReplyRule &second = parsed.rules()[1];
    QCOMPARE(second.line, 3);
    QCOMPARE(second.pattern[25], std::int16_t(-1));
    QVERIFY(!second.literalChecksum);
    QCOMPARE(second.reply[25], std::int16_t(0)); // the 33 in the file is not kept
}

void TestReplyRules::bigFiles_data()
{
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<int>("rules");
    // The longest line allowed: a rule and a comment padded out to 4096 characters.
    QTest::newRow("a line of 4096 characters") << 4096 << 1;
    QTest::newRow("10000 rules") << 0 << 10000;
}

// A lineLength of 0 leaves the rule unpadded. Otherwise the comment fills it up: 158 characters of
// rule, 2 for " #" and 3936 of x make 4096. The line end added below does not count towards the
// limit.
void TestReplyRules::bigFiles()
{
    QFETCH(int, lineLength);
    QFETCH(int, rules);
    QByteArray rule = AnyFrame + " -> " + Repeat("==", 26);
    if (lineLength)
        rule += " #" + QByteArray(lineLength - rule.size() - 2, 'x');
    QByteArray text;
    for (int i = 0; i < rules; ++i)
        text += rule + "\r\n";
    const ReplyRules parsed = ReplyRules::Parse(View(text));
    QCOMPARE(int(parsed.rules().size()), rules);
    // There is one rule on each line, so the last rule's line number equals the number of rules.
    QCOMPARE(parsed.rules().back().line, rules);
}

void TestReplyRules::faults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column"); // 0: the line as a whole
    QTest::addColumn<QByteArray>("error");

    const QByteArray copy = Repeat("==", 26);
    const QByteArray arrowCopy = " -> " + copy;
    // Pattern byte k (0-based) of a spaced line starts at column 3k + 1; reply byte k of
    // "<Default> -> <reply>" at column 82 + 3k.

    QTest::newRow("one hex digit in the pattern")
        << ("AA 0 " + Repeat("00", 24) + arrowCopy) << 1 << 4
        << QByteArray("line 1, column 4: expected two hex digits or ??");
    QTest::newRow("G is no hex digit")
        << ("AA 00 0G " + Repeat("00", 23) + arrowCopy) << 1 << 7
        << QByteArray("line 1, column 7: expected two hex digits or ??");
    // The run is read in pairs: AA at column 1, 00 at 3, 03 at 5, which leaves the E alone at 7.
    QTest::newRow("a third digit in a byte run")
        << ("AA0003E" + arrowCopy) << 1 << 7
        << QByteArray("line 1, column 7: expected two hex digits or ??");
    QTest::newRow("a single ? in the pattern")
        << ("AA ?0 " + Repeat("00", 24) + arrowCopy) << 1 << 4
        << QByteArray("line 1, column 4: expected two hex digits or ??");
    QTest::newRow("== in the pattern") << ("AA == " + Repeat("00", 24) + arrowCopy) << 1 << 4
                                       << QByteArray("line 1, column 4: `==` only in the reply");
    QTest::newRow("! in the pattern")
        << (Repeat("00", 25) + " !00" + arrowCopy) << 1 << 76
        << QByteArray("line 1, column 76: `!` only in the reply, before its checksum");
    // A wrong number of bytes has no single place on the line, so the column is 0 and the message
    // names only the line.
    QTest::newRow("a pattern of 25 bytes")
        << (Repeat("00", 25) + arrowCopy) << 1 << 0
        << QByteArray("line 1: the pattern has 25 bytes, a frame has 26");
    QTest::newRow("a pattern of 27 bytes")
        << (Repeat("00", 27) + arrowCopy) << 1 << 0
        << QByteArray("line 1: the pattern has 27 bytes, a frame has 26");
    QTest::newRow("an arrow and nothing before it")
        << ("->" + copy) << 1 << 0 << QByteArray("line 1: the pattern has 0 bytes, a frame has 26");
    // A pattern without wildcards is checked against its own checksum. Its bytes add up to 198
    // hex, so with 97 at the end it could not match a frame whose checksum holds. Column 76 is
    // byte 25: 3 * 25 + 1.
    QTest::newRow("a pattern whose checksum never holds")
        << (Default.left(75) + "97 -> " + Repeat("00", 26)) << 1 << 76
        << QByteArray("line 1, column 76: the checksum is 97, but the definition's checksum of "
                      "the pattern is 98");
    QTest::newRow("no arrow") << Default << 1 << 0 << QByteArray("line 1: expected '->'");
    // The comment is cut off before the arrow is looked for, so the line has none.
    QTest::newRow("the arrow in a comment")
        << (Default + " # -> " + copy) << 1 << 0 << QByteArray("line 1: expected '->'");
    QTest::newRow("a dash that is no arrow")
        << (Default + " - " + copy) << 1 << 79
        << QByteArray("line 1, column 79: expected two hex digits or ??");
    QTest::newRow("a reply of 25 bytes")
        << (Default + " -> " + Repeat("==", 25)) << 1 << 0
        << QByteArray("line 1: the reply has 25 bytes, a frame has 26");
    QTest::newRow("a reply of 27 bytes")
        << (Default + " -> " + Repeat("==", 27)) << 1 << 0
        << QByteArray("line 1: the reply has 27 bytes, a frame has 26");
    // The byte marked with `!` is number 26 and one more follows, so the fault is the length, not
    // the place of the `!`.
    QTest::newRow("bytes after a literal checksum")
        << (Default + " -> " + Repeat("==", 25) + " !00 00") << 1 << 0
        << QByteArray("line 1: the reply has 27 bytes, a frame has 26");
    QTest::newRow("an empty reply") << (Default + " -> ") << 1 << 0
                                    << QByteArray("line 1: the reply has 0 bytes, a frame has 26");
    QTest::newRow("one hex digit in the reply")
        << (Default + " -> == 5 " + Repeat("==", 24)) << 1 << 85
        << QByteArray("line 1, column 85: expected two hex digits or ==");
    QTest::newRow("?? in the reply before the checksum")
        << (Default + " -> == ?? " + Repeat("==", 24)) << 1 << 85
        << QByteArray("line 1, column 85: a reply copies with ==, not ??");
    QTest::newRow("! before a byte that is not the checksum")
        << (Default + " -> !00 " + Repeat("==", 25)) << 1 << 82
        << QByteArray("line 1, column 82: `!` only before the checksum's bytes");
    // The checksum's place is reply byte 25, at 82 + 75 = 157, where the `!` stands. The column
    // given is the one after it, where the digits should start.
    QTest::newRow("! and a space before the checksum")
        << (Default + " -> " + Repeat("==", 25) + " ! 00") << 1 << 158
        << QByteArray("line 1, column 158: expected two hex digits after `!`");
    QTest::newRow("! and ==") << (Default + " -> " + Repeat("==", 25) + " !==") << 1 << 158
                              << QByteArray(
                                     "line 1, column 158: expected two hex digits after `!`");
    QTest::newRow("! and one digit at the end of the line")
        << (Default + " -> " + Repeat("==", 25) + " !7") << 1 << 158
        << QByteArray("line 1, column 158: expected two hex digits after `!`");
    QTest::newRow("a second arrow") << (Default + " -> == -> " + Repeat("==", 25)) << 1 << 85
                                    << QByteArray("line 1, column 85: only one '->' on a line");
    QTest::newRow("the fault on line 3, after a comment and a blank line, CRLF")
        << ("# rules\r\n\r\n" + Default + " -> ZZ" + Repeat("==", 25) + "\r\n") << 3 << 82
        << QByteArray("line 3, column 82: expected two hex digits or ==");
    // 74 characters are Default without its checksum and the space before it. The line has both
    // too few bytes and no arrow; the arrow is what gets reported. The good rule before it does
    // not save the file.
    QTest::newRow("a good rule, then a faulty one")
        << (Default + arrowCopy + "\n" + Default.left(77 - 3)) << 2 << 0
        << QByteArray("line 2: expected '->'");
    QTest::newRow("a carriage return inside a line")
        << ("AA\r00 " + Repeat("00", 24) + arrowCopy) << 1 << 3
        << QByteArray("line 1, column 3: expected two hex digits or ??");
    // The arrays are built with explicit sizes, as a literal with the NUL inside would be cut
    // short there.
    QTest::newRow("a NUL byte") << (QByteArray("AA ", 3) + QByteArray(1, '\0') + "0") << 1 << 4
                                << QByteArray("line 1, column 4: expected two hex digits or ??");
    QTest::newRow("a byte that is not ASCII")
        << ("AA \xC3\xA9 " + Repeat("00", 24) + arrowCopy) << 1 << 4
        << QByteArray("line 1, column 4: expected two hex digits or ??");
    // The length limit holds even for a line that would otherwise be skipped as blank.
    QTest::newRow("a line of 4097 characters, even of blanks")
        << ("# a comment\n" + QByteArray(4097, ' ') + "\r\n") << 2 << 0
        << QByteArray("line 2: longer than 4096 characters");
    QByteArray rules;
    for (int i = 0; i < 10001; ++i)
        rules += AnyFrame + arrowCopy + "\n";
    QTest::newRow("10001 rules") << rules << 10001 << 0
                                 << QByteArray("line 10001: more than 10000 rules");
}

void TestReplyRules::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QByteArray, error);
    try {
        // The result is dropped: only the exception counts. If none comes, QFAIL on the next line
        // fails the row.
        ReplyRules::Parse(View(text));
        QFAIL("the file was accepted");
    } catch (const RulesError &e) {
        QCOMPARE(QByteArray(e.what()), error);
        QCOMPARE(e.line(), line);
        QCOMPARE(e.column(), column);
        // The message is the error without its place.
        QVERIFY(error.endsWith(": " + QByteArray::fromStdString(e.message())));
    }
}

// Rules for frames of other shapes: the checksum written by the definition (CRC-16/MODBUS low
// byte first; CRC-16/XMODEM high byte first), lengths the definition allows.
const char *const Modbus = R"(version = 1
[length]
fixed = 8
[checksum]
kind = "crc"
crc = "CRC-16/MODBUS"
order = "little"
)";
// The length byte counts what follows it, so a frame has 3 more bytes than it says: 05 means 8
// bytes, 06 means 9. The last two are the CRC, since it stands at -2.
const char *const SyncLength = R"(version = 1
[start]
header = "55 AA"
[length]
field = { offset = 2, size = 1, counts = "following" }
max = 64
[checksum]
kind = "crc"
crc = "CRC-16/XMODEM"
to = -3
at = -2
[[field]]
name = "temperature"
offset = 4
type = "i16"
)";

// The shipped Modbus RTU definition, every function code's request, reply and exception.
QByteArray ModbusKinds()
{
    // HEXFRAME_FRAMES has to be a string literal set by the build, because it is joined to the
    // file name at compile time.
    QFile file(QStringLiteral(HEXFRAME_FRAMES "/modbus-rtu.toml"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no modbus-rtu.toml");
    return file.readAll();
}

void TestReplyRules::byDefinition_data()
{
    QTest::addColumn<QByteArray>("definition");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply"); // empty: no rule matches
    QTest::addColumn<QByteArray>("error"); // the file is refused
    // The reply's CRC is 125B hex, sent as 5B 12.
    QTest::newRow("fixed length, CRC written low byte first")
        << QByteArray(Modbus) << QByteArray("01 03 ?? ?? ?? ?? ?? ?? -> 01 03 02 00 2A 00 ?? ??")
        << Bytes("01030000000AC5CD") << Bytes("010302002A005B12") << QByteArray();
    QTest::newRow("a literal checksum sent as written")
        << QByteArray(Modbus) << QByteArray("01 03 ?? ?? ?? ?? ?? ?? -> 01 03 02 00 2A 00 !12 !34")
        << Bytes("01030000000AC5CD") << Bytes("010302002A001234") << QByteArray();
    // The request has 3 + 5 = 8 bytes and the reply 3 + 6 = 9. The two == stand at bytes 4 and 5
    // and bring over 00 7B; the CRC is then computed over the longer reply.
    QTest::newRow("a length field: a reply of another length, bytes copied")
        << QByteArray(SyncLength)
        << QByteArray("55 AA 05 01 ?? ?? ?? ?? -> 55AA06 02 == == 07 ?? ??")
        << Bytes("55AA0501007B1BD6") << Bytes("55AA0602007B0770B3") << QByteArray();
    QTest::newRow("a length field: a frame of another length is not matched")
        << QByteArray(SyncLength) << QByteArray("55 AA 06 ?? ?? ?? ?? ?? ?? -> 55AA03 00 ?? ??")
        << Bytes("55AA0501007B1BD6") << QByteArray() << QByteArray();
    QTest::newRow("one checksum byte literal, the other not")
        << QByteArray(Modbus) << QByteArray("01 03 ?? ?? ?? ?? ?? ?? -> 01 03 02 00 2A 00 !12 34")
        << QByteArray() << QByteArray()
        << QByteArray("line 1: write each of the checksum's 2 bytes with `!`, or none");
    QTest::newRow("a pattern of the default frame's length")
        << QByteArray(Modbus) << AnyFrame + " -> " + Repeat("==", 8) << QByteArray() << QByteArray()
        << QByteArray("line 1: the pattern has 26 bytes, a frame has 8");
    // The length byte 02 agrees with the 5 bytes written, so it is the definition's range of
    // lengths that refuses this pattern.
    QTest::newRow("a pattern shorter than any frame")
        << QByteArray(SyncLength) << QByteArray("55 AA 02 00 00 -> 55 AA 03 00 00 00 00")
        << QByteArray() << QByteArray()
        << QByteArray("line 1: the pattern has 5 bytes, a frame has 6 to 64");
    QTest::newRow("a read answered by a Modbus reply of its own length, its CRC written")
        << ModbusKinds() << QByteArray("01 03 00 00 00 01 ?? ?? -> 01 03 02 00 2A ?? ??")
        << Bytes("010300000001840A") << Bytes("010302002A399B") << QByteArray();
    QTest::newRow("a Modbus exception reply")
        << ModbusKinds() << QByteArray("01 03 ?? ?? ?? ?? ?? ?? -> 01 83 02 ?? ??")
        << Bytes("01030100000185F6") << Bytes("018302C0F1") << QByteArray();
    // The request has 13 bytes and the reply 8, so the == at bytes 0 to 5 copy its start and the
    // CRC is new.
    QTest::newRow("a write of several registers, answered with its first 6 bytes")
        << ModbusKinds()
        << QByteArray("01 10 00 00 00 02 04 ?? ?? ?? ?? ?? ?? -> == == == == == == ?? ??")
        << Bytes("01100000000204000A010253FC") << Bytes("01100000000241C8") << QByteArray();
    // A byte count of 05 means 3 bytes before the data, 5 of data and 2 of CRC, 10 in all. The
    // pattern takes 23 characters and the arrow 4, so the reply starts at column 28 and its byte 2
    // at 34.
    QTest::newRow("a reply whose byte count says another length")
        << ModbusKinds() << QByteArray("01 03 ?? ?? ?? ?? ?? ?? -> 01 03 05 00 2A ?? ??")
        << QByteArray() << QByteArray()
        << QByteArray("line 1, column 34: the reply has 7 bytes, but its length field (byte 3: "
                      "05) makes it 10 bytes");
    QTest::newRow("a pattern of no kind: a rule that never fires")
        << ModbusKinds() << QByteArray("01 03 05 00 00 04 00 ?? ?? -> 01 03 02 00 2A ?? ??")
        << QByteArray() << QByteArray()
        << QByteArray("line 1, column 7: the pattern has 9 bytes, but its length field (byte 3: "
                      "05) makes it 10 bytes");
    QTest::newRow("a pattern whose length field says another length")
        << QByteArray(SyncLength) << QByteArray("55 AA 05 ?? ?? ?? -> 55 AA 03 00 ?? ??")
        << QByteArray() << QByteArray()
        << QByteArray("line 1, column 7: the pattern has 6 bytes, but its length field (byte 3: "
                      "05) makes it 8 bytes");
    // The reply's length is right (3 + 6 = 9). Its == stand at bytes 3 to 6, but the request ends
    // at byte 5, so the last one has nothing to copy; it is at column 22 + 18 = 40.
    QTest::newRow("== beyond the request's bytes")
        << QByteArray(SyncLength) << QByteArray("55 AA 03 ?? ?? ?? -> 55 AA 06 == == == == ?? ??")
        << QByteArray() << QByteArray()
        << QByteArray("line 1, column 40: `==` copies a byte of the request, which has 6");
}

void TestReplyRules::byDefinition()
{
    QFETCH(QByteArray, definition);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, error);
    // Held by a shared pointer because the rules keep it too: definition() below must return this
    // same object, not an equal copy, as shared pointers compare by address.
    const auto frames =
        std::make_shared<const FrameDefinition>(FrameDefinition::Parse(View(definition)));
    // A row with an error text expects the file to be refused, and its request and reply stay
    // empty.
    if (!error.isEmpty()) {
        try {
            ReplyRules::Parse(View(text), frames);
            QFAIL("the rules were read");
        } catch (const RulesError &e) {
            QCOMPARE(QByteArray(e.what()), error);
        }
        return;
    }
    const ReplyRules rules = ReplyRules::Parse(View(text), frames);
    QCOMPARE(rules.definition(), frames);
    const auto answer = rules.answer(
        {reinterpret_cast<const std::uint8_t *>(request.constData()), std::size_t(request.size())});
    // An empty reply in the table means that no rule may match.
    QCOMPARE(bool(answer), !reply.isEmpty());
    if (answer)
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(answer->first.data()),
                            qsizetype(answer->first.size()))
                     .toHex(' '),
                 reply.toHex(' '));
}

// No application object is made: nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestReplyRules)
#include "tst_replyrules.moc"
