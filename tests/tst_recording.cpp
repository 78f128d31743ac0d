// The recording: its check, its records written and read back, what a reader makes of a torn
// tail, damage and a file that is not a recording; the writer's file, its failures and a
// writer killed mid-session; the folder's pruning; the text and CSV export.

#include "record/Crc32c.h"
#include "record/Export.h"
#include "record/Recording.h"
#include "record/RecordingFolder.h"
#include "record/RecordingWriter.h"
#include "support/Records.h"
#include "support/WaitUntil.h"
#include "testsupport/PtyDevice.h"
#include "testsupport/ScopedEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hexframe;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 2026-12-16 15:42:18.123456 UTC
constexpr Micros T0 = 1'797'435'738'123'456;
// Times are counted in microseconds. A week is 604,800,000,000 of them, an offset that takes six
// bytes in a record, which is why the tests of long time fields use it.
constexpr Micros Second = 1'000'000;
constexpr Micros Week = Second * 3600 * 24 * 7;

// Takes the characters without a terminating zero, so the byte counts in the tests are those of
// the text itself.
Bytes B(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Frame(std::uint8_t seed)
{
    Bytes f(26);
    // Counts up from the seed and wraps after 0xFF. Frame(0xAA) is AA, AB and so on up to C3, so a
    // shifted or missing byte changes the comparison.
    std::iota(f.begin(), f.end(), seed);
    return f;
}

// Builds a whole recording in memory. When `offsets` is given, the position of each record's first
// byte is added to it; the first is 24, just after the header. Tests use these positions to
// damage, cut or seek to a chosen record.
Bytes Encode(Micros start, const std::vector<Record> &records, std::vector<std::size_t> *offsets)
{
    Bytes out;
    recording::EncodeHeader(out, start);
    for (const Record &r : records) {
        if (offsets)
            offsets->push_back(out.size());
        recording::EncodeRecord(out, start, r.kind, r.time, r.bytes, r.mark);
    }
    return out;
}

// The same file as recorded by a reader of `version`: its header says so (its CRC made
// right), its records stay as they are.
Bytes AsVersion(Bytes file, std::uint16_t version)
{
    // The version is two bytes, low byte first: 300 becomes 2C 01. The CRC covers the 20 bytes
    // before it, so it has to be worked out after this change, or the reader would refuse the
    // header before looking at the version.
    file[8] = std::uint8_t(version);
    file[9] = std::uint8_t(version >> 8);
    const std::uint32_t crc = Crc32c({file.data(), 20});
    for (int i = 0; i < 4; ++i)
        file[20 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
    return file;
}

QString Describe(const Record &r)
{
    return QStringLiteral("kind %1 mark %2 time %3, %4 bytes")
        .arg(int(r.kind))
        .arg(int(r.mark))
        .arg(r.time)
        .arg(r.bytes.size());
}

// Line for line: kind, mark, time and bytes, naming the first line that differs.
void CompareRecords(const std::vector<Record> &got, const std::vector<Record> &want)
{
    // The sizes are compared first so that the loop can index both lists. A failed check returns
    // from this helper alone: the test is marked as failed, but its caller goes on.
    QCOMPARE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const bool same = got[i].kind == want[i].kind && got[i].mark == want[i].mark &&
                          got[i].time == want[i].time && got[i].bytes == want[i].bytes;
        QVERIFY2(same, qPrintable(QStringLiteral("line %1: %2, expected %3")
                                      .arg(i)
                                      .arg(Describe(got[i]), Describe(want[i]))));
    }
}

// Puts the reader's problems on one line as "offset: what", for the message of a failed check.
QString Problems(const RecordingReader &reader)
{
    QStringList list;
    for (const ReadProblem &p : reader.problems())
        list << QStringLiteral("%1: %2").arg(p.offset).arg(QString::fromStdString(p.what));
    return list.join(QStringLiteral("; "));
}

Bytes ReadFile(const std::string &path)
{
    // A file that cannot be opened gives an empty result and no error, so a test that depends on
    // the file being there has to check for that itself.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string &path, const Bytes &bytes)
{
    // Replaces a file already there. The stream closes at the end of the function, so the bytes
    // can be read back once it returns.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The five 26-byte lines a damaged file is made of.
std::vector<Record> FiveLines()
{
    // Sent and received lines alternate, one millisecond apart, with first bytes 0, 16, 32, 48 and
    // 64. The largest byte is 0x59, so no payload holds a sync byte, and a reader looking for the
    // next record after damage finds a real one.
    std::vector<Record> lines;
    lines.reserve(5);
    for (int i = 0; i < 5; ++i)
        lines.push_back({i % 2 ? LineKind::Received : LineKind::Send, T0 + Micros(i) * 1000,
                         Frame(std::uint8_t(16 * i))});
    return lines;
}

// Collects what a writer's error handler is given.
struct Errors
{
    // The handler keeps a pointer to this object, so an Errors must outlive the writer it is given
    // to. The tests declare it first for that reason. The lock is there because a writer may
    // report from a thread other than the test's.
    RecordingWriter::ErrorHandler handler()
    {
        return [this](const std::system_error &e) {
            std::lock_guard lock(mutex);
            messages.emplace_back(e.what());
            codes.push_back(e.code().value());
        };
    }
    // Tests poll this while a writer runs, so it takes the same lock as the handler. They look
    // into messages and codes directly after it has shown that the error is in.
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<int> codes;
};

// The monotonic clock is shared by the processes of one machine and does not jump when the date is
// set, so the times a child process prints can be compared with those taken here.
long long MonotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// Changes the zone for the whole process; tzset makes the C library take up the new value. A test
// that sets another zone has to return to UTC for the ones after it.
void UseTimeZone(const char *tz)
{
    ::setenv("TZ", tz, 1);
    ::tzset();
}

} // namespace

// Each test builds its bytes in memory or in a temporary folder of its own, so they do not depend
// on one another's files. What they do share is the process's environment, the time zone in
// particular.
class TestRecording : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void crc32c_data();
    void crc32c();
    void crc32cGoesOn();

    void roundTrip();
    void readsAFileMadeByHand();
    void marksByVersion_data();
    void marksByVersion();
    void recordSize_data();
    void recordSize();
    void lineOverTheLimit();
    void cutInsideTheLastRecord();
    void parseRecordFromPieces();
    void damagedRecord_data();
    void damagedRecord();
    void damagedStretchesAreOneProblemEach();
    void seek_data();
    void seek();
    void offsetsAreWhereTheWriterPlacedThem();
    void notARecording_data();
    void notARecording();
    void openErrorsNameThePath();
    void whatIsNoRecordingFileIsSaid_data();
    void whatIsNoRecordingFileIsSaid();

    void sessionFileName_data();
    void sessionFileName();
    void writerWritesWhatWasAppended();
    void aLineAfterAQuietSpellReachesTheFileByItself();
    void aWriterWithNothingToSyncSleeps_data();
    void aWriterWithNothingToSyncSleeps();
    void writersOfOneMicrosecondGetTwoFiles();
    void writerFailure_data();
    void writerFailure();
    void aPipeThatNobodyReadsFailsAtOnce();
    void killedWriterKeptEarlierLines();

    void defaultFolder_data();
    void defaultFolder();
    void prune_data();
    void prune();

    void exportMatchesFixture_data();
    void exportMatchesFixture();
    void exportUsesLocalTime_data();
    void exportUsesLocalTime();
    void exportWritesMarksAsText_data();
    void exportWritesMarksAsText();
    void exportCancelAndFailureLeaveNothing();
};

void TestRecording::initTestCase()
{
    // The fixtures and expected lines below hold UTC times, while an export writes local time.
    // Without this they would match only on a machine set to UTC.
    UseTimeZone("UTC");
}

void TestRecording::crc32c_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("crc");
    // The check value of the catalogue and the iSCSI vectors (RFC 3720, B.4): they cover the
    // eight-byte steps and the bytes left after them.
    QTest::newRow("nothing") << QByteArray() << 0u;
    QTest::newRow("123456789") << QByteArray("123456789") << 0xE3069283u;
    // Zeros tell whether the CRC starts from a value other than zero: one starting at zero with no
    // final inversion would give 0 for any number of them.
    QTest::newRow("32 zeros") << QByteArray(32, '\0') << 0x8A9136AAu;
    QTest::newRow("32 x FF") << QByteArray(32, '\xFF') << 0x62A8AB43u;
    QByteArray up, down;
    for (int i = 0; i < 32; ++i) {
        up.append(char(i));
        down.append(char(31 - i));
    }
    QTest::newRow("0 to 31") << up << 0x46DD794Eu;
    QTest::newRow("31 to 0") << down << 0x113FDB5Cu;
}

void TestRecording::crc32c()
{
    QFETCH(QByteArray, bytes);
    QFETCH(uint, crc);
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    QCOMPARE(Crc32c({p, std::size_t(bytes.size())}), std::uint32_t(crc));
}

void TestRecording::crc32cGoesOn()
{
    // Split anywhere, at any alignment, the CRC of the parts is the CRC of the whole.
    Bytes data(100);
    std::iota(data.begin(), data.end(), std::uint8_t(3));
    const std::span<const std::uint8_t> all(data);
    // Starts 0 to 8 cover all eight positions within an eight-byte word and the first one again,
    // so the code for unaligned bytes at the front is run at each length.
    for (std::size_t from = 0; from < 9; ++from) {
        const auto tail = all.subspan(from);
        const std::uint32_t whole = Crc32c(tail);
        // The second argument is the CRC so far. Cuts at 0 and at the full length make one part
        // empty, which must leave the value as it was.
        for (std::size_t cut = 0; cut <= tail.size(); ++cut)
            QCOMPARE(Crc32c(tail.subspan(cut), Crc32c(tail.first(cut))), whole);
    }
}

void TestRecording::roundTrip()
{
    Bytes chunk(2048);
    std::iota(chunk.begin(), chunk.end(), std::uint8_t(0x40));
    Bytes limit(recording::MaxLineBytes, 0xA1); // all sync bytes: must not confuse the reader
    // The lines hold the awkward cases together: equal times, times that go backwards, the two
    // extremes of the time type, empty lines of each kind, marks with and without text, and a line
    // of exactly the largest size allowed.
    const std::vector<Record> lines = {
        {LineKind::Text, T0, B("Open COM1 (/dev/ttyUSB0) at 9600 baud"), SessionMark::Opened},
        {LineKind::Send, T0, Frame(0xAA)},
        {LineKind::Received, T0 + 1, {}},
        {LineKind::Text, T0 + 35'000, B("<Message> \xE5\xB8\xA7\xE9\x94\x99\xE8\xAF\xAF")},
        {LineKind::Received, T0 + Week, chunk},
        {LineKind::Text, T0 - 1, {}},
        {LineKind::Send, T0 - 3600 * Second, {0x00}},
        {LineKind::Received, INT64_MAX, {1, 2, 3}},
        {LineKind::Text, INT64_MIN, B("x")},
        {LineKind::Received, T0 + 2, limit},
        {LineKind::Send, T0 + 3, Frame(0)},
        {LineKind::Text, T0 + 4, B("Close COM1"), SessionMark::Closed},
        {LineKind::Text, T0 + 5, {}, SessionMark::Opened},
    };
    // Times are stored relative to the start. With a start at one extreme and a line at the other,
    // the difference does not fit a signed 64-bit number, yet the time must come back exactly.
    for (const Micros start : {T0, Micros(0), INT64_MIN, INT64_MAX}) {
        RecordingReader reader =
            RecordingReader::fromBytes(Encode(start, lines, nullptr), "round trip");
        QCOMPARE(reader.header().version, recording::Version);
        QCOMPARE(reader.header().start, start);
        CompareRecords(ReadAll(reader), lines);
        QVERIFY2(reader.problems().empty(), qPrintable(Problems(reader)));
        QVERIFY(!reader.tornTail());
        // Ending at the file's size shows that the reader went through the whole file and did not
        // stop early without saying so.
        QCOMPARE(reader.position(), reader.size());
    }
}

void TestRecording::readsAFileMadeByHand()
{
    // Written byte by byte from docs/recording.md by another program, so that the encoder
    // and the reader cannot agree on a layout of their own.
    RecordingReader reader(HEXFRAME_TEST_DATA "/fixed.hxrec");
    QCOMPARE(reader.header().version, std::uint16_t(1));
    QCOMPARE(reader.header().start, T0);
    // The third line is a microsecond before the file's start and the fourth a week after it, so a
    // negative offset and a six-byte one are both held to the written layout.
    CompareRecords(ReadAll(reader),
                   {{LineKind::Send, T0, Frame(0xAA)},
                    {LineKind::Received, T0 + 35'000, {0xAA, 0x00, 0x03}},
                    {LineKind::Text, T0 - 1, B("<Message> \xE5\xB8\xA7\xE9\x94\x99\xE8\xAF\xAF")},
                    {LineKind::Received, T0 + Week, Frame(0xAA)}});
    QVERIFY(reader.problems().empty() && !reader.tornTail());
    // Versions 2 and 3 added kinds of record only: their header is version 1's but for the
    // number.
    Bytes encoded;
    recording::EncodeHeader(encoded, T0);
    recording::EncodeRecord(encoded, T0, LineKind::Send, T0, Frame(0xAA));
    // The fixture says version 1, so its header is rewritten to the current number before its
    // bytes are compared with the encoder's.
    const Bytes file = AsVersion(ReadFile(HEXFRAME_TEST_DATA "/fixed.hxrec"), recording::Version);
    // The number is spelled out on purpose: a change of recording::Version fails here and brings
    // this test, with its claim about the header, to the attention of whoever makes it.
    QCOMPARE(encoded[8], std::uint8_t(3));
    // Compares as many bytes as were encoded, the header and the first record. The fixture is
    // longer, and its other records have already been checked through the reader.
    QVERIFY(std::equal(encoded.begin(), encoded.end(), file.begin()));
}

void TestRecording::marksByVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("mark");
    // Opened and closed marks are known from version 2 on, definitions from version 3. Each has a
    // row at its first version and one at the version before, where the same bytes count as
    // damage.
    QTest::newRow("version 2, opened") << 2 << int(SessionMark::Opened);
    QTest::newRow("version 2, closed") << 2 << int(SessionMark::Closed);
    QTest::newRow("version 1, opened is damage") << 1 << int(SessionMark::Opened);
    QTest::newRow("version 1, closed is damage") << 1 << int(SessionMark::Closed);
    QTest::newRow("version 3, definition") << 3 << int(SessionMark::Definition);
    QTest::newRow("version 2, definition is damage") << 2 << int(SessionMark::Definition);
}

void TestRecording::marksByVersion()
{
    // A mark between the second and third of five lines, its record whole and its CRC right.
    QFETCH(int, version);
    QFETCH(int, mark);
    std::vector<Record> lines = FiveLines();
    const auto kind = SessionMark(mark);
    const Bytes text = B(kind == SessionMark::Opened   ? "Open COM1"
                         : kind == SessionMark::Closed ? "Close COM1"
                                                       : "version = 1\n[length]\nfixed = 8\n");
    // Goes in as record 2, with a time of 1500 µs between its neighbours' 1000 and 2000. Ordinary
    // records on both sides show that reading picks up again after it.
    lines.insert(lines.begin() + 2, {LineKind::Text, T0 + 1500, text, kind});
    std::vector<std::size_t> offsets;
    RecordingReader reader = RecordingReader::fromBytes(
        AsVersion(Encode(T0, lines, &offsets), std::uint16_t(version)), "marks");
    QCOMPARE(reader.header().version, std::uint16_t(version));
    // An older version must not accept a newer kind of record, even one that is whole and has a
    // right CRC: the header's version decides what the kinds may be.
    const bool damage = version < (kind == SessionMark::Definition ? 3 : 2);
    if (damage)
        lines.erase(lines.begin() + 2);
    CompareRecords(ReadAll(reader), lines);
    if (damage) {
        QCOMPARE(reader.problems().size(), std::size_t(1));
        QCOMPARE(reader.problems()[0].offset, std::uint64_t(offsets[2]));
        // A mark has a kind number of its own in the file, 2 plus the mark's value, and this is
        // the number the reader names when the version does not know it.
        QCOMPARE(reader.problems()[0].what, "unknown line kind " + std::to_string(2 + mark));
    } else {
        QVERIFY2(reader.problems().empty(), qPrintable(Problems(reader)));
    }
}

void TestRecording::recordSize_data()
{
    QTest::addColumn<qlonglong>("offset");
    QTest::addColumn<int>("most");
    // kind 1 + time + length 1 + 26 + CRC 4
    QTest::newRow("at the start") << 0ll << 33;
    // The parts other than the time take 1 + 1 + 26 + 4 = 32 bytes, so 34 leaves two for the time.
    // A negative offset must therefore cost about as much as a positive one of its size, not the
    // ten bytes of a huge unsigned number.
    QTest::newRow("a millisecond before the start") << -1000ll << 34;
    QTest::newRow("an hour in") << qlonglong(3600 * Second) << 37;
    // 38 less the fixed 32 leaves six bytes for the time, the most that a line within a week of
    // the start may need.
    QTest::newRow("a week in") << qlonglong(Week) << 38;
}

void TestRecording::recordSize()
{
    QFETCH(qlonglong, offset);
    QFETCH(int, most);
    Bytes out;
    recording::EncodeRecord(out, T0, LineKind::Received, T0 + offset, Frame(1));
    // An upper bound, so a more compact encoding would pass. The test guards against records
    // growing.
    QVERIFY2(out.size() <= std::size_t(most), qPrintable(QString::number(out.size())));
}

void TestRecording::lineOverTheLimit()
{
    // One byte over. A line of exactly MaxLineBytes is accepted, as roundTrip shows.
    const Bytes tooLong(recording::MaxLineBytes + 1);
    Bytes out;
    QVERIFY_THROWS_EXCEPTION(std::length_error,
                             recording::EncodeRecord(out, T0, LineKind::Received, T0, tooLong));
    // The length is refused before anything is added. Records are appended to a buffer that may
    // hold others, so half a record left there would damage what follows.
    QVERIFY(out.empty());
}

void TestRecording::cutInsideTheLastRecord()
{
    // The last record has a six-byte time and a two-byte length, and crosses the reader's
    // 4 KiB block in memory, so cuts land in every field and on both sides of a block.
    Bytes chunk(2048, 0x55);
    std::vector<Record> lines = {
        {LineKind::Send, T0, Frame(1)},
        {LineKind::Received, T0 + 10, chunk},
        {LineKind::Text, T0 + 20, Bytes(1900, 'x')},
    };
    Bytes tail(300);
    std::iota(tail.begin(), tail.end(), std::uint8_t(0));
    // The six-byte time comes from the week's offset, and the two-byte length from 300 being more
    // than the 127 that one byte can hold.
    lines.push_back({LineKind::Received, T0 + Week, tail});
    std::vector<std::size_t> offsets;
    const Bytes file = Encode(T0, lines, &offsets);
    const std::size_t last = offsets.back();
    // Guards the layout the test relies on. Records of 33, 2056 and 1908 bytes after the 24-byte
    // header put the last one at 4021, and its 313 bytes end at 4334, so the block boundary at
    // 4096 falls inside it.
    QVERIFY(last < 4096 && file.size() > 4096);
    const std::vector<Record> earlier(lines.begin(), lines.end() - 1);

    // Tries each length from none of the last record to all of it, 314 files. The earlier three
    // records must be read from every one of them.
    for (std::size_t cut = last; cut <= file.size(); ++cut) {
        const QByteArray where = QByteArray::number(qulonglong(cut - last));
        RecordingReader reader = RecordingReader::fromBytes(
            Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut)), "cut");
        const std::vector<Record> got = ReadAll(reader);
        CompareRecords(got, cut == file.size() ? lines : earlier);
        QVERIFY2(reader.problems().empty(), where + ": " + qPrintable(Problems(reader)));
        // A cut exactly between two records looks like a file that ended normally, so it is not
        // torn. Any cut inside the record is, and that is told apart from damage: the list of
        // problems stays empty.
        QVERIFY2(reader.tornTail() == (cut != last && cut != file.size()), where);
    }
}

void TestRecording::parseRecordFromPieces()
{
    // What a caller reading a file in pieces is told: a record with a six-byte time and a
    // two-byte length, followed by another, given from nothing up to both.
    Bytes tail(300);
    std::iota(tail.begin(), tail.end(), std::uint8_t(0));
    Bytes file;
    recording::EncodeRecord(file, T0, LineKind::Received, T0 + Week, tail);
    const std::size_t whole = file.size();
    // What comes before the line's bytes: 313 - 300 - 4 = 9, for the kind, six bytes of time and
    // two of length.
    const std::size_t head = whole - tail.size() - 4;
    QCOMPARE(head, std::size_t(1 + 6 + 2));
    recording::EncodeRecord(file, T0, LineKind::Send, T0, Frame(0));
    const std::span<const std::uint8_t> all(file);

    recording::RecordView view;
    // Starts at a value no case expects, so that a call which left it unset would be caught.
    std::size_t length = 99;
    std::string why;
    for (std::size_t cut = 0; cut < whole; ++cut) {
        QCOMPARE(
            recording::ParseRecord(all.first(cut), T0, recording::Version, true, view, length, why),
            recording::Parsed::Torn);
        // With fewer than 9 bytes the length field is not complete and 0 says that the size is
        // unknown. From the ninth on, the caller is told all 313, and so how much it has to have
        // before it asks again.
        QCOMPARE(length, cut < head ? std::size_t(0) : whole);
    }
    QCOMPARE(recording::ParseRecord(all, T0, recording::Version, true, view, length, why),
             recording::Parsed::Ok);
    // Another record follows in the span, but the length covers the first one alone. A caller
    // advances by it to reach the next.
    QCOMPARE(length, whole);
    QCOMPARE(view.kind, LineKind::Received);
    QCOMPARE(view.mark, SessionMark::None);
    QCOMPARE(view.time, T0 + Week);
    // The view points into the caller's buffer, so it holds only as long as that buffer is neither
    // changed in size nor freed.
    QCOMPARE(view.bytes.data(), file.data() + head); // not a copy
    QVERIFY(std::ranges::equal(view.bytes, tail));

    // The CRC is checked only when asked for.
    file[whole - 1] ^= 0x10;
    // The span still refers to the same bytes, because the flip above changed one in place. The
    // damaged record gives length 0, so a caller cannot step over it as if it were whole.
    QCOMPARE(recording::ParseRecord(all, T0, recording::Version, true, view, length, why),
             recording::Parsed::Bad);
    QCOMPARE(length, std::size_t(0));
    QVERIFY2(why.find("check fails") != std::string::npos, why.c_str());
    // The same damaged bytes pass without the check, and the length is given again. A caller that
    // leaves the check out has to know from elsewhere that the record is whole.
    QCOMPARE(recording::ParseRecord(all, T0, recording::Version, false, view, length, why),
             recording::Parsed::Ok);
    QCOMPARE(length, whole);
}

// The part of a record that a row of damagedRecord changes, in the order the parts are stored. The
// rows carry it as an int, and the test turns it back.
enum class Field
{
    Kind,
    Time,
    Length,
    Bytes,
    Crc,
    Insert, // the bytes given go in before the record
};

void TestRecording::damagedRecord_data()
{
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("mask");
    QTest::addColumn<QByteArray>("insert");
    QTest::addColumn<QString>("reason");
    const int kind = int(Field::Kind), time = int(Field::Time), length = int(Field::Length),
              bytes = int(Field::Bytes), crc = int(Field::Crc), insert = int(Field::Insert);
    const QString check = QStringLiteral("check fails");
    // The mask is XORed into one byte of the chosen field. The rows differ in what the reader
    // notices first, a failing check, a bad field or no record at all, and the reason column holds
    // a piece of that message.
    QTest::newRow("flipped bit in the bytes") << 2 << bytes << 0x04 << QByteArray() << check;
    QTest::newRow("flipped bit in the CRC") << 2 << crc << 0x80 << QByteArray() << check;
    // The changed time is still a well-formed one, so nothing but the CRC can tell that it is
    // wrong.
    QTest::newRow("flipped bit in the time") << 2 << time << 0x01 << QByteArray() << check;
    // 26 is 0x1A, and the mask makes it 27. The CRC is then taken from one byte too far along and
    // does not match. The mask 0x10 in the next row makes it 10 in the same way.
    QTest::newRow("length one too long") << 2 << length << 0x01 << QByteArray() << check;
    QTest::newRow("length shortened") << 2 << length << 0x10 << QByteArray() << check;
    // 0x1A with 0x65 becomes 127, more than the 64 bytes left after the length field. A record
    // that runs past the end could be a torn tail, but a good record follows, so it must be
    // reported as damage.
    QTest::newRow("length runs past the end, records follow")
        << 3 << length << 0x65 << QByteArray() << "runs past";
    QTest::newRow("sync byte overwritten")
        << 2 << kind << 0xA0 << QByteArray() << "no record starts here";
    // Record 2 is a sent line with kind number 0, so the mask turns it into 7. The sync part of
    // the byte stays, and the reader gets as far as naming the kind.
    QTest::newRow("unknown kind") << 2 << kind << 0x07 << QByteArray() << "unknown line kind 7";
    QTest::newRow("first record damaged") << 0 << bytes << 0x01 << QByteArray() << check;
    // The last record is damaged but has its full length, so it is a problem and not a torn tail.
    QTest::newRow("last record damaged") << 4 << bytes << 0x01 << QByteArray() << check;
    // The junk begins with a sync byte, so it is first taken for a record and refused by its
    // check. The search must then go on inside it, or the good record right behind would be lost.
    QTest::newRow("junk between records")
        << 2 << insert << 0 << QByteArray("\xA1\x05\x03junk") << check;
    // The size is given because the literal holds a zero byte, where QByteArray would otherwise
    // stop. The row with the four-byte length needs it too.
    QTest::newRow("a length over the limit")
        << 1 << insert << 0 << QByteArray("\xA0\x00\x81\x80\x40", 5) << "over the limit";
    // Eleven bytes that each say another follows. Ten groups of seven bits already cover 64, so
    // the reader must give up on the field and not read on for its end.
    QTest::newRow("a time that never ends")
        << 1 << insert << 0 << QByteArray("\xA0") + QByteArray(11, '\xFF') << "time is damaged";
    QTest::newRow("a length of four bytes")
        << 1 << insert << 0 << QByteArray("\xA0\x00\x80\x80\x80\x00", 6) << "length is damaged";
}

void TestRecording::damagedRecord()
{
    QFETCH(int, record);
    QFETCH(int, field);
    QFETCH(int, mask);
    QFETCH(QByteArray, insert);
    QFETCH(QString, reason);
    const std::vector<Record> lines = FiveLines();
    std::vector<std::size_t> offsets;
    Bytes file = Encode(T0, lines, &offsets);
    const std::size_t at = offsets[std::size_t(record)];
    const std::size_t end =
        record + 1 < int(offsets.size()) ? offsets[std::size_t(record) + 1] : file.size();
    // The record's size less its fixed parts gives the size of the time. Record 2 is 34 bytes
    // long, which leaves two, so its length field is at `at` + 3.
    const std::size_t timeBytes = end - at - (1 + 1 + 26 + 4);
    std::vector<Record> expected = lines;
    switch (Field(field)) {
    case Field::Kind: file[at] ^= std::uint8_t(mask); break;
    case Field::Time: file[at + 1] ^= std::uint8_t(mask); break;
    case Field::Length: file[at + 1 + timeBytes] ^= std::uint8_t(mask); break;
    case Field::Bytes: file[at + 1 + timeBytes + 1 + 10] ^= std::uint8_t(mask); break;
    case Field::Crc: file[end - 1] ^= std::uint8_t(mask); break;
    case Field::Insert:
        // The inserted bytes push the record along, so the problem is still expected at `at`,
        // where they begin.
        file.insert(file.begin() + std::ptrdiff_t(at), insert.begin(), insert.end());
    }
    // Inserted junk costs no line, while damage to a record costs just that one.
    if (Field(field) != Field::Insert)
        expected.erase(expected.begin() + record);

    RecordingReader reader = RecordingReader::fromBytes(file, "damaged");
    CompareRecords(ReadAll(reader), expected);
    // One damaged place gives one problem, however many false starts the reader tried before it
    // found the next record.
    QCOMPARE(reader.problems().size(), std::size_t(1));
    QCOMPARE(reader.problems()[0].offset, std::uint64_t(at));
    QVERIFY2(QString::fromStdString(reader.problems()[0].what).contains(reason),
             qPrintable(Problems(reader)));
    // Holds for the row with the overlong length and for the damaged last record too: damage must
    // not pass for a session that was cut off.
    QVERIFY(!reader.tornTail());
}

void TestRecording::damagedStretchesAreOneProblemEach()
{
    // Records 1-3 overwritten with noise rich in sync bytes, and record 6 with one bit: two
    // stretches, two problems, and every record outside them read.
    std::vector<Record> lines = FiveLines();
    const std::vector<Record> more = FiveLines();
    // Ten records in all: the five twice over, so their times step back at record 5.
    lines.insert(lines.end(), more.begin(), more.end());
    std::vector<std::size_t> offsets;
    Bytes file = Encode(T0, lines, &offsets);
    std::mt19937 random(11);
    // About three bytes in four are sync bytes, so the reader meets many places where a record
    // might start. They must neither be read as lines nor reported one by one. The noise stops
    // right before record 4.
    for (std::size_t i = offsets[1]; i < offsets[4]; ++i)
        file[i] = std::uint8_t(random() % 4 ? 0xA0 + random() % 3 : random());
    // Byte 12 is among record 6's payload: the kind, two bytes of time and the length take the
    // first four.
    file[offsets[6] + 12] ^= 0x20;

    RecordingReader reader = RecordingReader::fromBytes(file, "damaged");
    std::vector<Record> expected = lines;
    // The later record is erased first, since taking out 1 to 3 would move it to another index.
    expected.erase(expected.begin() + 6);
    expected.erase(expected.begin() + 1, expected.begin() + 4);
    CompareRecords(ReadAll(reader), expected);
    QCOMPARE(reader.problems().size(), std::size_t(2));
    QCOMPARE(reader.problems()[0].offset, std::uint64_t(offsets[1]));
    QCOMPARE(reader.problems()[1].offset, std::uint64_t(offsets[6]));
}

void TestRecording::seek_data()
{
    // Where to seek, as a record of the fixture and bytes from its start (record 6 is the end
    // of the file), and the first record read from there (-1: none).
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("problems");
    QTest::addColumn<bool>("torn");
    // The first record starts at 24, so this seeks to 0. Reading from there passes the damaged
    // record 1, the one row that expects a problem; the other seeks land beyond its start.
    QTest::newRow("the header") << 0 << -24 << 0 << 1 << true;
    QTest::newRow("a record's start") << 3 << 0 << 3 << 0 << true;
    // The payload holds sync bytes, but the reader must go on to record 3 without taking one for a
    // record and without reporting the skipped rest as damage.
    QTest::newRow("a record's second byte") << 2 << 1 << 3 << 0 << true;
    QTest::newRow("a record's last byte") << 3 << -1 << 3 << 0 << true;
    QTest::newRow("inside the damaged record") << 1 << 7 << 2 << 0 << true;
    // From inside the torn record there is no start left to find, so the reader ends without a
    // line and does not call the tail torn.
    QTest::newRow("inside the torn record") << 5 << 3 << -1 << 0 << false;
    QTest::newRow("the end") << 6 << 0 << -1 << 0 << false;
    // A position beyond the file is allowed. The reader then stands at the end, which the
    // comparison of position() with size() confirms.
    QTest::newRow("past the end") << 6 << 1000 << -1 << 0 << false;
}

void TestRecording::seek()
{
    // Six lines of 1000 bytes, every byte value in each (sync bytes among them), over two of
    // the reader's blocks; record 1 damaged and the file cut inside record 5.
    QFETCH(int, record);
    QFETCH(int, delta);
    QFETCH(int, first);
    QFETCH(int, problems);
    QFETCH(bool, torn);
    std::vector<Record> lines;
    for (int i = 0; i < 6; ++i) {
        Bytes bytes(1000);
        std::iota(bytes.begin(), bytes.end(), std::uint8_t(i));
        lines.push_back({LineKind::Received, T0 + i, bytes});
    }
    std::vector<std::size_t> offsets;
    Bytes file = Encode(T0, lines, &offsets);
    file[offsets[1] + 500] ^= 0x01;
    // A record here is 1 + 1 + 2 + 1000 + 4 = 1008 bytes, so record 5 starts at 24 + 5 × 1008 =
    // 5064. The cut at 5664 leaves 600 bytes of it.
    file.resize(offsets[5] + 600);
    // Lets a row name the end of the file as record 6.
    offsets.push_back(file.size());
    std::vector<std::size_t> expected;
    // The lines from `first` to record 4, without the damaged one: 0 gives 0, 2, 3 and 4. Record 5
    // is torn and is not expected, and -1 gives an empty list.
    for (int i = std::max(first, 0); first >= 0 && i < 5; ++i)
        if (i != 1)
            expected.push_back(std::size_t(i));

    // Seeking forward from the start, and back from the end.
    for (const bool readFirst : {false, true}) {
        RecordingReader reader = RecordingReader::fromBytes(file, "seek");
        // A reader that has gone through the file already holds a problem and a torn tail. The
        // counts below are the same for both passes, so seek() must forget what was found before
        // it.
        if (readFirst) {
            ReadAll(reader);
            QVERIFY(!reader.problems().empty() && reader.tornTail());
        }
        // Added up as signed numbers because the delta may be negative, then turned into the
        // unsigned position.
        reader.seek(std::uint64_t(std::int64_t(offsets[std::size_t(record)]) + delta));
        Record r;
        for (const std::size_t i : expected) {
            QVERIFY(reader.next(r));
            QCOMPARE(reader.recordOffset(), std::uint64_t(offsets[i]));
            QCOMPARE(r.bytes, lines[i].bytes);
        }
        QVERIFY(!reader.next(r));
        QCOMPARE(int(reader.problems().size()), problems);
        QCOMPARE(reader.tornTail(), torn);
        QCOMPARE(reader.position(), reader.size());
    }
}

void TestRecording::offsetsAreWhereTheWriterPlacedThem()
{
    // Lines, marks (which the writer places without saying) and a line too long to record:
    // every record read back starts where the one before ends, and a line's where the writer
    // said it would be. Seeking to a line's offset reads that line.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.hxrec")).toStdString();
    Errors errors;
    // The `errors` above is declared first and so outlives the writer that reports to it.
    RecordingWriter writer(RecordingWriter::AtPath{path}, T0, errors.handler());
    std::vector<RecordingWriter::Placed> placed;
    writer.appendMark(SessionMark::Opened, T0, B("Open COM1 (/dev/ttyUSB0) at 9600 baud"));
    // A default Placed stands for a mark. It is not recorded(), so the loop below checks that the
    // mark follows on without comparing positions the writer did not give.
    placed.emplace_back();
    for (int i = 0; i < 3; ++i)
        placed.push_back(writer.append(LineKind::Send, T0 + i, Frame(std::uint8_t(i))));
    // The refused line gets no entry in `placed`. Had it taken any space in the file, the next
    // record would not start where the one before ended.
    QVERIFY(!writer.append(LineKind::Received, T0, Bytes(recording::MaxLineBytes + 1)).recorded());
    placed.push_back(writer.append(LineKind::Received, T0 + Week, Bytes(300, 0xA2)));
    writer.appendMark(SessionMark::Closed, T0 + Week, B("Close COM1"));
    placed.emplace_back();
    placed.push_back(writer.append(LineKind::Text, T0 + Week, B("<Message> closed")));
    writer.flush();

    RecordingReader reader(path);
    Record r;
    // The running end of what has been read. It starts after the header and moves to the reader's
    // position with each record, so a gap or an overlap fails at the record where it occurs.
    std::uint64_t end = recording::HeaderLength;
    for (const RecordingWriter::Placed &p : placed) {
        QVERIFY(reader.next(r));
        QCOMPARE(reader.recordOffset(), end);
        end = reader.position();
        if (p.recorded()) {
            QCOMPARE(p.offset, reader.recordOffset());
            QCOMPARE(p.end, end);
        }
    }
    QVERIFY(!reader.next(r));
    // writtenBytes() counts the header too, as the running end does, so it is a position in the
    // file and can be compared with Placed::end.
    QCOMPARE(end, writer.writtenBytes());

    // Entry 4 comes after one mark and three sent lines. Its payload is made of one repeated sync
    // byte, yet seeking to the offset must give this line and not something found inside it.
    const RecordingWriter::Placed &received = placed[4];
    reader.seek(received.offset);
    QVERIFY(reader.next(r));
    QCOMPARE(reader.recordOffset(), received.offset);
    QCOMPARE(r.bytes, Bytes(300, 0xA2));
    // A line over the limit is told through append's result and does not reach the error handler:
    // the writer goes on after it.
    QCOMPARE(errors.count(), std::size_t(0));
}

void TestRecording::notARecording_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    Bytes header;
    recording::EncodeHeader(header, T0);
    const QByteArray good(reinterpret_cast<const char *>(header.data()), qsizetype(header.size()));
    // A header of another version and length, its CRC made right for it.
    auto other = [&](std::uint16_t version, std::uint16_t length) {
        // Takes the header without its CRC, puts in the version and length, fills up to that
        // length and adds a CRC over it all. For a length of 40 that is 20 + 16 + 4 bytes. With
        // the CRC right, the row tests the version and length themselves.
        QByteArray h = good.left(20);
        h[8] = char(version & 0xFF);
        h[9] = char(version >> 8);
        h[10] = char(length & 0xFF);
        h[11] = char(length >> 8);
        h.append(QByteArray(length - 24, '\x07'));
        const auto *p = reinterpret_cast<const std::uint8_t *>(h.constData());
        const std::uint32_t crc = Crc32c({p, std::size_t(h.size())});
        for (int i = 0; i < 4; ++i)
            h.append(char(crc >> (8 * i)));
        return h;
    };
    const QString notOne = QStringLiteral("bytes: not a recording");
    QTest::newRow("empty file") << QByteArray() << notOne;
    QTest::newRow("shorter than the magic") << QByteArray("HXR") << notOne;
    QByteArray magic = good;
    magic[2] = 'r';
    QTest::newRow("wrong magic") << magic << notOne;
    QByteArray mangled = good;
    // Takes out one byte inside the magic, as a copy that rewrites line ends would. What follows
    // moves up by one.
    mangled.remove(5, 1);
    QTest::newRow("copied in text mode, CR LF to LF") << mangled << notOne;
    QTest::newRow("header cut short") << good.left(20) << notOne;
    QByteArray flipped = good;
    // The CRC is left as it was, so this header fails on the check and not on its contents.
    flipped[14] = char(flipped[14] ^ 0x01);
    QTest::newRow("header CRC fails") << flipped << notOne;
    QTest::newRow("version 0") << other(0, 24) << notOne;
    // Versions 1 and 2 have a 24-byte header. A longer one is refused even with a right CRC; only
    // a newer version may have another length.
    QTest::newRow("version 1 with a longer header") << other(1, 32) << notOne;
    QTest::newRow("version 2 with a longer header") << other(2, 32) << notOne;
    QTest::newRow("header length over the limit") << other(1, 5000) << notOne;
    // A newer file is whole, so the user is told to expect a newer program and not that the file
    // is no recording. The 4 is one above the current version and has to move up with it.
    QTest::newRow("newer version")
        << other(4, 24) << "bytes: recorded by a newer hexframe (version 4)";
    QTest::newRow("newer version, longer header")
        << other(300, 40) << "bytes: recorded by a newer hexframe (version 300)";
}

void TestRecording::notARecording()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    try {
        RecordingReader::fromBytes(Bytes(bytes.begin(), bytes.end()), "bytes");
        QFAIL("read as a recording");
    } catch (const std::runtime_error &e) {
        // Compares the start alone, since the message may go on with details. The name given to
        // fromBytes stands where a path would.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(error), e.what());
    }
}

void TestRecording::openErrorsNameThePath()
{
    QTemporaryDir dir;
    // A file that is not there and a folder fail in different ways, but both messages must begin
    // with the path.
    for (const std::string &path :
         {dir.filePath(QStringLiteral("missing.hxrec")).toStdString(), dir.path().toStdString()}) {
        try {
            RecordingReader reader(path);
            QFAIL("opened");
        } catch (const std::runtime_error &e) {
            QVERIFY2(std::string_view(e.what()).starts_with(path + ": "), e.what());
        }
    }
}

void TestRecording::whatIsNoRecordingFileIsSaid_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("error"); // after the path
    // Its writer holds it open: nothing would wait for one.
    QTest::newRow("a pipe") << "pipe"
                            << ": a pipe, not a recording file";
    // A device gives bytes without a size: they are read as a header would be.
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << ": not a recording (it does not start as one)";
    QTest::newRow("/dev/null") << "/dev/null"
                               << ": not a recording (nothing could be read from it)";
    QTest::newRow("a terminal") << "terminal"
                                << ": a device, not a recording file";
}

void TestRecording::whatIsNoRecordingFileIsSaid()
{
    QFETCH(QString, what);
    QFETCH(QString, error);
    QTemporaryDir dir;
    // For the two /dev rows the name in the table is the path itself. The other two rows replace
    // it.
    std::string path = what.toStdString();
    int writer = -1;
    std::optional<PtyDevice> terminal;
    if (what == QLatin1String("pipe")) {
        path = dir.filePath(QStringLiteral("run.hxrec")).toStdString();
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        // On Linux a pipe opened for both reading and writing does not wait for another side.
        // Holding it keeps a writer in place, so the reader's refusal cannot come from the pipe
        // being at its end.
        writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        QVERIFY(writer >= 0);
    } else if (what == QLatin1String("terminal")) {
        // Kept in the outer variable so that the terminal still exists while the reader tries to
        // open it.
        terminal.emplace(nullptr);
        QVERIFY(terminal->valid());
        path = terminal->path();
    }
    // Stays empty if nothing is thrown, and the comparison at the end then fails. The check comes
    // after the pipe is closed, so a failure does not leave it open.
    std::string said;
    try {
        RecordingReader reader(path);
    } catch (const std::runtime_error &e) {
        said = e.what();
    }
    if (writer >= 0)
        ::close(writer);
    QCOMPARE(QString::fromStdString(said), QString::fromStdString(path) + error);
}

void TestRecording::sessionFileName_data()
{
    QTest::addColumn<qlonglong>("start");
    QTest::addColumn<QString>("name");
    QTest::newRow("a session") << qlonglong(T0) << "20261216-154218.123456.hxrec";
    QTest::newRow("the epoch") << 0ll << "19700101-000000.000000.hxrec";
    // A microsecond before the epoch belongs to the second before it, with .999999. Division that
    // rounds towards zero would give second 0 and a negative fraction.
    QTest::newRow("just before the epoch") << -1ll << "19691231-235959.999999.hxrec";
}

void TestRecording::sessionFileName()
{
    QFETCH(qlonglong, start);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(RecordingWriter::SessionFileName(start)), name);
}

void TestRecording::writerWritesWhatWasAppended()
{
    // Into a folder two levels down that is not there yet; enough 2 KiB lines that the file
    // reader's 256 KiB blocks end inside records.
    QTemporaryDir dir;
    const std::string folder = dir.filePath(QStringLiteral("state/hexframe")).toStdString();
    std::vector<Record> lines = {
        {LineKind::Text, T0, B("Open COM1 (/dev/ttyUSB0) at 9600 baud"), SessionMark::Opened},
        {LineKind::Send, T0, Frame(0xAA)},
        {LineKind::Text, T0 + 5, B("<Message> ok")},
        {LineKind::Received, T0 + 6, {}},
        {LineKind::Text, T0 + 7, B("Close COM1"), SessionMark::Closed}};
    // 200 lines of 2048 bytes are some 400 KB, enough for the reader to need a second block of 256
    // KiB.
    for (int i = 0; i < 200; ++i) {
        Bytes chunk(2048);
        std::iota(chunk.begin(), chunk.end(), std::uint8_t(i));
        lines.push_back({LineKind::Received, T0 + 1000 * Micros(i), chunk});
    }
    Errors errors;
    {
        RecordingWriter writer(folder, T0, errors.handler());
        for (const Record &r : lines) {
            // Marks have a call of their own, but go into the same file in the order in which both
            // calls were made, as the comparison with `lines` shows.
            if (r.mark == SessionMark::None)
                writer.append(r.kind, r.time, r.bytes);
            else
                writer.appendMark(r.mark, r.time, r.bytes);
        }
        // Lines are written in the background, so the file is complete only after the flush. The
        // size, and the reading while the writer still has the file open, depend on it.
        writer.flush();
        const std::string path = writer.path();
        QCOMPARE(path, folder + "/" + RecordingWriter::SessionFileName(T0));
        QCOMPARE(fs::file_size(path), writer.writtenBytes());
        RecordingReader reader(path);
        QCOMPARE(reader.header().start, T0);
        CompareRecords(ReadAll(reader), lines);
        QVERIFY2(reader.problems().empty(), qPrintable(Problems(reader)));
        QVERIFY(!reader.tornTail());

        // Lines after a flush reach the file by the destructor.
        writer.append(LineKind::Text, T0 + Week, B("last"));
        lines.push_back({LineKind::Text, T0 + Week, B("last")});
    }
    // Read after the writer's scope has ended: the line appended last had no flush and gets here
    // through the destructor.
    RecordingReader reader(folder + "/" + RecordingWriter::SessionFileName(T0));
    CompareRecords(ReadAll(reader), lines);
    QCOMPARE(errors.count(), std::size_t(0));
    struct stat st
    {
    };
    QCOMPARE(::stat(folder.c_str(), &st), 0);
    // A folder the writer makes is open to its owner alone, since a recording holds whatever
    // passed over the line.
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
}

void TestRecording::aLineAfterAQuietSpellReachesTheFileByItself()
{
    // The writer sleeps while nothing comes; the first line after that wakes it, and nobody
    // asks for a flush. Lines that come while it gathers, or while it writes, follow.
    QTemporaryDir dir;
    Errors errors;
    RecordingWriter writer(dir.path().toStdString(), T0, errors.handler());
    // Waits until the file has grown past the line's end, and calls no flush: one here would write
    // the line itself and hide a writer that was not woken.
    const auto written = [&](const RecordingWriter::Placed &placed) {
        return WaitUntil([&] { return writer.writtenBytes() >= placed.end; }, 5000);
    };
    QVERIFY(written(writer.append(LineKind::Text, T0, B("first"))));
    QVERIFY(WaitUntil([&] { return writer.asleep(true); }, 5000)); // quiet: the writer is asleep
    // The case the test is for: an append to a writer known to be asleep has to wake it.
    QVERIFY(written(writer.append(LineKind::Send, T0 + 1, Frame(0x01))));
    RecordingWriter::Placed last;
    for (int i = 0; i < 50; ++i) {
        last = writer.append(LineKind::Received, T0 + 2 + i, Frame(std::uint8_t(i)));
        if (i % 10 == 0)
            QTest::qWait(3); // the lines' own pace: some come while the writer gathers or writes
    }
    QVERIFY(written(last));
    RecordingReader reader(writer.path());
    // One line before the sleep, one that ends it and the 50 of the loop. A line lost between
    // gathering and writing would make it fewer.
    QCOMPARE(ReadAll(reader).size(), std::size_t(52));
    QCOMPARE(errors.count(), std::size_t(0));
}

void TestRecording::aWriterWithNothingToSyncSleeps_data()
{
    QTest::addColumn<bool>("fifo"); // a pipe, or a device: neither can be synced
    QTest::newRow("a pipe") << true;
    QTest::newRow("/dev/null") << false;
}

void TestRecording::aWriterWithNothingToSyncSleeps()
{
    // Lines written into what no sync applies to: once the log is quiet, the writer must not
    // wake again and again for a sync that is never done (it is due a second after the last).
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    std::string path = "/dev/null";
    int reader = -1;
    if (fifo) {
        path = dir.filePath(QStringLiteral("run.hxrec")).toStdString();
        QVERIFY(::mkfifo(path.c_str(), 0600) == 0);
        // Opening the reading end without blocking returns at once. It has to be open before the
        // writer starts, because a pipe without a reader makes the writer fail.
        reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    }
    Errors errors;
    {
        RecordingWriter writer(RecordingWriter::AtPath{path}, T0, errors.handler());
        const RecordingWriter::Placed placed = writer.append(LineKind::Text, T0, B("line"));
        // The line must be out before the sleep is looked for, otherwise a writer that had not
        // started on it yet could be taken for one at rest.
        QVERIFY(WaitUntil([&] { return writer.writtenBytes() >= placed.end; }, 5000));
        // Once the sync would have been due, it sleeps until a line comes: nothing else wakes
        // it (what a quiet spell costs is bench_record's figure).
        QVERIFY(WaitUntil([&] { return writer.asleep(false); },
                          RecordingWriter::SyncIntervalMs + 5000));
    }
    // A target that cannot be synced is no failure, so nothing may have been reported.
    QCOMPARE(errors.count(), std::size_t(0));
    if (reader >= 0)
        ::close(reader);
}

void TestRecording::writersOfOneMicrosecondGetTwoFiles()
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    Errors errors;
    RecordingWriter first(folder, T0, errors.handler());
    first.append(LineKind::Text, T0, B("first"));
    // The file appears once there is something to record. Flushing makes sure that the name is
    // taken before the second writer picks one.
    first.flush();
    RecordingWriter second(folder, T0, errors.handler());
    second.append(LineKind::Text, T0, B("second"));
    second.flush();
    // Both writers have the same start and so the same file name. The second must add a number and
    // leave the first's file as it is.
    QCOMPARE(second.path(), folder + "/20261216-154218.123456-2.hxrec");
    {
        // One that records nothing leaves nothing; one with only a mark (a port opened) stays.
        RecordingWriter unused(folder, T0 + 1, errors.handler());
        RecordingWriter marked(folder, T0 + 2, errors.handler());
        marked.appendMark(SessionMark::Opened, T0 + 2, B("Open COM1"));
    }
    // The two writers above and the marked one have a file each; the unused one has none.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("20261216-154218.123457.hxrec"))));
    for (const auto &[writer, text] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        RecordingReader reader(writer->path());
        CompareRecords(ReadAll(reader), {{LineKind::Text, T0, B(text)}});
    }
    QCOMPARE(errors.count(), std::size_t(0));
}

// Each value makes a different step fail: making the folder, writing, and locking the file.
enum class Failure
{
    FolderUnderAFile,
    DiskFull,
    FileInUse,
};

void TestRecording::writerFailure_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("step");
    QTest::newRow("folder under a regular file")
        << int(Failure::FolderUnderAFile) << ENOTDIR << "cannot make the recordings folder ";
    QTest::newRow("disk full") << int(Failure::DiskFull) << ENOSPC << "cannot write the recording ";
    // The lock is asked for without waiting, so a file in use fails at once with this code and
    // does not hold up the second writer.
    QTest::newRow("file held by another writer")
        << int(Failure::FileInUse) << EWOULDBLOCK << "cannot lock the recording ";
}

void TestRecording::writerFailure()
{
    // Root may write anywhere, so the folder is made impossible rather than forbidden.
    QFETCH(int, failure);
    QFETCH(int, code);
    QFETCH(QString, step);
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("a-file")).toStdString();
    WriteFile(file, B("not a folder"));
    // Declared before its writer, as `errors` is before the other: the two lists keep the holder's
    // errors apart from those of the writer under test.
    Errors holderErrors;
    std::optional<RecordingWriter> holder;
    Errors errors;
    std::optional<RecordingWriter> writer;
    std::string named;
    switch (Failure(failure)) {
    case Failure::FolderUnderAFile:
        named = file + "/recordings";
        writer.emplace(named, T0, errors.handler());
        break;
    case Failure::DiskFull:
        if (!fs::exists("/dev/full"))
            QSKIP("no /dev/full here");
        // Linux's /dev/full can be opened but refuses each write with ENOSPC, which gives a full
        // disk without filling one.
        named = "/dev/full";
        writer.emplace(RecordingWriter::AtPath{named}, T0, errors.handler());
        break;
    case Failure::FileInUse:
        holder.emplace(dir.path().toStdString(), T0, holderErrors.handler());
        holder->append(LineKind::Text, T0, B("held"));
        holder->flush(); // the file is made and locked before its first line is written
        named = holder->path();
        writer.emplace(RecordingWriter::AtPath{named}, T0, errors.handler());
        break;
    }
    writer->append(LineKind::Send, T0, Frame(0));
    // flush() has to return when the writer has failed, too. After it the failure is known, so the
    // checks need no waiting.
    writer->flush();
    QVERIFY(writer->failed());
    QCOMPARE(errors.count(), std::size_t(1));
    QCOMPARE(errors.codes[0], code);
    // The message must name the step that failed, followed by the very path, so that the user can
    // tell which file or folder is meant.
    QVERIFY2(QString::fromStdString(errors.messages[0]).contains(step + named.c_str() + ": "),
             errors.messages[0].c_str());

    // Counted where they are appended: nothing is queued for a writer that has stopped.
    for (int i = 0; i < 10'000; ++i)
        writer->append(LineKind::Received, T0 + i, Frame(1));
    // The line that met the failure counts as dropped, and so does each of the 10,000 after it.
    QCOMPARE(writer->droppedLines(), std::uint64_t(10'001));
    writer->flush();
    writer.reset();
    // Still one after 10,000 more lines, another flush and the writer's end: a failure is told
    // once, not once per line.
    QCOMPARE(errors.count(), std::size_t(1));
    if (holder) {
        // The session holding it is untouched.
        holder.reset();
        RecordingReader reader(named);
        CompareRecords(ReadAll(reader), {{LineKind::Text, T0, B("held")}});
        QVERIFY(reader.problems().empty());
        QCOMPARE(holderErrors.count(), std::size_t(0));
    }
}

void TestRecording::aPipeThatNobodyReadsFailsAtOnce()
{
    // Waiting in open() for a reader would hold up whoever ends the writer (a window that
    // closes, a command interrupted): the failure is told at once instead.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("run.hxrec")).toStdString();
    QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    Errors errors;
    // Held in an optional so that it can be ended at a chosen point, after the pipe has been given
    // a reader if one is needed.
    std::optional<RecordingWriter> writer(std::in_place, RecordingWriter::AtPath{path}, T0,
                                          errors.handler());
    writer->append(LineKind::Text, T0, B("line"));
    const bool told = WaitUntil([&] { return errors.count() == 1; }, 10000);
    // A writer still waiting is let go by a reader, so that it can end.
    const int reader = told ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.reset();
    if (reader >= 0)
        ::close(reader);
    // Checked after the writer and the pipe are gone, so a failure here cannot leave the test
    // waiting for them.
    QVERIFY2(told, "the writer waited for a reader");
    // ENXIO is what opening a pipe for writing without blocking gives when nobody has it open for
    // reading.
    QCOMPARE(errors.codes[0], ENXIO);
    QVERIFY2(QString::fromStdString(errors.messages[0])
                 .contains(QString::fromStdString("cannot create the recording " + path +
                                                  " (a pipe that nobody reads): ")),
             errors.messages[0].c_str());
}

void TestRecording::killedWriterKeptEarlierLines()
{
    // A separate program, so that nothing of this one's threads is in it when it is killed.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    int out[2];
    QCOMPARE(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe, and the reading end is closed in the child, so
    // that this process is the one reader.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string child = HEXFRAME_RECORDING_CHILD;
    char *argv[] = {const_cast<char *>(child.c_str()), const_cast<char *>(folder.c_str()), nullptr};
    pid_t pid = 0;
    QCOMPARE(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string reports;
    // Adds what the child has printed to `reports`. False means a timeout, an error or the end of
    // the output. The end comes only when no process holds the writing end, which is why this one
    // closes its copy above.
    auto readSome = [&](int timeoutMs) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0)
            reports.append(buf, std::size_t(n));
        return n > 0;
    };
    // The 300 ms run from its first line, so that its start-up is not part of them.
    while (reports.find('\n') == std::string::npos)
        QVERIFY2(readSome(30'000), "the child wrote nothing");
    const long long killAt = MonotonicNs() + 300'000'000;
    // Keeps reading until it is time, because a full pipe would stop the child from appending. The
    // wait passed on is at least 1 ms, so the last fraction of a millisecond is not spent in a
    // busy loop.
    while (MonotonicNs() < killAt)
        readSome(int(std::max(1LL, (killAt - MonotonicNs()) / 1'000'000)));
    // Taken before the signal is sent, so the lines counted as due below were appended at least 20
    // ms before the child could die.
    const long long killed = MonotonicNs();
    QCOMPARE(::kill(pid, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the child ended by itself");
    // What the child printed before its death is still in the pipe. It is read up to the end, so
    // that `appended` has the last reports as well.
    while (readSome(10'000)) {
    }
    ::close(out[0]);

    std::vector<std::pair<unsigned long long, long long>> appended; // line, when
    std::istringstream in(reports);
    unsigned long long line = 0;
    long long when = 0;
    while (in >> line >> when)
        appended.emplace_back(line, when);
    QVERIFY(appended.size() > 100);

    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(folder))
        files.push_back(e.path());
    QCOMPARE(files.size(), std::size_t(1));
    RecordingReader reader(files[0].string());
    const std::vector<Record> records = ReadAll(reader);
    // Being killed may leave the last record incomplete, so a torn tail is accepted here. Damage
    // before it is not.
    QVERIFY2(reader.problems().empty(), qPrintable(Problems(reader)));
    // In the order appended, none missing before the last one there.
    for (std::size_t i = 0; i < records.size(); ++i) {
        unsigned long long n = 0;
        QCOMPARE(records[i].bytes.size(), std::size_t(26));
        // The child puts the line's number in the eight bytes after the payload's first, in the
        // machine's own byte order. It must equal the position in the file.
        std::memcpy(&n, records[i].bytes.data() + 1, sizeof n);
        QCOMPARE(n, (unsigned long long)i);
    }
    // Counts the reports up to 20 ms before the kill, stopping at the first later one. The lines
    // after that may be in the file or not.
    std::size_t due = 0;
    while (due < appended.size() && appended[due].second <= killed - 20'000'000)
        ++due;
    QVERIFY2(records.size() >= due, qPrintable(QStringLiteral("%1 lines in the file, %2 appended "
                                                              "20 ms or more before the kill")
                                                   .arg(records.size())
                                                   .arg(due)));
    // Without this a child that had appended next to nothing would pass the comparison above.
    QVERIFY(due > 100);
}

void TestRecording::defaultFolder_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("folder");
    QTest::newRow("XDG_STATE_HOME absolute") << true << "/var/x/state"
                                             << "/var/x/state/hexframe";
    // A relative path would depend on the folder the program was started in, so it is treated as
    // if the variable were not set. An empty value is too.
    QTest::newRow("XDG_STATE_HOME relative is ignored") << true << "state"
                                                        << "/home/u/.local/state/hexframe";
    QTest::newRow("XDG_STATE_HOME empty is ignored") << true << ""
                                                     << "/home/u/.local/state/hexframe";
    QTest::newRow("XDG_STATE_HOME unset") << false << ""
                                          << "/home/u/.local/state/hexframe";
}

void TestRecording::defaultFolder()
{
    QFETCH(bool, set);
    QFETCH(QString, state);
    QFETCH(QString, folder);
    // The fallback is built from HOME, so it is fixed here; otherwise the expected folder would
    // depend on who runs the tests.
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv xdg("XDG_STATE_HOME",
                  set ? std::optional<std::string>(state.toStdString()) : std::nullopt);
    QCOMPARE(QString::fromStdString(DefaultRecordingFolder()), folder);
}

void TestRecording::prune_data()
{
    QTest::addColumn<qulonglong>("cap");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QList<int>>("removed");
    QTest::addColumn<qulonglong>("kept"); // besides the held file
    QTest::newRow("under the cap") << 4000ull << false << QList<int>{} << 4000ull;
    // The four files hold 4000 bytes. Removing one leaves exactly 3000, which is within the cap,
    // so the next must stay.
    QTest::newRow("exactly the cap") << 3000ull << false << QList<int>{0} << 3000ull;
    QTest::newRow("oldest first down to the cap")
        << 2500ull << false << QList<int>{0, 1} << 2000ull;
    QTest::newRow("cap zero") << 0ull << false << QList<int>{0, 1, 2, 3} << 0ull;
    QTest::newRow("the held file is never removed")
        << 0ull << true << QList<int>{0, 1, 2, 3} << 0ull;
    // Here the total is 4000 and the held file's few bytes. After two removals 2000 and those few
    // are left, under 2100 since the held file is smaller than 100 bytes.
    QTest::newRow("the held file counts towards the cap")
        << 2100ull << true << QList<int>{0, 1} << 2000ull;
}

void TestRecording::prune()
{
    // Four finished sessions of 1000 bytes, one a minute, written out of order; beside them
    // files that are not recordings. With `held`, a writer runs on a session older than all.
    QFETCH(qulonglong, cap);
    QFETCH(bool, held);
    QFETCH(QList<int>, removed);
    QFETCH(qulonglong, kept);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    std::vector<std::string> sessions;
    sessions.reserve(4);
    for (int i = 0; i < 4; ++i)
        sessions.push_back(folder + "/" +
                           RecordingWriter::SessionFileName(T0 + Micros(i) * 60 * Second));
    // Written in the order 2, 0, 3, 1, so that the order of writing disagrees with the times in
    // the names. The names have to decide which is oldest.
    for (int i : {2, 0, 3, 1})
        WriteFile(sessions[std::size_t(i)], Bytes(1000, std::uint8_t(i)));
    WriteFile(folder + "/notes.txt", Bytes(5000));
    // A folder with a recording's ending. Like the text file next to it, it must be left alone
    // even with a cap of 0.
    fs::create_directory(folder + "/old.hxrec");
    Errors errors;
    std::optional<RecordingWriter> writer;
    std::uint64_t heldBytes = 0;
    if (held) {
        // An hour older than the others, this file would be the first to go if its being in use
        // were not noticed.
        writer.emplace(folder, T0 - 3600 * Second, errors.handler());
        writer->append(LineKind::Send, T0, Frame(0));
        writer->flush();
        heldBytes = fs::file_size(writer->path());
        QVERIFY(heldBytes < 100); // the rows' caps are set for a small one
    }

    const PruneResult result = PruneRecordings(folder, cap);
    std::vector<std::string> expected;
    for (int i : removed)
        expected.push_back(sessions[std::size_t(i)]);
    // The order is part of the result: oldest first, by the time in the name.
    QCOMPARE(result.removed, expected);
    // The held file's bytes are part of what was kept, although it could not be removed to meet
    // the cap.
    QCOMPARE(result.keptBytes, kept + heldBytes);
    for (std::size_t i = 0; i < sessions.size(); ++i)
        QCOMPARE(fs::exists(sessions[i]), !removed.contains(int(i)));
    QVERIFY(fs::exists(folder + "/notes.txt") && fs::exists(folder + "/old.hxrec"));
    if (writer)
        QVERIFY(fs::exists(writer->path()));

    // A folder that does not exist has nothing to prune. This is no error, since no session may
    // have been recorded yet.
    QVERIFY(PruneRecordings(folder + "/missing", 0).removed.empty());
}

namespace {

// The fixed lines of the expected exports in tests/data: a second boundary crossed by one
// microsecond, a line in the same microsecond as the one before and one earlier than it,
// text that needs quoting, Chinese text, empty lines of each kind.
std::vector<Record> ExportLines()
{
    // T0 ends in .123456, so adding 876,543 gives .999999 and 876,545 gives .000001 of the next
    // second. The received line of one byte comes 5 µs before the line above it, which makes its
    // step negative.
    return {
        {LineKind::Send, T0, Frame(0xAA)},
        {LineKind::Received, T0 + 35'000, {0xAA, 0x00, 0x03}},
        {LineKind::Received, T0 + 876'543, {}},
        {LineKind::Text, T0 + 876'545, B("<Message> \xE5\xB8\xA7\xE9\x94\x99\xE8\xAF\xAF")},
        {LineKind::Text, T0 + 876'545, B("say \"hi\", then\r\nbye")},
        {LineKind::Text, T0 + 876'545 + Second, {}},
        {LineKind::Received, T0 + 876'540 + Second, {0x00}},
        {LineKind::Send, T0 + 2 * Second, {}},
    };
}

} // namespace

void TestRecording::exportMatchesFixture_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << "lines.txt"
                          << "export.txt";
    QTest::newRow("csv") << "lines.csv"
                         << "export.csv";
    QTest::newRow("csv named in capitals") << "LINES.CSV"
                                           << "export.csv";
    QTest::newRow("any other name is text") << "lines.log"
                                            << "export.txt";
}

void TestRecording::exportMatchesFixture()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const std::string recording = dir.filePath(QStringLiteral("in.hxrec")).toStdString();
    // The recording starts a second before its first line, so an export that used the start in
    // place of a line's own time would not match.
    WriteFile(recording, Encode(T0 - Second, ExportLines(), nullptr));
    const std::string path = dir.filePath(output).toStdString();
    // The format follows from the output's name: .csv in small or capital letters is CSV, and
    // other endings give text.
    const auto problems = ExportRecording(recording, path, ExportFormatFor(path));
    QVERIFY(problems.empty());
    const Bytes got = ReadFile(path);
    const Bytes want = ReadFile(std::string(HEXFRAME_TEST_DATA "/") + expected.toStdString());
    // ReadFile gives nothing for a missing file. Without this check a lost fixture and an empty
    // export would count as equal.
    QVERIFY(!want.empty());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), qsizetype(got.size())),
             QByteArray(reinterpret_cast<const char *>(want.data()), qsizetype(want.size())));
    // The export is written under a name ending in .part; after success just the finished file may
    // be left.
    QVERIFY(!fs::exists(path + ".part"));
}

void TestRecording::exportUsesLocalTime_data()
{
    QTest::addColumn<QString>("tz");
    QTest::addColumn<QString>("first");
    QTest::newRow("UTC") << "UTC0"
                         << "2026-12-16 15:42:18.123456 Send:AA AB";
    // In a TZ value the sign is the reverse of the usual one: XST-9 is nine hours ahead of UTC.
    // 15:42 becomes 00:42 of the next day, so the date has to change with the hour.
    QTest::newRow("nine hours east, past midnight") << "XST-9"
                                                    << "2026-12-17 00:42:18.123456 Send:AA AB";
    QTest::newRow("five and a half hours west") << "XST+5:30"
                                                << "2026-12-16 10:12:18.123456 Send:AA AB";
}

void TestRecording::exportUsesLocalTime()
{
    QFETCH(QString, tz);
    QFETCH(QString, first);
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("a.txt")).toStdString();
    // Set before the writer is made, so that the zone holds for whatever it works out at the start
    // as well as for the line.
    UseTimeZone(tz.toUtf8().constData());
    {
        ExportWriter out(path, ExportFormat::Text);
        out.write(LineKind::Send, T0, Frame(0xAA));
        out.finish();
        QCOMPARE(out.lines(), std::uint64_t(1));
    }
    // Set back before anything is checked: a failed check leaves the function and would otherwise
    // pass the odd zone on to the next test.
    UseTimeZone("UTC");
    const Bytes got = ReadFile(path);
    QVERIFY2(std::string(got.begin(), got.end()).starts_with(first.toStdString()),
             std::string(got.begin(), got.end()).c_str());
}

void TestRecording::exportWritesMarksAsText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("text") << "session.txt"
                          << QByteArray("2026-12-16 15:42:18.123456 Open COM1 (/dev/ttyUSB0) at "
                                        "9600 baud\n"
                                        "2026-12-16 15:42:18.158456 Rece Buffer :  AA 00 03\n"
                                        "2026-12-16 15:42:19.123456 Close COM1\n");
    // The step is empty for the first line, then 35,000 µs, then 965,000, the rest of the second.
    // Marks take part in the steps like other lines, and their length is that of their text. CSV
    // lines end in CR LF, text lines in LF.
    QTest::newRow("csv") << "session.csv"
                         << QByteArray("time,delta_us,kind,length,hex\r\n"
                                       "2026-12-16 15:42:18.123456,,text,37,Open COM1 "
                                       "(/dev/ttyUSB0) at 9600 baud\r\n"
                                       "2026-12-16 15:42:18.158456,35000,receive,3,AA 00 03\r\n"
                                       "2026-12-16 15:42:19.123456,965000,text,10,Close COM1\r\n");
}

void TestRecording::exportWritesMarksAsText()
{
    QFETCH(QString, output);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const std::string recording = dir.filePath(QStringLiteral("in.hxrec")).toStdString();
    WriteFile(recording,
              Encode(T0,
                     {{LineKind::Text, T0, B("Open COM1 (/dev/ttyUSB0) at 9600 baud"),
                       SessionMark::Opened},
                      {LineKind::Received, T0 + 35'000, {0xAA, 0x00, 0x03}},
                      {LineKind::Text, T0 + Second, B("Close COM1"), SessionMark::Closed}},
                     nullptr));
    const std::string path = dir.filePath(output).toStdString();
    // The marks are given the kind "text" in the export, so a reader of it needs to know nothing
    // about marks.
    QVERIFY(ExportRecording(recording, path, ExportFormatFor(path)).empty());
    const Bytes got = ReadFile(path);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(got.data()), qsizetype(got.size())),
             expected);
}

void TestRecording::exportCancelAndFailureLeaveNothing()
{
    QTemporaryDir dir;
    const std::string recording = dir.filePath(QStringLiteral("in.hxrec")).toStdString();
    std::vector<Record> lines;
    lines.reserve(150);
    // 150 lines of 2 KiB make a recording of about 300 KiB, so steps of 64 KiB give around five
    // calls, enough to cancel in the middle and at the end.
    for (int i = 0; i < 150; ++i)
        lines.push_back({LineKind::Received, T0 + i, Bytes(2048, std::uint8_t(i))});
    WriteFile(recording, Encode(T0, lines, nullptr));
    const std::uint64_t size = fs::file_size(recording);
    const std::string output = dir.filePath(QStringLiteral("out.csv")).toStdString();

    // Whole: progress goes forward in steps of about 64 KiB to the end.
    std::vector<std::uint64_t> done;
    ExportRecording(recording, output, ExportFormat::Csv, [&](std::uint64_t d, std::uint64_t t) {
        done.push_back(d);
        // Returning false cancels the export, so a wrong total would stop it and the checks below
        // would fail.
        return t == size;
    });
    QVERIFY(done.size() >= 4 && done.size() <= 6);
    QVERIFY(std::is_sorted(done.begin(), done.end()));
    QCOMPARE(done.back(), size);
    QVERIFY(fs::exists(output));
    // Removed so that the cancelled runs can show that they leave no output behind.
    fs::remove(output);

    // Cancelled at the second call, and at the last.
    for (const std::size_t stopAt : {std::size_t(2), done.size()}) {
        std::size_t calls = 0;
        ExportRecording(recording, output, ExportFormat::Text,
                        [&](std::uint64_t, std::uint64_t) { return ++calls < stopAt; });
        // No further call after the one that said stop.
        QCOMPARE(calls, stopAt);
        QVERIFY(!fs::exists(output));
        QVERIFY(!fs::exists(output + ".part"));
    }

    // Given up without finish().
    {
        // Until finish() is called the lines are in the .part file, and the destructor removes it.
        // A program that gives up halfway thus leaves no export that looks complete.
        ExportWriter out(output, ExportFormat::Text);
        out.write(LineKind::Send, T0, Frame(0));
        QVERIFY(fs::exists(output + ".part"));
    }
    QVERIFY(!fs::exists(output) && !fs::exists(output + ".part"));

    // Nowhere to write: the error names the file.
    const std::string nowhere = dir.filePath(QStringLiteral("missing/out.txt")).toStdString();
    // A system_error is expected, which carries the system's reason along with the name of the
    // file.
    try {
        ExportRecording(recording, nowhere, ExportFormat::Text);
        QFAIL("exported into a missing folder");
    } catch (const std::system_error &e) {
        QVERIFY2(std::string_view(e.what()).find(nowhere) != std::string_view::npos, e.what());
    }
}

QTEST_GUILESS_MAIN(TestRecording)
#include "tst_recording.moc"
