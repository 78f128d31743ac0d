// Send lists as read from and written to their file: the rows and their bytes for the default
// frame and for a CRC definition, the text written back reading the same, and where a faulty
// file is faulty.

#include "frame/SendList.h"

#include <QTest>

using namespace hexframe;

namespace {

// Frames of 8 bytes, the last two a CRC with its low byte first: six bytes are given and two are
// worked out.
FrameDefinition Modbus()
{
    return FrameDefinition::Parse("version = 1\n[length]\nfixed = 8\n[checksum]\nkind = \"crc\"\n"
                                  "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n");
}

// A sync word, a length byte and a CRC-16/XMODEM, most significant byte first.
FrameDefinition Sync()
{
    // The length byte counts what follows it, the CRC included: in 55 AA 05 01 00 7B 1B D6 it is
    // 5. No order is given, so the CRC goes high byte first.
    return FrameDefinition::Parse(
        "version = 1\n[start]\nheader = \"55 AA\"\n[length]\nfield = { offset = 2, size = 1 }\n"
        "max = 64\n[checksum]\nkind = \"crc\"\ncrc = \"CRC-16/XMODEM\"\n");
}

// Spaced upper-case hex, so that a failed comparison prints readable bytes and the expected values
// can be written as they appear in a list.
QByteArray Hex(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
        .toHex(' ')
        .toUpper();
}

// The default frame: AA 00 03 E9 01 00 00 01, then zeros; `last` is its 26th byte.
std::string DefaultText(const char *last)
{
    std::string text = "AA 00 03 E9 01 00 00 01";
    // Indexes 8 to 24 are 17 zeros, which with the 8 bytes before them and `last` make 26.
    for (int i = 8; i < 25; ++i)
        text += " 00";
    return text + " " + last;
}

const char *const Head = "version = 1\nframes = \"default\"\n";

} // namespace

// Works on texts in memory: SendList::Parse takes a text and a frame definition and gives rows,
// each with its text as written and the bytes to send, or throws a SendListError with a place and
// a reason. The tests go from good lists to the round trip through write(), then to faulty texts
// and to the limits. Each test builds its own lists, so they share no state and can run in any
// order.
class TestSendList : public QObject
{
    Q_OBJECT
private slots:
    void rowsAsRead();
    void framesOfADefinition_data();
    void framesOfADefinition();
    void writtenTextReadsBack();
    void faults_data();
    void faults();
    void limits();
    void names_data();
    void names();
};

void TestSendList::rowsAsRead()
{
    const std::string text =
        std::string("# my device\nversion = 1\nframes = \"modbus-rtu-8.toml\"\n\n") +
        "[[frame]]\nname = \"read registers\"\n"
        "bytes = \"01 03 00 00 00 0A ?? ??\"\nrepeat = 500\n\n"
        "[[frame]]\nname = 'write'\nbytes = '0106000100 03!12!34'\n";
    // The definition comes from the caller; the file name under `frames` is handed back as text.
    const SendList list = SendList::Parse(text, Modbus());
    QCOMPARE(list.frames, std::string("modbus-rtu-8.toml"));
    QCOMPARE(list.framesLine, 3);
    QCOMPARE(list.rows.size(), std::size_t(2));
    QCOMPARE(list.rows[0].name, std::string("read registers"));
    QCOMPARE(list.rows[0].text, std::string("01 03 00 00 00 0A ?? ??"));
    QCOMPARE(list.rows[0].repeat, std::uint32_t(500));
    QCOMPARE(Hex(list.rows[0].frame), QByteArray("01 03 00 00 00 0A C5 CD"));
    // A row without `repeat` reads as 0. That value cannot be written in a file, where an interval
    // starts at 1, so it clearly means that the row does not repeat.
    QCOMPARE(list.rows[1].repeat, std::uint32_t(0));
    // Bytes marked with ! stay as given, even where the CRC belongs.
    QCOMPARE(Hex(list.rows[1].frame), QByteArray("01 06 00 01 00 03 12 34"));
    QCOMPARE(list.find("write"), 1);
    // Names are compared with their case; -1 means that no row has the name.
    QCOMPARE(list.find("Write"), -1);

    // Without `frames`: the default frame. No rows is a list too.
    const SendList empty = SendList::Parse("version = 1\n");
    QCOMPARE(empty.frames, std::string(SendList::DefaultFrames));
    QCOMPARE(empty.framesLine, 0);
    QVERIFY(empty.rows.empty());
}

void TestSendList::framesOfADefinition_data()
{
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QByteArray>("frame");
    // 17 zero bytes, the stretch between the eighth byte and the checksum.
    const QByteArray zeros = QByteArray(17, '\0').toHex(' ').toUpper();
    QTest::newRow("default: its sum written")
        << "default" << QString::fromStdString(DefaultText("??"))
        << "AA 00 03 E9 01 00 00 01 " + zeros + " 98";
    // A plain value in the checksum's place is no fault: the right one replaces it. Sending a
    // wrong checksum on purpose takes the ! of the next row.
    QTest::newRow("default: a wrong sum written over")
        << "default" << QString::fromStdString(DefaultText("00"))
        << "AA 00 03 E9 01 00 00 01 " + zeros + " 98";
    QTest::newRow("default: !XX sent as it stands")
        << "default" << QString::fromStdString(DefaultText("!00"))
        << "AA 00 03 E9 01 00 00 01 " + zeros + " 00";
    QTest::newRow("CRC-16/MODBUS, low byte first")
        << "modbus"
        << "01 03 00 00 00 0A ?? ??" << QByteArray("01 03 00 00 00 0A C5 CD");
    // Digits are taken in pairs, so the spaces between bytes and the case of the letters make no
    // difference.
    QTest::newRow("CRC, lower case, no spaces")
        << "modbus"
        << "0103000000 0a????" << QByteArray("01 03 00 00 00 0A C5 CD");
    QTest::newRow("CRC-16/XMODEM, of a length field's frame")
        << "sync"
        << "55 AA 05 01 00 7B ?? ??" << QByteArray("55 AA 05 01 00 7B 1B D6");
}

void TestSendList::framesOfADefinition()
{
    QFETCH(QString, definition);
    QFETCH(QString, bytes);
    QFETCH(QByteArray, frame);
    // A name other than "modbus" or "sync" gives the default definition, so a misspelt one in the
    // data would not be noticed here.
    const FrameDefinition d = definition == "modbus" ? Modbus()
                              : definition == "sync" ? Sync()
                                                     : FrameDefinition::Default();
    const std::string text =
        std::string(Head) + "[[frame]]\nname = \"a\"\nbytes = \"" + bytes.toStdString() + "\"\n";
    const SendList list = SendList::Parse(text, d);
    // at() throws on an empty list, where [] would be undefined behaviour.
    QCOMPARE(Hex(list.rows.at(0).frame), frame);
}

void TestSendList::writtenTextReadsBack()
{
    SendList list;
    // The quotes inside the path have to be escaped in the file, or the string would end early.
    list.frames = "../frames/my \"device\".toml";
    // Leaves the frame bytes empty: write() has to manage with name, text and repeat, and Parse
    // works the bytes out again.
    const auto row = [](std::string name, std::string text, std::uint32_t repeat) {
        SendRow r;
        r.name = std::move(name);
        r.text = std::move(text);
        r.repeat = repeat;
        return r;
    };
    // Each row carries something that could break the file's syntax or get lost: double quotes, a
    // backslash with a #, letters outside ASCII, single quotes with an equals sign. The second
    // text also holds a tab. The intervals cover both ends, 1 and MaxRepeat, and 0, which Parse
    // refuses as a written value, so write() has to leave the key out.
    list.rows = {row("read \"all\"", "01 03 00 00 00 0A ?? ??", 500),
                 row("back\\slash # not a comment", "01\t06 00 01 00 03 !12 !34", 0),
                 row("température ✓", "01 03 00 01 00 01 ?? ??", SendList::MaxRepeat),
                 row("'single' = 1", "0103000000 0A????", 1)};
    const std::string text = list.write();
    // Read with the Modbus definition, which the rows' 8 bytes fit; the path in `frames` plays no
    // part in that.
    const SendList back = SendList::Parse(text, Modbus());
    QCOMPARE(back.frames, list.frames);
    QCOMPARE(back.rows.size(), list.rows.size());
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        QCOMPARE(back.rows[i].name, list.rows[i].name);
        QCOMPARE(back.rows[i].text, list.rows[i].text);
        QCOMPARE(back.rows[i].repeat, list.rows[i].repeat);
    }
    // The bytes after ! survive the trip as forced ones; worked out again, the CRC would replace
    // 12 34.
    QCOMPARE(Hex(back.rows[1].frame), QByteArray("01 06 00 01 00 03 12 34"));
    // Written again, the same text: nothing drifts from one save to the next.
    QCOMPARE(back.write(), text);
    // The default frame's list says so.
    QVERIFY(SendList().write().find("frames = \"default\"\n") != std::string::npos);
}

void TestSendList::faults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("reason");
    const QByteArray head = Head;
    const QByteArray row = "[[frame]]\nname = \"a\"\n";
    const QByteArray good = "bytes = \"" + QByteArray(DefaultText("??").c_str()) + "\"\n";

    QTest::newRow("not TOML") << head + "[[frame]\n" << 3 << 9 << "expected";
    QTest::newRow("no version") << QByteArray("frames = \"default\"\n") << 1 << 0
                                << "'version = 1' is missing";
    QTest::newRow("newer version") << QByteArray("version = 2\n") << 1 << 11
                                   << "version 2 is newer than this hexframe reads (1)";
    // The column is that of the value, not of the key: "colour = " takes 9 characters, so the 3
    // stands at 10.
    QTest::newRow("unknown key") << head + "colour = 3\n"
                                 << 3 << 10 << "unknown key 'colour' in the file";
    QTest::newRow("frames not a string")
        << QByteArray("version = 1\nframes = 3\n") << 2 << 10 << "'frames' must be a string";
    QTest::newRow("frames empty") << QByteArray("version = 1\nframes = \"\"\n") << 2 << 10
                                  << "'frames' is a frame definition file's path, or \"default\"";
    QTest::newRow("rows not [[frame]]") << head + "frame = \"AA\"\n"
                                        << 3 << 9 << "rows are written [[frame]]";
    QTest::newRow("unknown key in a row")
        << head + row + "nmae = \"b\"\n" + good << 5 << 8 << "unknown key 'nmae' in a [[frame]]";
    QTest::newRow("name not a string")
        << head + "[[frame]]\nname = 5\n" + good << 4 << 8 << "'name' must be a string";
    // With no value to point at, the fault is at the row's [[frame]].
    QTest::newRow("no name") << head + "[[frame]]\n" + good << 3 << 1
                             << "a row needs a name ('name')";
    QTest::newRow("no bytes") << head + row << 3 << 1 << "a row needs its frame ('bytes')";
    // The file holds a backslash and a t, which is valid TOML; the tab exists only in the value
    // read from it, and that is what is refused.
    QTest::newRow("name with a tab") << head + "[[frame]]\nname = \"a\\tb\"\n" + good << 4 << 8
                                     << "a name has no control characters (tabs, line breaks)";
    QTest::newRow("two rows of one name")
        << head + row + good + "\n" + row + good << 8 << 8 << "two rows are named 'a'";
    QTest::newRow("repeat not a number") << head + row + good + "repeat = \"500\"\n"
                                         << 6 << 10 << "'repeat' must be a whole number of ms";
    QTest::newRow("repeat 0") << head + row + good + "repeat = 0\n"
                              << 6 << 10 << "a repeat interval is 1 to 2147483647 ms, not 0";
    // 2^31, one more than the largest interval allowed.
    QTest::newRow("repeat over 2^31-1")
        << head + row + good + "repeat = 2147483648\n"
        << 6 << 10 << "a repeat interval is 1 to 2147483647 ms, not 2147483648";
    QTest::newRow("repeat a fraction") << head + row + good + "repeat = 1.5\n"
                                       << 6 << 10 << "'repeat' must be a whole number of ms";

    // A row that does not read for the definition: at the place in its text.
    QTest::newRow("frame too short") << head + row + "bytes = \"AA 00 03\"\n"
                                     << 5 << 10 << "the frame has 3 bytes, a frame has 26";
    QTest::newRow("?? outside the checksum")
        << head + row + "bytes = \"AA ?? " + QByteArray(DefaultText("00").c_str()).mid(6) + "\"\n"
        << 5 << 13 << "?? only in the checksum's place";
    // The indent of 2 moves the start of the text to column 12, and 0G comes 3 characters later:
    // 15.
    QTest::newRow("not hex, in single quotes, indented")
        << head + row + "  bytes = 'AA 0G'\n"
        << 5 << 15 << "expected two hex digits or ??";
    // Written with an escape, the text is not the file's: the value's place.
    QTest::newRow("not hex, after an escape") << head + row + "bytes = \"\\u0041A 0G\"\n"
                                              << 5 << 9 << "expected two hex digits or ??";
    // Shows that lines are counted through the whole file and not from the row's start; it also
    // checks the singular "1 byte".
    QTest::newRow("a fault of a later row")
        << head + row + good + "\n[[frame]]\nname = \"b\"\nbytes = \"01\"\n"
        << 9 << 10 << "the frame has 1 byte, a frame has 26";
}

void TestSendList::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, reason);
    try {
        // Goes in with its size, so the text's end does not depend on a terminating zero.
        SendList::Parse(std::string_view(text.constData(), std::size_t(text.size())),
                        FrameDefinition::Default());
        QFAIL("read without an error");
    } catch (const SendListError &e) {
        QCOMPARE(e.line(), line);
        QCOMPARE(e.column(), column);
        QVERIFY2(QString::fromStdString(e.message()).contains(reason), e.what());
        // what() starts with the place, in a form without the column when that is 0.
        const QString place = column > 0
                                  ? QStringLiteral("line %1, column %2: ").arg(line).arg(column)
                                  : QStringLiteral("line %1: ").arg(line);
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(place), e.what());
    }
}

void TestSendList::limits()
{
    // 1000 rows read; the 1001st is refused where it starts.
    std::string text = Head;
    // The number in the name keeps the names distinct; equal ones would be refused as duplicates
    // long before the limit.
    for (int i = 0; i < 1001; ++i)
        text += "[[frame]]\nname = \"r" + std::to_string(i) + "\"\nbytes = \"" + DefaultText("??") +
                "\"\n";
    try {
        SendList::Parse(text);
        QFAIL("1001 rows read");
    } catch (const SendListError &e) {
        QCOMPARE(e.line(), 3 + 1000 * 3);
        QCOMPARE(e.message(), std::string("a send list has at most 1000 rows"));
    }
    // Cuts the last row off at its header; the 1000 that remain are exactly at the limit and have
    // to read.
    const std::size_t cut = text.rfind("[[frame]]");
    QCOMPARE(SendList::Parse(std::string_view(text).substr(0, cut)).rows.size(), std::size_t(1000));

    // A file over 1 MiB is refused before it is parsed.
    const std::string large = std::string(Head) + "#" + std::string(SendList::MaxFileBytes, 'x');
    try {
        SendList::Parse(large);
        QFAIL("a file over 1 MiB read");
    } catch (const SendListError &e) {
        QCOMPARE(e.line(), 1);
        QCOMPARE(e.column(), 0);
        QCOMPARE(e.message(), std::string("a send list is at most 1 MiB"));
    }

    // Repeat intervals, as the window's row dialog checks them too.
    QVERIFY(!SendList::RepeatProblem(1));
    QVERIFY(!SendList::RepeatProblem(SendList::MaxRepeat));
    QVERIFY(SendList::RepeatProblem(0));
    QVERIFY(SendList::RepeatProblem(-1));
    // Widened before adding 1, so that the sum is worked out in 64 bits and arrives as one more
    // than the maximum.
    QVERIFY(SendList::RepeatProblem(std::int64_t(SendList::MaxRepeat) + 1));
}

void TestSendList::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("problem"); // empty: a good name
    QTest::newRow("words") << QByteArray("read registers") << QString();
    // U+00E9 takes two bytes in UTF-8, so this name is 128 bytes long and still within the limit
    // of 64 characters.
    QTest::newRow("64 characters, not bytes") << QString(64, QChar(0xE9)).toUtf8() << QString();
    QTest::newRow("empty") << QByteArray() << "a row needs a name";
    QTest::newRow("65 characters") << QByteArray(65, 'a') << "a name is at most 64 characters";
    QTest::newRow("a line break") << QByteArray("a\nb")
                                  << "a name has no control characters (tabs, line breaks)";
    // DEL lies above the printable ASCII characters, so a check for codes below the space alone
    // would miss it.
    QTest::newRow("DEL") << QByteArray("a\x7F")
                         << "a name has no control characters (tabs, line breaks)";
    // C3 opens a two-byte sequence, and the name ends before the second byte.
    QTest::newRow("not UTF-8") << QByteArray("a\xC3") << "a name must be UTF-8 text";
    // C0 AF spells the slash, one byte in proper UTF-8, in two; the standard forbids such longer
    // forms.
    QTest::newRow("overlong UTF-8") << QByteArray("\xC0\xAF") << "a name must be UTF-8 text";
}

void TestSendList::names()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, problem);
    const std::optional<std::string> found =
        SendList::NameProblem(std::string_view(name.constData(), std::size_t(name.size())));
    // No problem found counts as an empty text, which is what the rows with good names expect.
    QCOMPARE(QString::fromStdString(found.value_or(std::string())), problem);
}

// Needs no application object, as nothing here uses a window or an event loop.
QTEST_APPLESS_MAIN(TestSendList)
#include "tst_sendlist.moc"
