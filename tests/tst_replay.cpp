// A recording's records replayed as the session logged them: the frame mark of each received
// line by the definition in force at its place, the definition marks that do not read, the
// definition of each row, the good frames handed on and the reply times.

#include "frame/FrameDefinition.h"
#include "frame/SendFrame.h"
#include "log/FieldExport.h"
#include "log/Replay.h"
#include "record/RecordingWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <vector>

using namespace hexframe;

Q_DECLARE_METATYPE(std::vector<hexframe::Record>)

namespace {

// 8-byte frames with a CRC-16/MODBUS, and a definition that does not read.
const std::string Modbus = "version = 1\n[length]\nfixed = 8\n[checksum]\nkind = \"crc\"\n"
                           "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n";
const std::string Broken = "version = 1\n[length]\n";
const std::vector<std::uint8_t> Read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};

std::vector<std::uint8_t> DefaultFrame()
{
    SendFrame frame;
    frame.reset();
    return {frame.SendBuf.begin(), frame.SendBuf.end()};
}

Record Line(LineKind kind, Micros time, std::vector<std::uint8_t> bytes)
{
    return {kind, time, std::move(bytes), SessionMark::None};
}

Record Mark(Micros time, const std::string &text)
{
    return {LineKind::Text, time, {text.begin(), text.end()}, SessionMark::Definition};
}

// Each record replayed, at an offset of ten times its index: the marks of the lines.
std::vector<FrameMark> Replayed(RecordingReplay &replay, const std::vector<Record> &records)
{
    std::vector<FrameMark> marks;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (const auto mark = replay.next(records[i], i * 10))
            marks.push_back(*mark);
    }
    return marks;
}

// The history as the source of each definition, "default" for the default frame's.
QStringList History(const RecordingReplay &replay)
{
    QStringList history;
    for (const auto &[row, definition] : replay.definitions())
        history << QStringLiteral("%1:%2").arg(row).arg(
            definition->source == DefaultDefinition()->source ? QStringLiteral("default")
            : definition->source == Modbus                    ? QStringLiteral("modbus")
                                                              : QStringLiteral("?"));
    return history;
}

} // namespace

class TestReplay : public QObject
{
    Q_OBJECT
private slots:
    void framesByTheDefinitionInForce();
    void definitionHistory_data();
    void definitionHistory();
    void frameCheckOff();
    void fieldRowsAreTheReplaysFrames();
};

void TestReplay::framesByTheDefinitionInForce()
{
    // Default frames, a good one and a bad one, then the modbus frames from a mark midway, then
    // a mark that does not read, which leaves them in force; a frame split over two lines, a
    // send and its reply.
    std::vector<std::uint8_t> bad = DefaultFrame();
    bad[ChecksumIndex] ^= 0xFF;
    const std::vector<Record> records = {
        Line(LineKind::Received, 100, DefaultFrame()),
        Line(LineKind::Received, 150, bad),
        Mark(151, Modbus),
        Line(LineKind::Send, 200, Read),
        Line(LineKind::Received, 250, Read),
        Mark(300, Broken),
        Line(LineKind::Received, 400, {Read.begin(), Read.begin() + 3}),
        Line(LineKind::Received, 401, {Read.begin() + 3, Read.end()}),
        Line(LineKind::Text, 402, {'h', 'i'}),
    };
    RecordingReplay replay(DefaultDefinition(), true);
    std::vector<std::pair<Micros, std::string>> sunk;
    replay.setFrameSink(
        [&](Micros time, std::span<const std::uint8_t> frame, const DefinitionPtr &by, int) {
            QCOMPARE(frame.size(), by->source == Modbus ? Read.size() : DefaultFrame().size());
            sunk.emplace_back(time, by->source);
        });
    const std::vector<FrameMark> marks = Replayed(replay, records);

    const std::vector<FrameMark> expected = {
        {1, false, 0}, {1, true, 0}, {}, {1, false, 0}, {0, false, 0}, {1, false, 3}, {},
    };
    QCOMPARE(marks, expected);
    QCOMPARE(replay.rows(), std::size_t(7));
    QCOMPARE(History(replay), (QStringList{"0:default", "2:modbus"}));
    QCOMPARE(replay.scanner().definition().source, Modbus);
    // Good frames only, each with the definition that found it.
    const std::vector<std::pair<Micros, std::string>> good = {
        {100, DefaultDefinition()->source}, {250, Modbus}, {401, Modbus}};
    QCOMPARE(sunk, good);
    // The one that does not read, at its own place, in the wording every reader of a
    // recording uses.
    QCOMPARE(replay.problems().size(), std::size_t(1));
    QCOMPARE(replay.problems()[0].offset, std::uint64_t(50));
    std::vector<ReadProblem> same;
    ReadDefinitionMark(records[5], 50, same);
    QCOMPARE(replay.problems()[0].what, same.at(0).what);
    // The send at 200 answered at 250.
    QCOMPARE(replay.replies().count(), std::uint64_t(1));
    QCOMPARE(replay.replies().last(), Micros(50));
}

void TestReplay::definitionHistory_data()
{
    QTest::addColumn<std::vector<Record>>("records");
    QTest::addColumn<QStringList>("history");
    const Record line = Line(LineKind::Received, 1, DefaultFrame());
    QTest::newRow("a mark before the first line")
        << std::vector{Mark(0, Modbus), line} << QStringList{"0:modbus"};
    QTest::newRow("two marks before a line: the later")
        << std::vector{line, Mark(1, Modbus), Mark(2, DefaultDefinition()->source), line}
        << QStringList{"0:default", "1:default"};
    QTest::newRow("the same definition again")
        << std::vector{line, Mark(1, Modbus), line, Mark(2, Modbus), line}
        << QStringList{"0:default", "1:modbus"};
    QTest::newRow("one that does not read, first")
        << std::vector{Mark(0, Broken), line, Mark(2, Modbus), line}
        << QStringList{"0:default", "1:modbus"};
    QTest::newRow("a mark after the last line")
        << std::vector{line, Mark(1, Modbus)} << QStringList{"0:default", "1:modbus"};
}

void TestReplay::definitionHistory()
{
    QFETCH(std::vector<Record>, records);
    QFETCH(QStringList, history);
    RecordingReplay replay(DefaultDefinition(), true);
    Replayed(replay, records);
    QCOMPARE(History(replay), history);
}

void TestReplay::frameCheckOff()
{
    // No frames are looked for, yet the definitions and the reply times go on: the session
    // takes them over whatever the check was.
    const std::vector<Record> records = {
        Line(LineKind::Send, 10, Read),
        Mark(11, Modbus),
        Line(LineKind::Received, 30, Read),
    };
    RecordingReplay replay(DefaultDefinition(), false);
    bool sunk = false;
    replay.setFrameSink(
        [&](Micros, std::span<const std::uint8_t>, const DefinitionPtr &, int) { sunk = true; });
    QCOMPARE(Replayed(replay, records), (std::vector<FrameMark>{{}, {}}));
    QVERIFY(!sunk);
    QCOMPARE(History(replay), (QStringList{"0:default", "1:modbus"}));
    QCOMPARE(replay.replies().count(), std::uint64_t(1));
    QCOMPARE(replay.replies().last(), Micros(20));
}

void TestReplay::fieldRowsAreTheReplaysFrames()
{
    // A recording read back: the field rows of convert --fields are the frames the replay
    // (Open Recording) finds, and a definition mark that does not read is the same problem,
    // at the same place, for both.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("r.hxrec")).toStdString();
    std::vector<std::uint8_t> bad = DefaultFrame();
    bad[ChecksumIndex] ^= 0xFF;
    {
        RecordingWriter writer(RecordingWriter::AtPath{path}, 0, [](const std::system_error &) {});
        writer.append(LineKind::Received, 100, DefaultFrame());
        writer.append(LineKind::Received, 150, bad);
        writer.appendMark(SessionMark::Definition, 151, Mark(151, Modbus).bytes);
        writer.append(LineKind::Received, 250, Read);
        writer.appendMark(SessionMark::Definition, 300, Mark(300, Broken).bytes);
        writer.append(LineKind::Received, 400, {Read.begin(), Read.begin() + 3});
        writer.append(LineKind::Received, 401, {Read.begin() + 3, Read.end()});
    }

    RecordingReader reader(path);
    RecordingReplay replay(DefaultDefinition(), true);
    QStringList frames;
    replay.setFrameSink([&](Micros, std::span<const std::uint8_t> frame, const DefinitionPtr &,
                            int) { frames << QString::number(frame.size()); });
    Record record;
    while (reader.next(record))
        replay.next(record, reader.recordOffset());
    const std::vector<ReadProblem> replayed = AllProblems(reader, replay.takeProblems());

    const QString csv = dir.filePath(QStringLiteral("r.csv"));
    const std::vector<ReadProblem> exported = ExportFieldRows(path, csv.toStdString(), {});
    QCOMPARE(exported.size(), std::size_t(1));
    QCOMPARE(replayed.size(), exported.size());
    QCOMPARE(exported[0].offset, replayed[0].offset);
    QCOMPARE(exported[0].what, replayed[0].what);
    QVERIFY2(exported[0].what.find("a frame definition that does not read") != std::string::npos,
             exported[0].what.c_str());

    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList rows;
    for (const QByteArray &row : file.readAll().split('\n')) {
        const QList<QByteArray> cells = row.split(',');
        if (cells.size() > 3 && cells[2] == "frame")
            rows << QString::fromLatin1(cells[3]);
    }
    QCOMPARE(rows, frames);
    QCOMPARE(frames, (QStringList{"26", "8", "8"}));
}

QTEST_GUILESS_MAIN(TestReplay)
#include "tst_replay.moc"
