// The traffic log's storage: every kind of line rendered from the compact store, the frame
// marks kept beside them, the rows cut to fit the screen, chunk boundaries and what clearing
// releases, each line's time, snapshots read while the log goes on, and lines read back from
// the recording they went to. QtCore only, no window.

#include "log/LineFrames.h"
#include "log/TrafficLog.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include <numeric>
#include <optional>
#include <random>

using namespace hexframe;

class TestTrafficLog : public QObject
{
    Q_OBJECT
private slots:
    void renderedLines_data();
    void renderedLines();
    void frameMarks_data();
    void frameMarks();
    void screenTextIsAPrefix();
    void linesAcrossChunkBoundaries();
    void clearReleasesEverything();
    void framesOfEachLineFoundAgain_data();
    void framesOfEachLineFoundAgain();
    void timesKeptToTheMicrosecond_data();
    void timesKeptToTheMicrosecond();
    void snapshotIsUntouchedByWhatFollows();
    void linesAreReadBackFromTheRecording_data();
    void linesAreReadBackFromTheRecording();
    void marksReadBackHowEverManyKinds_data();
    void marksReadBackHowEverManyKinds();
    void snapshotKeepsWhatTheLogReadsBack();
    void aRecordingCutShortIsSaidInItsLines();
    void aRecordingTakenAwayLeavesTheLinesInMemory();
    void aLaterRecordingAtTheSameAddressIsAnother();
};

namespace {

// A mixed line for row `i`: sends, received lines with frame marks, notices of several lengths
// (one past a whole block of the read-back buffer).
struct MixedLine
{
    LineKind kind;
    Micros time;
    std::vector<std::uint8_t> bytes;
    FrameMark mark;
};

// The one line longer than a recording takes: the writer drops it, and its chunk stays in
// memory.
constexpr std::size_t TooLongAt = 2 * TrafficLog::ChunkRows + 5;

MixedLine Mixed(std::size_t i)
{
    MixedLine line{LineKind(i % 3), Micros(1'000'000'000'000 + std::int64_t(i) * 997), {}, {}};
    std::size_t length = 26;
    if (i == TooLongAt)
        line.kind = LineKind::Text;
    if (line.kind == LineKind::Text)
        length = i == TooLongAt                   ? recording::MaxLineBytes + 1
                 : i % TrafficLog::ChunkRows == 2 ? 40'000
                                                  : i % 7;
    else if (line.kind == LineKind::Received)
        line.mark = {i % 4, i % 4 != 0 && i % 8 == 1, i % 26 % 20};
    line.bytes.resize(length);
    for (std::size_t b = 0; b < length; ++b)
        line.bytes[b] = std::uint8_t(line.kind == LineKind::Text ? 'a' + (i + b) % 26 : i + b);
    return line;
}

// Row `i`'s line; with a recording, recorded first, as the session records each line before
// the log takes it with its place.
void AppendMixed(TrafficLog &log, std::size_t i, RecordingWriter *recording = nullptr)
{
    const MixedLine line = Mixed(i);
    const RecordPlace at =
        recording ? recording->append(line.kind, line.time, line.bytes) : RecordPlace{};
    log.appendLine(line.kind, line.time, line.bytes.data(), line.bytes.size(), line.mark, at);
}

// Every row as Mixed(first + row) made it.
bool SameAsMixed(const TrafficLog &log, std::size_t first, std::size_t step, QString &why)
{
    for (std::size_t row = 0; row < log.size(); row += step) {
        const MixedLine line = Mixed(first + row);
        if (log.kind(row) != line.kind || log.time(row) != line.time ||
            log.payload(row) != line.bytes || log.frameMark(row) != line.mark) {
            why = QStringLiteral("row %1: %2").arg(row).arg(log.text(row, 80));
            return false;
        }
    }
    return true;
}

// A log recording into a file of its own, in a folder removed afterwards.
struct RecordedLog
{
    QTemporaryDir dir;
    std::string path = dir.filePath(QStringLiteral("r.hxrec")).toStdString();
    std::shared_ptr<RecordingWriter> recorder =
        std::make_shared<RecordingWriter>(RecordingWriter::AtPath{path}, 0, nullptr);
    TrafficLog log;

    void append(std::size_t i) { AppendMixed(log, i, recorder.get()); }
};

} // namespace

void TestTrafficLog::renderedLines_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("send") << int(LineKind::Send) << QByteArray("\xAA\x00\x0F", 3)
                          << "Send:AA 00 0F ";
    QTest::newRow("received: two spaces after the colon, none at the end")
        << int(LineKind::Received) << QByteArray("\xAA\x00\x03", 3) << "Rece Buffer :  AA 00 03";
    QTest::newRow("received nothing")
        << int(LineKind::Received) << QByteArray() << "Rece Buffer : ";
    QTest::newRow("chinese notice")
        << int(LineKind::Text) << QByteArray() << QString::fromUtf8("<Message> 帧错误");
    QTest::newRow("empty text") << int(LineKind::Text) << QByteArray() << "";
}

void TestTrafficLog::renderedLines()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    TrafficLog log;
    log.appendText(0, u"before");
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    switch (LineKind(kind)) {
    case LineKind::Send: log.appendSend(0, data, std::size_t(bytes.size())); break;
    case LineKind::Received: log.appendReceived(0, data, std::size_t(bytes.size())); break;
    case LineKind::Text: log.appendText(0, text); break;
    }
    log.appendText(0, u"after");
    QCOMPARE(log.size(), std::size_t(3));
    QCOMPARE(int(log.kind(1)), kind);
    QCOMPARE(log.text(1), text);
    QCOMPARE(log.text(0), QStringLiteral("before"));
    QCOMPARE(log.text(2), QStringLiteral("after"));
}

void TestTrafficLog::frameMarks_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qulonglong>("frames");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<qulonglong>("storedFrames");
    QTest::addColumn<bool>("storedFailed");
    const int received = int(LineKind::Received);
    const QByteArray rx("\xAA\x00\x03", 3);
    const QString rxText = QStringLiteral("Rece Buffer :  AA 00 03");
    QTest::newRow("received, one frame ok")
        << received << rx << rxText << 1ull << false << 1ull << false;
    QTest::newRow("received, one of three failed")
        << received << rx << rxText << 3ull << true << 3ull << true;
    QTest::newRow("received, no frame")
        << received << rx << rxText << 0ull << false << 0ull << false;
    QTest::newRow("received, 255 frames")
        << received << rx << rxText << 255ull << false << 255ull << false;
    QTest::newRow("received, 256 frames saturate")
        << received << rx << rxText << 256ull << true << 255ull << true;
    QTest::newRow("received, 300 frames saturate")
        << received << rx << rxText << 300ull << false << 255ull << false;
    QTest::newRow("received, 2^40 frames saturate")
        << received << rx << rxText << (1ull << 40) << true << 255ull << true;
    QTest::newRow("received, failed without a frame is no mark")
        << received << rx << rxText << 0ull << true << 0ull << false;
    QTest::newRow("send has no mark") << int(LineKind::Send) << QByteArray("\xAA\x00\x0F", 3)
                                      << "Send:AA 00 0F " << 0ull << false << 0ull << false;
    QTest::newRow("text has no mark")
        << int(LineKind::Text) << QByteArray("<Message> \xE5\xB8\xA7\xE9\x94\x99\xE8\xAF\xAF")
        << QString::fromUtf8("<Message> 帧错误") << 0ull << false << 0ull << false;
}

void TestTrafficLog::frameMarks()
{
    // A line between two lines carrying every mark bit: its mark, kind, payload and text come
    // back as given, and so do theirs (a mark leaking into the offset would cut payloads).
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(qulonglong, frames);
    QFETCH(bool, failed);
    QFETCH(qulonglong, storedFrames);
    QFETCH(bool, storedFailed);
    TrafficLog log;
    const FrameMark full{FrameMark::MaxFrames, true, FrameMark::MaxHeld};
    const std::uint64_t held = 25; // the most a scanner holds: beside every other mark bit
    const std::uint8_t before[5] = {0xAA, 1, 2, 3, 4};
    const std::uint8_t after[2] = {0xFF, 0xFE};
    log.appendReceived(0, before, sizeof before, full);
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    switch (LineKind(kind)) {
    case LineKind::Send: log.appendSend(0, data, std::size_t(bytes.size())); break;
    case LineKind::Received:
        log.appendReceived(0, data, std::size_t(bytes.size()), {frames, failed, held});
        break;
    case LineKind::Text: log.appendText(0, text); break;
    }
    log.appendReceived(0, after, sizeof after, full);

    QCOMPARE(log.size(), std::size_t(3));
    QCOMPARE(int(log.kind(1)), kind);
    QCOMPARE(log.frameMark(1).frames, std::uint64_t(storedFrames));
    QCOMPARE(log.frameMark(1).failed, storedFailed);
    QCOMPARE(log.frameMark(1).held, LineKind(kind) == LineKind::Received ? held : 0);
    QVERIFY(log.payload(1) == std::vector<std::uint8_t>(data, data + bytes.size()));
    QCOMPARE(log.text(1), text);

    for (std::size_t row : {std::size_t(0), std::size_t(2)}) {
        QCOMPARE(int(log.kind(row)), int(LineKind::Received));
        QVERIFY(log.frameMark(row) == full);
    }
    QVERIFY(log.payload(0) == std::vector<std::uint8_t>(std::begin(before), std::end(before)));
    QVERIFY(log.payload(2) == std::vector<std::uint8_t>(std::begin(after), std::end(after)));
    QCOMPARE(log.text(0), QStringLiteral("Rece Buffer :  AA 01 02 03 04"));
    QCOMPARE(log.text(2), QStringLiteral("Rece Buffer :  FF FE"));
}

void TestTrafficLog::screenTextIsAPrefix()
{
    // A row on screen renders only what can fit, never a long chunk whole.
    TrafficLog log;
    std::vector<std::uint8_t> chunk(3000, 0xAB);
    log.appendReceived(0, chunk.data(), chunk.size());
    log.appendSend(0, chunk.data(), 26);
    const QString full = log.text(0);
    QCOMPARE(full.size(), 14 + 3 * 3000);
    const QString head = log.text(0, 100);
    QVERIFY(head.size() >= 100 && head.size() < 120);
    QVERIFY(full.startsWith(head));
    QCOMPARE(log.text(1, 1000), log.text(1));
    QVERIFY(log.text(1).startsWith(log.text(1, 10)));

    // An empty line first: no payload chunk exists yet for it to lie in.
    TrafficLog empty;
    empty.appendReceived(0, chunk.data(), 0);
    QCOMPARE(empty.text(0).size(), 14);
}

void TestTrafficLog::linesAcrossChunkBoundaries()
{
    // Enough 26-byte lines and one big chunk to cross several 1 MiB payload chunks and
    // 64 Ki-line index chunks; every line must come back as it went in.
    TrafficLog log;
    std::vector<std::uint8_t> frame(26);
    const std::size_t lines = 100'000;
    for (std::size_t i = 0; i < lines; ++i) {
        std::iota(frame.begin(), frame.end(), std::uint8_t(i));
        log.appendSend(0, frame.data(), frame.size());
        if (i == 50'000) {
            std::vector<std::uint8_t> big(3 << 20);
            std::iota(big.begin(), big.end(), std::uint8_t(7));
            log.appendReceived(0, big.data(), big.size());
            QVERIFY(log.payload(log.size() - 1) == big);
        }
    }
    QCOMPARE(log.size(), lines + 1);
    for (std::size_t row :
         {std::size_t(0), std::size_t(40'329), std::size_t(65'536), std::size_t(99'000), lines}) {
        const std::size_t i = row > 50'000 ? row - 1 : row;
        std::iota(frame.begin(), frame.end(), std::uint8_t(i));
        QCOMPARE(int(log.kind(row)), int(LineKind::Send));
        QVERIFY2(log.payload(row) == frame, qPrintable(QString::number(row)));
        // Rendered from its chunk, or gathered first where it crosses into the next (40'329).
        TrafficLog alone;
        alone.appendSend(0, frame.data(), frame.size());
        QCOMPARE(log.text(row), alone.text(0));
    }
    // Far less than the text would take (83 UTF-16 characters = 166 bytes a line).
    QVERIFY(log.memoryBytes() < lines * 48 + (5 << 20));
}

void TestTrafficLog::clearReleasesEverything()
{
    TrafficLog log;
    const std::uint8_t b[26] = {};
    for (int i = 0; i < 1000; ++i)
        log.appendSend(0, b, 26);
    QVERIFY(log.memoryBytes() > 0);
    log.clear();
    QCOMPARE(log.size(), std::size_t(0));
    QCOMPARE(log.memoryBytes(), std::size_t(0));
    log.appendText(0, u"again");
    QCOMPARE(log.text(0), QStringLiteral("again"));
}

void TestTrafficLog::framesOfEachLineFoundAgain_data()
{
    QTest::addColumn<int>("header"); // -1: none
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed : {1u, 2u, 3u}) {
        QTest::newRow(qPrintable(QStringLiteral("header AA, seed %1").arg(seed))) << 0xAA << seed;
        QTest::newRow(qPrintable(QStringLiteral("no header, seed %1").arg(seed))) << -1 << seed;
    }
}

void TestTrafficLog::framesOfEachLineFoundAgain()
{
    // Received lines in random chunks, marked as the window marks them, with sends and notices
    // between: the frames found again for each line are those the scanner found in it, and
    // all of them together are every frame it found, in order.
    QFETCH(int, header);
    QFETCH(unsigned, seed);
    const std::optional<std::uint8_t> head =
        header < 0 ? std::nullopt : std::optional<std::uint8_t>(header);
    std::mt19937 random(seed);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 400; ++i) {
        std::uint8_t frame[FrameLength] = {0xAA};
        for (std::size_t j = 1; j < ChecksumIndex; ++j)
            frame[j] = std::uint8_t(random() % 4 == 0 ? 0xAA : random());
        frame[ChecksumIndex] = Checksum(frame, ChecksumIndex) + (random() % 8 == 0 ? 1 : 0);
        stream.insert(stream.end(), frame, frame + FrameLength);
        for (unsigned junk = random() % 4; junk > 0; --junk)
            stream.push_back(std::uint8_t(random()));
    }
    TrafficLog log;
    FrameScanner scanner(head);
    std::vector<std::vector<CheckedFrame>> perLine;
    std::vector<std::size_t> received;
    for (std::size_t pos = 0; pos < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random() % 80, stream.size() - pos);
        FrameMark mark;
        mark.held = scanner.held();
        std::vector<CheckedFrame> found;
        scanner.feed(stream.data() + pos, n, [&](std::span<const std::uint8_t> f, bool ok) {
            found.push_back({{f.begin(), f.end()}, ok});
            mark.failed = mark.failed || !ok;
        });
        mark.frames = found.size();
        received.push_back(log.size());
        log.appendReceived(0, stream.data() + pos, n, mark);
        perLine.push_back(std::move(found));
        if (random() % 3 == 0)
            log.appendSend(0, stream.data() + pos, std::min<std::size_t>(n, FrameLength));
        if (random() % 5 == 0)
            log.appendText(0, u"<Message> between");
        pos += n;
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        const std::vector<CheckedFrame> again =
            FramesEndingIn(log, received[i], DefaultDefinition(head));
        QCOMPARE(again.size(), perLine[i].size());
        for (std::size_t f = 0; f < again.size(); ++f)
            QVERIFY(again[f].bytes == perLine[i][f].bytes && again[f].ok == perLine[i][f].ok);
        total += again.size();
    }
    QCOMPARE(total, scanner.counts().ok + scanner.counts().bad);
    QVERIFY(total > 300);
}

void TestTrafficLog::timesKeptToTheMicrosecond_data()
{
    QTest::addColumn<QList<qint64>>("times");
    const qint64 start = 1'797'000'000'000'000; // December 2026, in microseconds
    const qint64 halfHour = 1'800'000'000;
    QTest::newRow("a line a millisecond") << QList<qint64>{start, start + 1000, start + 2000};
    QTest::newRow("a line before the one above it (a chunk read before a send)")
        << QList<qint64>{start, start + 35'000, start + 12, start + 35'001};
    QTest::newRow("gaps beyond 32 bits of microseconds, each way")
        << QList<qint64>{start, start + 3 * halfHour, start + 3 * halfHour + 1,
                         start - 5 * halfHour, start + 100LL * 24 * 2 * halfHour};
    QTest::newRow("exactly at the edge of a stretch") << QList<qint64>{
        start, start + 2'147'483'647, start + 2'147'483'648, start - 2'147'483'648};
    QTest::newRow("before 1970") << QList<qint64>{-5'000'000, 0, 7};
}

void TestTrafficLog::timesKeptToTheMicrosecond()
{
    QFETCH(QList<qint64>, times);
    TrafficLog log;
    const std::uint8_t frame[3] = {0xAA, 0, 3};
    for (qsizetype i = 0; i < times.size(); ++i) {
        switch (i % 3) {
        case 0: log.appendSend(times[i], frame, 3); break;
        case 1: log.appendReceived(times[i], frame, 3, {1, false, 0}); break;
        case 2: log.appendText(times[i], u"notice"); break;
        }
    }
    for (qsizetype i = 0; i < times.size(); ++i)
        QCOMPARE(log.time(std::size_t(i)), times[i]);
    QCOMPARE(log.frameMark(1), (FrameMark{1, false, 0}));
}

void TestTrafficLog::snapshotIsUntouchedByWhatFollows()
{
    TrafficLog log;
    std::vector<std::uint8_t> chunk(3000);
    std::iota(chunk.begin(), chunk.end(), std::uint8_t(0));
    // Enough lines to fill more than one chunk of each store, so the snapshot shares them.
    for (int i = 0; i < 70'000; ++i)
        log.appendReceived(1000 + i, chunk.data(), std::size_t(20 + i % 7));
    const TrafficLog snapshot = log.snapshot();
    const QString lastText = log.text(log.size() - 1);
    for (int i = 0; i < 1000; ++i)
        log.appendSend(5, chunk.data(), 26);
    QCOMPARE(snapshot.size(), std::size_t(70'000));
    QCOMPARE(snapshot.text(snapshot.size() - 1), lastText); // ends where it was taken
    log.clear();
    QCOMPARE(snapshot.time(69'999), Micros(1000 + 69'999));
    QCOMPARE(snapshot.payload(12'345),
             std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 20 + 12'345 % 7));
    TrafficLog frozen = snapshot.snapshot();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, frozen.appendText(0, u"more"));
}

QTEST_GUILESS_MAIN(TestTrafficLog)
#include "tst_trafficlog.moc"

void TestTrafficLog::linesAreReadBackFromTheRecording_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<bool>("readBack");
    QTest::newRow("a recording") << QStringLiteral("file") << true;
    QTest::newRow("a full disk: all in memory") << QStringLiteral("/dev/full") << false;
    QTest::newRow("no recording: all in memory") << QString() << false;
}

void TestTrafficLog::linesAreReadBackFromTheRecording()
{
    QFETCH(QString, writer);
    QFETCH(bool, readBack);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = writer == QStringLiteral("file")
                                 ? dir.filePath(QStringLiteral("r.hxrec")).toStdString()
                                 : writer.toStdString();
    TrafficLog log;
    std::shared_ptr<RecordingWriter> recorder;
    if (!writer.isEmpty())
        recorder = std::make_shared<RecordingWriter>(RecordingWriter::AtPath{path}, 0, nullptr);
    // Three whole chunks and some, with session marks between lines as Open COM makes them.
    const std::size_t rows = 3 * TrafficLog::ChunkRows + 1000;
    const std::uint8_t open[] = {'O', 'p', 'e', 'n'};
    for (std::size_t i = 0; i < rows; ++i) {
        if (i % 10'000 == 3 && recorder)
            recorder->appendMark(SessionMark::Opened, 0, open);
        AppendMixed(log, i, recorder.get());
        // Everything so far in the file: the chunks behind are let go of as lines come.
        if (recorder && i % 4096 == 0)
            recorder->flush();
    }
    QCOMPARE(log.size(), rows);
    QString why;
    QVERIFY2(SameAsMixed(log, 0, 1, why), qPrintable(why));
    if (readBack) {
        // The first two chunks are read back; the one with the dropped line and the last,
        // not yet whole, are not.
        QCOMPARE(log.linesInMemory(), TrafficLog::ChunkRows + 1000);
        // A line read back keeps its mark and a share of a sparse offset: of the 30 bytes or so
        // that it costs in memory, at least 24 are let go of.
        TrafficLog inMemory;
        for (std::size_t i = 0; i < rows; ++i)
            AppendMixed(inMemory, i);
        QVERIFY(log.memoryBytes() + 2 * TrafficLog::ChunkRows * 24 < inMemory.memoryBytes());
    } else {
        QCOMPARE(log.linesInMemory(), rows);
    }
    // Screen text of rows read back is rendered as in memory.
    TrafficLog plain;
    AppendMixed(plain, 7);
    QCOMPARE(log.text(7), plain.text(0));
    QCOMPARE(log.text(7, 20), plain.text(0, 20));
}

void TestTrafficLog::marksReadBackHowEverManyKinds_data()
{
    // A chunk read back keeps its marks in as few bits as the kinds of mark in it need.
    QTest::addColumn<int>("kinds");
    for (const int kinds : {1, 2, 3, 5, 17, 300, 5000})
        QTest::addRow("%d", kinds) << kinds;
}

void TestTrafficLog::marksReadBackHowEverManyKinds()
{
    QFETCH(int, kinds);
    RecordedLog recorded;
    TrafficLog &log = recorded.log;
    const auto markOf = [&](std::size_t row) {
        const std::uint64_t k = (row * 7919) % std::uint64_t(kinds); // every kind, scattered
        return FrameMark{k % 256, k % 256 != 0 && (k / 256) % 2 == 1, k / 512 % 32};
    };
    const std::uint8_t bytes[26] = {0xAA};
    for (std::size_t row = 0; row < TrafficLog::ChunkRows; ++row)
        log.appendReceived(0, bytes, sizeof bytes, markOf(row),
                           recorded.recorder->append(LineKind::Received, 0, bytes));
    recorded.recorder->flush();
    const std::uint8_t more[] = {'m', 'o', 'r', 'e'};
    for (std::size_t row = 0; row < TrafficLog::BlockRows; ++row)
        log.appendText(0, u"more", recorded.recorder->append(LineKind::Text, 0, more));
    QCOMPARE(log.linesInMemory(), TrafficLog::BlockRows);
    for (std::size_t row = 0; row < TrafficLog::ChunkRows; ++row) {
        if (log.frameMark(row) != markOf(row))
            QFAIL(qPrintable(QStringLiteral("row %1").arg(row)));
    }
}

void TestTrafficLog::snapshotKeepsWhatTheLogReadsBack()
{
    RecordedLog recorded;
    TrafficLog &log = recorded.log;
    const auto &recorder = recorded.recorder;
    for (std::size_t i = 0; i < TrafficLog::ChunkRows + 10; ++i)
        recorded.append(i);
    const TrafficLog before = log.snapshot(); // some of it maybe still on its way to the file
    recorder->flush();
    for (std::size_t i = TrafficLog::ChunkRows + 10; i < 2 * TrafficLog::ChunkRows + 300; ++i)
        recorded.append(i);
    QVERIFY(log.linesInMemory() < log.size()); // the first chunk was let go of
    const TrafficLog after = log.snapshot();
    log.clear();
    QString why;
    QCOMPARE(before.size(), TrafficLog::ChunkRows + 10);
    QVERIFY2(SameAsMixed(before, 0, 1, why), qPrintable(why));
    QCOMPARE(after.size(), 2 * TrafficLog::ChunkRows + 300);
    QVERIFY2(SameAsMixed(after, 0, 1, why), qPrintable(why));
}

void TestTrafficLog::aRecordingCutShortIsSaidInItsLines()
{
    RecordedLog recorded;
    TrafficLog &log = recorded.log;
    const std::string &path = recorded.path;
    for (std::size_t i = 0; i < TrafficLog::ChunkRows; ++i)
        recorded.append(i);
    recorded.recorder->flush();
    for (std::size_t i = 0; i < TrafficLog::BlockRows; ++i)
        recorded.append(TrafficLog::ChunkRows + i);
    QVERIFY(log.linesInMemory() < log.size());
    // Something outside cuts the file: the rows it no longer holds say so, the rest are there.
    std::filesystem::resize_file(path, 1000);
    QVERIFY(log.text(TrafficLog::ChunkRows - 1).contains(QStringLiteral("cannot be read back")));
    QCOMPARE(log.kind(TrafficLog::ChunkRows - 1), LineKind::Text);
    QString why;
    TrafficLog rest;
    AppendMixed(rest, TrafficLog::ChunkRows);
    QCOMPARE(log.text(TrafficLog::ChunkRows), rest.text(0));
    QVERIFY(log.text(0).size() > 0); // the first lines are still in the file's first 1000 bytes
}

void TestTrafficLog::aRecordingTakenAwayLeavesTheLinesInMemory()
{
    // Removed before the log first read from it: the lines stay in memory, and they go on
    // being recorded (into the file the writer still holds).
#ifdef _WIN32
    QSKIP("Windows does not remove a file that a writer holds open");
#endif
    RecordedLog recorded;
    TrafficLog &log = recorded.log;
    const std::size_t before = TrafficLog::ChunkRows - 1; // the log has not looked at it yet
    for (std::size_t i = 0; i < before; ++i)
        recorded.append(i);
    recorded.recorder->flush();
    QVERIFY(std::filesystem::remove(recorded.path));
    const std::uint64_t written = recorded.recorder->writtenBytes();
    for (std::size_t i = before; i < 2 * TrafficLog::ChunkRows + TrafficLog::BlockRows; ++i)
        recorded.append(i);
    recorded.recorder->flush();
    QVERIFY(recorded.recorder->writtenBytes() > written);
    QCOMPARE(log.linesInMemory(), log.size());
    QString why;
    QVERIFY2(SameAsMixed(log, 0, 97, why), qPrintable(why));
}

void TestTrafficLog::aLaterRecordingAtTheSameAddressIsAnother()
{
    // A recording ends and the next one is made where it was: the lines of the first are not
    // read back from the second's file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::optional<RecordingWriter> writer;
    writer.emplace(RecordingWriter::AtPath{dir.filePath(QStringLiteral("a.hxrec")).toStdString()},
                   0, nullptr);
    const RecordingWriter *first = &*writer;
    TrafficLog log;
    std::size_t row = 0;
    for (; row < TrafficLog::ChunkRows; ++row)
        AppendMixed(log, row, &*writer);
    writer.reset();
    writer.emplace(RecordingWriter::AtPath{dir.filePath(QStringLiteral("b.hxrec")).toStdString()},
                   0, nullptr);
    QVERIFY(&*writer == first);
    for (; row < 2 * TrafficLog::ChunkRows; ++row)
        AppendMixed(log, row, &*writer);
    writer->flush(); // the second file is as long as the first by now
    for (; row < 2 * TrafficLog::ChunkRows + TrafficLog::BlockRows; ++row)
        AppendMixed(log, row, &*writer);
    // The first chunk stays in memory; the second is read back from its own file.
    QCOMPARE(log.linesInMemory(), TrafficLog::ChunkRows + TrafficLog::BlockRows);
    QString why;
    QVERIFY2(SameAsMixed(log, 0, 1, why), qPrintable(why));
}
