// The recording's file calls on Windows (compat/win32, record/*Win.cpp): the writer's lock that
// keeps a second writer and the pruning off a live file without stopping its readers, the
// pruning's deletion, the export's replacing of a file by name, and the folder's place.

#include "record/Export.h"
#include "record/Recording.h"
#include "record/RecordingFolder.h"
#include "record/RecordingWriter.h"
#include "testsupport/ScopedEnv.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace hexframe;
namespace fs = std::filesystem;

namespace {

constexpr Micros T0 = 1'700'000'000'000'000;
constexpr Micros Second = 1'000'000;

std::vector<std::uint8_t> Frame(std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(26);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(seed + i);
    return bytes;
}

void WriteFile(const std::string &path, std::size_t size, char fill)
{
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Errors
{
    std::vector<std::string> seen;
    RecordingWriter::ErrorHandler handler()
    {
        return [this](const std::system_error &e) { seen.emplace_back(e.what()); };
    }
};

} // namespace

class TestWinRecording : public QObject
{
    Q_OBJECT
private slots:
    void pruneKeepsWhatIsHeld_data();
    void pruneKeepsWhatIsHeld();
    void aLiveRecordingIsReadWhileWritten();
    void aSecondWriterOfOneFileIsRefused();
    void exportReplacesTheFileOfItsName();
    void theFolderIsUnderLocalAppData();
    void aFolderOfAnyLetters();
};

void TestWinRecording::pruneKeepsWhatIsHeld_data()
{
    QTest::addColumn<qulonglong>("cap");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QList<int>>("removed");
    QTest::newRow("nothing held, down to the cap") << 1500ull << "" << QList<int>{0, 1};
    QTest::newRow("nothing held, cap zero") << 0ull << "" << QList<int>{0, 1, 2};
    // The oldest session is still being written: its lock keeps it.
    QTest::newRow("a live writer") << 0ull << "writer" << QList<int>{1, 2};
    // Open Recording reads the oldest one: its handle does not share deletion.
    QTest::newRow("a reader") << 0ull << "reader" << QList<int>{1, 2};
}

void TestWinRecording::pruneKeepsWhatIsHeld()
{
    QFETCH(qulonglong, cap);
    QFETCH(QString, holder);
    QFETCH(QList<int>, removed);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    Errors errors;
    std::optional<RecordingWriter> writer;
    std::optional<RecordingReader> reader;
    std::vector<std::string> sessions;
    if (holder == "writer") {
        writer.emplace(folder, T0, errors.handler());
        for (int i = 0; i < 10; ++i)
            writer->append(LineKind::Send, T0 + i, Frame(std::uint8_t(i)));
        writer->flush();
        sessions.push_back(writer->path());
    } else {
        sessions.push_back(folder + "/" + RecordingWriter::SessionFileName(T0));
        RecordingWriter finished(RecordingWriter::AtPath{sessions.back()}, T0, errors.handler());
        for (int i = 0; i < 10; ++i)
            finished.append(LineKind::Send, T0 + i, Frame(std::uint8_t(i)));
        finished.flush();
    }
    if (holder == "reader")
        reader.emplace(sessions.front());
    const std::uint64_t oldest = fs::file_size(sessions.front());
    QVERIFY(oldest < 1000);
    for (int i = 1; i < 3; ++i) {
        sessions.push_back(folder + "/" +
                           RecordingWriter::SessionFileName(T0 + Micros(i) * 60 * Second));
        WriteFile(sessions.back(), 1000, char('a' + i));
    }
    WriteFile(folder + "/notes.txt", 5000, 'n');

    const PruneResult result = PruneRecordings(folder, cap);
    std::vector<std::string> expected;
    std::uint64_t kept = 0;
    for (int i = 0; i < 3; ++i) {
        if (removed.contains(i))
            expected.push_back(sessions[std::size_t(i)]);
        else
            kept += fs::file_size(sessions[std::size_t(i)]);
    }
    QCOMPARE(result.removed, expected);
    QCOMPARE(result.keptBytes, kept);
    for (std::size_t i = 0; i < sessions.size(); ++i)
        QCOMPARE(fs::exists(sessions[i]), !removed.contains(int(i)));
    QVERIFY(fs::exists(folder + "/notes.txt"));
    QVERIFY(errors.seen.empty());

    // Let go of, it goes with the next pruning.
    writer.reset();
    reader.reset();
    if (!holder.isEmpty()) {
        QCOMPARE(PruneRecordings(folder, 0).removed, std::vector<std::string>{sessions.front()});
        QVERIFY(!fs::exists(sessions.front()));
    }
}

void TestWinRecording::aLiveRecordingIsReadWhileWritten()
{
    QTemporaryDir dir;
    Errors errors;
    RecordingWriter writer(dir.path().toStdString(), T0, errors.handler());
    for (int i = 0; i < 5; ++i)
        writer.append(LineKind::Received, T0 + i * Second, Frame(std::uint8_t(i)));
    writer.flush();
    // The writer's lock is far past the data: reading is not stopped, and the lines written so
    // far read back as they were appended.
    RecordingReader reader(writer.path());
    QCOMPARE(reader.header().start, T0);
    Record record;
    int n = 0;
    while (reader.next(record)) {
        QCOMPARE(record.kind, LineKind::Received);
        QCOMPARE(record.time, T0 + n * Second);
        QCOMPARE(record.bytes, Frame(std::uint8_t(n)));
        ++n;
    }
    QCOMPARE(n, 5);
    QVERIFY(reader.problems().empty());
    // The writer goes on meanwhile.
    writer.append(LineKind::Send, T0 + 9 * Second, Frame(9));
    writer.flush();
    QVERIFY(!writer.failed());
    QVERIFY(errors.seen.empty());
}

void TestWinRecording::aSecondWriterOfOneFileIsRefused()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("chosen.hxrec")).toStdString();
    Errors first, second;
    RecordingWriter writer(RecordingWriter::AtPath{path}, T0, first.handler());
    writer.append(LineKind::Send, T0, Frame(1));
    writer.flush();
    const std::uint64_t size = fs::file_size(path);
    {
        RecordingWriter other(RecordingWriter::AtPath{path}, T0, second.handler());
        other.append(LineKind::Send, T0, Frame(2));
        other.flush();
        QVERIFY(other.failed());
    }
    QCOMPARE(second.seen.size(), std::size_t(1));
    QVERIFY2(second.seen.front().find("cannot lock the recording") != std::string::npos,
             second.seen.front().c_str());
    // The other neither emptied nor wrote the file of the first.
    QCOMPARE(fs::file_size(path), size);
    writer.append(LineKind::Send, T0 + 1, Frame(3));
    writer.flush();
    QVERIFY(!writer.failed());
    QVERIFY(first.seen.empty());
}

void TestWinRecording::exportReplacesTheFileOfItsName()
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("log.csv")).toStdString();
    WriteFile(path, 100000, 'x');
    ExportWriter exporter(path, ExportFormat::Csv);
    exporter.write(LineKind::Send, T0, Frame(0));
    exporter.finish();
    const std::string text = ReadAll(path);
    QVERIFY2(text.size() < 1000 && text.find("time,") == 0, text.substr(0, 80).c_str());
    // Written as bytes: the rows end in CR LF, not CR CR LF.
    QVERIFY(text.find("\r\n") != std::string::npos);
    QVERIFY(text.find("\r\r\n") == std::string::npos);
    QVERIFY(!fs::exists(path + ".part"));
}

void TestWinRecording::theFolderIsUnderLocalAppData()
{
    const ScopedEnv local("LOCALAPPDATA", std::string(R"(C:\Users\op\AppData\Local)"));
    QCOMPARE(QString::fromStdString(DefaultRecordingFolder()),
             QStringLiteral("C:/Users/op/AppData/Local/hexframe/hexframe/recordings"));
    // Made with its parents when the first session starts.
    QTemporaryDir dir;
    const ScopedEnv there("LOCALAPPDATA", dir.path().toStdString());
    Errors errors;
    RecordingWriter writer(DefaultRecordingFolder(), T0, errors.handler());
    writer.append(LineKind::Send, T0, Frame(0));
    writer.flush();
    QVERIFY2(errors.seen.empty(), errors.seen.empty() ? "" : errors.seen.front().c_str());
    QVERIFY(fs::exists(fs::u8path(DefaultRecordingFolder()) /
                       fs::u8path(fs::path(writer.path()).filename().string())));
}

void TestWinRecording::aFolderOfAnyLetters()
{
    // A user whose name is not in the system's ANSI code page: the paths are UTF-8 all the way
    // (the programs' manifest makes it the process code page), so the files are where the
    // wide-character calls of the pruning and Qt look for them.
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/Zo\u00eb \u6e2c\u8a66 \u0416";
    Errors errors;
    std::string path;
    {
        RecordingWriter writer(folder, T0, errors.handler());
        writer.append(LineKind::Send, T0, Frame(0));
        writer.flush();
        path = writer.path();
    }
    QVERIFY2(errors.seen.empty(), errors.seen.empty() ? "" : errors.seen.front().c_str());
    QVERIFY(fs::exists(fs::u8path(path)));
    {
        RecordingReader reader(path);
        Record record;
        QVERIFY(reader.next(record));
        QCOMPARE(record.bytes, Frame(0));
    }
    QCOMPARE(PruneRecordings(folder, 0).removed, std::vector<std::string>{path});
    QVERIFY(!fs::exists(fs::u8path(path)));
}

QTEST_GUILESS_MAIN(TestWinRecording)
#include "tst_winrecording.moc"
