// The window's files: the recording of the program's run with each Open COM and Close marked
// in it, the log read back from it, what it says when it cannot record, and the File menu's save,
// open and export, with what can happen while they run on their thread.

#include "app/LogView.h"
#include "app/Main.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"
#include "support/Accessible.h"
#include "support/Controls.h"
#include "support/ModalWatcher.h"
#include "support/Records.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <thread>

using hexframe::LineKind;
using hexframe::Micros;
using hexframe::Record;
using hexframe::RecordingReader;

namespace {

// 2026-12-16 15:42:18.123456 UTC.
constexpr Micros Moment = 1'797'435'738'123'456;

std::vector<Record> ReadAll(const QString &path)
{
    RecordingReader reader(path.toStdString());
    return ::ReadAll(reader);
}

QStringList Recordings(const QString &folder)
{
    QStringList names =
        QDir(folder).entryList({QStringLiteral("*.hxrec")}, QDir::Files, QDir::Name);
    for (QString &name : names)
        name = QDir(folder).filePath(name);
    return names;
}

QString FileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QStringLiteral("<missing>");
}

QLabel *Panel(const TForm1 &form, const char *name)
{
    return Find<QLabel>(form, QString::fromLatin1(name));
}

} // namespace

class TestSessionFiles : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void runRecordedWithItsSessions();
    void exitLosesNothing();
    void unwritableFolderIsSaidOnce();
    void statusPanelsAreReadAsShown();
    void saveLogAsText_data();
    void saveLogAsText();
    void saveTakesTheLogAsItStoodWhenAsked();
    void saveTheWindowClosesOnReachesItsFile();
    void longSaveShowsProgressAndTheWindowGoesOn();
    void openRecordingShowsItReadOnly();
    void openingIsDroppedByWhatMakesItStale_data();
    void openingIsDroppedByWhatMakesItStale();
    void aLargeRecordingShowsItsLastScreenFirst_data();
    void aLargeRecordingShowsItsLastScreenFirst();
    void exportRecording();
    void badRecordingIsAClearError();
    void aRecordingIsCheckedWithItsDefinitions();

private:
    // Sends the default frame at `time` and receives `reply` at `time + 2000` µs, in as many
    // lines as it takes.
    void exchange(Micros time, std::vector<std::uint8_t> reply);
    bool waitForJob();
    // A session recorded (a whole frame back, then a stray chunk), copied to `name` in the
    // test's folder, as the run's own file goes on growing. Empty when it did not work.
    QString recordSession(const QString &name);

    QTemporaryDir m_dir;
    QString m_folder;
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
};

void TestSessionFiles::initTestCase()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

void TestSessionFiles::init()
{
    QVERIFY(m_dir.isValid());
    m_folder = m_dir.filePath(QStringLiteral("state/hexframe"));
    QDir(m_folder).removeRecursively();
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->useRecordingFolder(m_folder, std::uint64_t(1) << 30);
}

void TestSessionFiles::cleanup()
{
    m_form.reset();
}

QString TestSessionFiles::recordSession(const QString &name)
{
    if (!PressOpen(*m_form, m_comm))
        return {};
    const auto &frame = Frame(*m_form);
    exchange(Moment, std::vector<std::uint8_t>(frame.begin(), frame.end()));
    exchange(Moment + 10'000, {0x01, 0x02});
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    // Open COM, four lines, Close.
    if (!WaitUntil(
            [&] {
                const QStringList files = Recordings(m_folder);
                return files.size() == 1 && ReadAll(files.front()).size() == 6;
            },
            5000))
        return {};
    const QString path = m_dir.filePath(name);
    QFile::remove(path);
    return QFile::copy(Recordings(m_folder).front(), path) ? path : QString();
}

void TestSessionFiles::exchange(Micros time, std::vector<std::uint8_t> reply)
{
    const qint64 rows = ListBox1(*m_form).count();
    const qint64 lines = 1 + std::max<qint64>(1, (qint64(reply.size()) + 2047) / 2048);
    m_comm->clock = time;
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    m_comm->clock = time + 2000;
    m_comm->receive(std::move(reply));
    QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() == rows + lines; }, 5000));
}

bool TestSessionFiles::waitForJob()
{
    return WaitUntil([&] { return !FileJobShown(*m_form); }, 30000);
}

void TestSessionFiles::runRecordedWithItsSessions()
{
    using hexframe::SessionMark;
    m_form->AddLog(QStringLiteral("<Message> before the session"));
    QVERIFY(PressOpen(*m_form, m_comm));
    exchange(Moment, {0xAA, 0x01});
    m_form->AddLog(QStringLiteral("<Message> 帧错误"));
    exchange(Moment + 1000, std::vector<std::uint8_t>(5000, 0x55)); // three "Rece Buffer" lines
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    m_form->AddLog(QStringLiteral("<Message> after the session"));
    // A reopen ends one session and starts the next; sends after a failed write are logged
    // with no port open.
    QVERIFY(PressOpen(*m_form, m_comm));
    QVERIFY(PressOpen(*m_form, m_comm));
    m_comm->failOutputAt = 0;
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QVERIFY(m_form->session().recording()); // still recording after the failed write

    // One file for the run: every line of the log in it, the sessions marked between them.
    QCOMPARE(Recordings(m_folder).size(), 1);
    const hexframe::LogView &view = ListBox1(*m_form);
    const hexframe::TrafficLog &log = view.lines();
    std::vector<Record> records;
    const auto lineCount = [&] {
        return std::count_if(records.begin(), records.end(),
                             [](const Record &r) { return r.mark == SessionMark::None; });
    };
    QTRY_COMPARE((records = ReadAll(Recordings(m_folder).front()), lineCount()),
                 std::ptrdiff_t(log.size()));
    QString marks;
    std::size_t row = 0;
    for (const Record &record : records) {
        if (record.mark != SessionMark::None) {
            marks += QStringLiteral("%1:%2;").arg(row).arg(
                QString::fromUtf8(reinterpret_cast<const char *>(record.bytes.data()),
                                  qsizetype(record.bytes.size())));
            continue;
        }
        QCOMPARE(record.kind, log.kind(row));
        QCOMPARE(record.time, log.time(row));
        QCOMPARE(record.bytes, log.payload(row));
        ++row;
    }
    // The device COM1 stands for, as the status bar's device panel gives it whole.
    const QString device = StatusPanel(*m_form, 1)->toolTip().mid(int(qstrlen("COM1: ")));
    const QString open = QStringLiteral("Open COM1 (%1) at 9600,n,8,1").arg(device);
    QCOMPARE(marks, QStringLiteral("1:%1;8:Close COM1;9:%1;9:Close COM1;9:%1;").arg(open) +
                        QStringLiteral("%1:Close COM1;").arg(log.size() - 1));
    QCOMPARE(records[2].time, Moment);
    QCOMPARE(records[3].time, Moment + 2000);
}

void TestSessionFiles::exitLosesNothing()
{
    QVERIFY(PressOpen(*m_form, m_comm));
    for (int i = 0; i < 500; ++i)
        QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    const QStringList made = Recordings(m_folder);
    QCOMPARE(made.size(), 1);
    const QString &path = made.front();
    m_form->close();
    m_form.reset(); // the window goes at once: nothing waits for a flush interval
    QCOMPARE(Recordings(m_folder), QStringList{path});
    RecordingReader reader(path.toStdString());
    const std::vector<Record> records = ReadAll(reader);
    QCOMPARE(std::count_if(records.begin(), records.end(),
                           [](const Record &r) { return r.kind == LineKind::Send; }),
             std::ptrdiff_t(500));
    QCOMPARE(records.back().mark, hexframe::SessionMark::Closed); // quitting closes the port
    QVERIFY(!reader.tornTail());
}

void TestSessionFiles::unwritableFolderIsSaidOnce()
{
    // A folder under a plain file cannot be made, whoever runs the test.
    QFile blocker(m_dir.filePath(QStringLiteral("plain")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_form->useRecordingFolder(m_dir.filePath(QStringLiteral("plain/hexframe")), 1 << 20);
    QVERIFY(PressOpen(*m_form, m_comm));
    hexframe::LogView &log = ListBox1(*m_form);
    QTRY_COMPARE(log.count(), 1);
    QVERIFY2(log.lineText(0).startsWith(QStringLiteral("<Error> Recording stopped: ")),
             qPrintable(log.lineText(0)));
    QVERIFY(log.lineText(0).contains(QStringLiteral("plain/hexframe")));
    QVERIFY(log.lineText(0).endsWith(
        QStringLiteral("(the log keeps its lines in memory from here on)")));
    QCOMPARE(Panel(*m_form, "RecordPanel")->text(), QStringLiteral("Not recording"));

    // The program goes on: it sends, and a second session says nothing more.
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QVERIFY(PressOpen(*m_form, m_comm));
    QVERIFY(!m_form->session().recording());
    QVERIFY(DeliverPosted());
    QCOMPARE(log.count(), 2);
    QVERIFY(log.lineText(1).startsWith(QStringLiteral("Send:")));
}

void TestSessionFiles::statusPanelsAreReadAsShown()
{
    // A screen reader reads each panel's text, kept current as it changes; what the panel is
    // comes in its description.
    const QString path = recordSession(QStringLiteral("panels.hxrec"));
    QVERIFY(!path.isEmpty());
    const auto &frame = Frame(*m_form);
    m_form->openRecording(path);
    QVERIFY(waitForJob());
    QTRY_VERIFY(!Panel(*m_form, "ReplyPanel")->text().isEmpty());

    const struct
    {
        const char *panel, *description, *shows;
    } panels[] = {
        {"FramePanel", "Frame check", "frames: 1 ok, 0 bad, 2 skipped"},
        {"ReplyPanel", "Reply time", "reply 2.000 ms (median 2.000, max 2.000)"},
        {"JobPanel", "File", "panels.hxrec: 6 lines"},
    };
    for (const auto &p : panels) {
        QLabel *panel = Panel(*m_form, p.panel);
        QTRY_COMPARE(panel->text(), QString::fromLatin1(p.shows));
        QCOMPARE(AccessibleText(panel, QAccessible::Name), panel->text());
        QCOMPARE(AccessibleText(panel, QAccessible::Description),
                 QString::fromLatin1(p.description));
        // A label announces a new text only while it has no accessible name of its own.
        QVERIFY2(panel->accessibleName().isEmpty(), p.panel);
    }

    // A recording that stops: the panel says so, and why, to a screen reader too.
    QFile blocker(m_dir.filePath(QStringLiteral("plain")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_form->useRecordingFolder(m_dir.filePath(QStringLiteral("plain/hexframe")), 1 << 20);
    QVERIFY(PressOpen(*m_form, m_comm));
    QLabel *record = Panel(*m_form, "RecordPanel");
    QTRY_COMPARE(record->text(), QStringLiteral("Not recording"));
    QCOMPARE(AccessibleText(record, QAccessible::Name), QStringLiteral("Not recording"));
    const QString why = AccessibleText(record, QAccessible::Description);
    QVERIFY2(why.startsWith(QStringLiteral("Recording stopped: ")) &&
                 why.contains(QStringLiteral("plain/hexframe")),
             qPrintable(why));
    QVERIFY(record->accessibleName().isEmpty());

    // The counts change: read anew.
    exchange(Moment + 20'000, std::vector<std::uint8_t>(frame.begin(), frame.end()));
    QLabel *counts = Panel(*m_form, "FramePanel");
    QTRY_COMPARE(counts->text(), QStringLiteral("frames: 1 ok, 0 bad, 0 skipped"));
    QCOMPARE(AccessibleText(counts, QAccessible::Name), counts->text());
}

void TestSessionFiles::saveLogAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    const QString send = QStringLiteral(
        "Send:AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 98 ");
    QTest::newRow("txt") << "log.txt"
                         << "2026-12-16 15:42:18.123456 " + send + "\n" +
                                "2026-12-16 15:42:18.125456 Rece Buffer :  AA 01\n" +
                                "2026-12-16 15:42:18.133456 " + send + "\n" +
                                "2026-12-16 15:42:18.135456 Rece Buffer :  AA 02\n";
    const QString hex = send.mid(5).trimmed();
    QTest::newRow("csv, any case")
        << "log.CSV"
        << "time,delta_us,kind,length,hex\r\n"
           "2026-12-16 15:42:18.123456,,send,26," +
               hex + "\r\n" + "2026-12-16 15:42:18.125456,2000,receive,2,AA 01\r\n" +
               "2026-12-16 15:42:18.133456,8000,send,26," + hex + "\r\n" +
               "2026-12-16 15:42:18.135456,2000,receive,2,AA 02\r\n";
}

void TestSessionFiles::saveLogAsText()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QVERIFY(PressOpen(*m_form, m_comm));
    m_form->AddLog(QStringLiteral("<Message> cleared away"));
    QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton); // the log since Clear
    exchange(Moment, {0xAA, 0x01});
    exchange(Moment + 10'000, {0xAA, 0x02});
    const QString path = m_dir.filePath(name);
    m_form->saveLogAs(path);
    QVERIFY(waitForJob());
    QCOMPARE(FileText(path), expected);
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    QCOMPARE(Panel(*m_form, "JobPanel")->text(), QStringLiteral("Saved 4 lines to %1").arg(name));
}

void TestSessionFiles::saveTakesTheLogAsItStoodWhenAsked()
{
    // Between the command and the end of the save, the log goes on: a line comes, and Clear.
    QVERIFY(PressOpen(*m_form, m_comm));
    exchange(Moment, {0xAA, 0x01});
    const QString path = m_dir.filePath(QStringLiteral("asked.txt"));
    m_form->saveLogAs(path);
    m_comm->clock = Moment + 50'000;
    m_comm->receive({0xBB});
    QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m_form->saveLogAs(path)); // one at a time
    QVERIFY(waitForJob());
    const QStringList lines = FileText(path).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[1].endsWith(QStringLiteral("Rece Buffer :  AA 01")));
    QVERIFY(Find<QAction>(*m_form, "actionSaveLogAs")->isEnabled()); // back on once it ended
}

void TestSessionFiles::saveTheWindowClosesOnReachesItsFile()
{
    QVERIFY(PressOpen(*m_form, m_comm));
    for (int i = 0; i < 20'000; ++i)
        m_form->AddLog(QStringLiteral("<Message> line"));
    const QString path = m_dir.filePath(QStringLiteral("closing.txt"));
    m_form->saveLogAs(path);
    m_form.reset();
    QCOMPARE(FileText(path).count('\n'), 20'000);
}

void TestSessionFiles::longSaveShowsProgressAndTheWindowGoesOn()
{
    // A save that cannot get on (its file is a pipe nobody reads yet) takes as long as the
    // test likes: past the delay its progress shows, and the window sends meanwhile.
    QVERIFY(PressOpen(*m_form, m_comm));
    for (int i = 0; i < 1000; ++i)
        m_form->AddLog(QStringLiteral("<Message> line"));
    const QString path = m_dir.filePath(QStringLiteral("slow.txt"));
    QCOMPARE(::mkfifo((path + QStringLiteral(".part")).toLocal8Bit().constData(), 0600), 0);
    auto *bar = Find<QProgressBar>(*m_form, "JobProgress");
    QVERIFY(bar->isHidden());
    m_form->saveLogAs(path);
    QVERIFY(WaitUntil([&] { return bar->isVisible(); }, 10000));
    QCOMPARE(Panel(*m_form, "JobPanel")->text(), QStringLiteral("Saving slow.txt..."));
    QVERIFY(!Find<QAction>(*m_form, "actionOpenRecording")->isEnabled());
    const qint64 rows = ListBox1(*m_form).count();
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QCOMPARE(ListBox1(*m_form).count(), rows + 1);

    // Let it through: the pipe is read to its end (a pipe cannot be synced, so the save then
    // fails, and says so).
    std::string got;
    std::thread reader([&] {
        QFile pipe(path + QStringLiteral(".part"));
        if (pipe.open(QIODevice::ReadOnly))
            got = pipe.readAll().toStdString();
    });
    ModalWatcher watcher;
    QVERIFY(WaitUntil([&] { return !FileJobShown(*m_form); }, 30000));
    reader.join();
    QCOMPARE(std::count(got.begin(), got.end(), '\n'), 1000L); // the log as it was asked for
    QVERIFY(bar->isHidden());
    QVERIFY(Find<QAction>(*m_form, "actionOpenRecording")->isEnabled());
    QTRY_COMPARE(watcher.texts.size(), 1);
}

void TestSessionFiles::openRecordingShowsItReadOnly()
{
    const QString path = recordSession(QStringLiteral("session.hxrec"));
    QVERIFY(!path.isEmpty());

    // Shown again in a window that has a port open and other lines in its log.
    QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton);
    QVERIFY(PressOpen(*m_form, m_comm));
    m_form->AddLog(QStringLiteral("<Message> live"));
    m_form->openRecording(path);
    QVERIFY(!PortShownOpen(*m_form)); // closed as Close closes it
    QVERIFY(!Button(*m_form, "btnSend")->isEnabled());
    QVERIFY(!Button(*m_form, "Button1")->isEnabled());
    QVERIFY(waitForJob());
    const hexframe::TrafficLog &log = ListBox1(*m_form).lines();
    const std::vector<Record> records = ReadAll(path);
    QCOMPARE(log.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        QCOMPARE(log.kind(i), records[i].kind);
        QCOMPARE(log.time(i), records[i].time);
        QCOMPARE(log.payload(i), records[i].bytes);
    }
    // Where the port was opened and closed are lines of their own.
    QVERIFY(log.text(0).startsWith(QStringLiteral("Open COM1 (")));
    QCOMPARE(log.text(5), QStringLiteral("Close COM1"));
    QCOMPARE(log.frameMark(2), (hexframe::FrameMark{1, false, 0})); // checked as it was shown
    QTRY_VERIFY(Panel(*m_form, "FramePanel")->text().startsWith(QStringLiteral("frames: 1 ok,")));
    QTRY_COMPARE(Panel(*m_form, "ReplyPanel")->text(),
                 QStringLiteral("reply 2.000 ms (median 2.000, max 2.000)"));
    QCOMPARE(Panel(*m_form, "JobPanel")->text(),
             QFileInfo(path).fileName() + QStringLiteral(": 6 lines"));
    QVERIFY(!Button(*m_form, "btnSend")->isEnabled());

    // Clear, or Open COM, ends it.
    QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton);
    QCOMPARE(ListBox1(*m_form).count(), 0);
    QVERIFY(!Button(*m_form, "btnSend")->isEnabled()); // no port open
    QVERIFY(PressOpen(*m_form, m_comm));
    QVERIFY(Button(*m_form, "btnSend")->isEnabled());
}

void TestSessionFiles::openingIsDroppedByWhatMakesItStale_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Clear") << "Button3";
    QTest::newRow("Open COM") << "btnOpen";
}

void TestSessionFiles::openingIsDroppedByWhatMakesItStale()
{
    QFETCH(QString, action);
    const QString path = m_dir.filePath(QStringLiteral("stale.hxrec"));
    {
        hexframe::RecordingWriter writer(hexframe::RecordingWriter::AtPath{path.toStdString()},
                                         Moment, {});
        const std::uint8_t bytes[2] = {0xAA, 0x55};
        for (int i = 0; i < 1000; ++i)
            writer.append(LineKind::Received, Moment + i, bytes);
    }
    m_form->AddLog(QStringLiteral("<Message> here before"));
    m_form->openRecording(path);
    // No event has been handled since: whatever the reader has done, the window has not
    // taken its result yet.
    QTest::mouseClick(Button(*m_form, action), Qt::LeftButton);
    QVERIFY(!FileJobShown(*m_form));
    QCOMPARE(Panel(*m_form, "JobPanel")->text(), QStringLiteral("Opening cancelled"));
    QVERIFY(DeliverPosted());
    QCOMPARE(ListBox1(*m_form).count(), action == QLatin1String("Button3") ? 0 : 1);
}

void TestSessionFiles::aLargeRecordingShowsItsLastScreenFirst_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("meanwhile");
    // Past the size that shows its last screen first (16 MiB): 600,000 records of 33 bytes.
    QTest::newRow("a notice logged") << 600'000 << QString();
    QTest::newRow("Clear") << 600'000 << "Button3";
    QTest::newRow("Open COM") << 600'000 << "btnOpen";
    QTest::newRow("a smaller file, read whole first") << 3'000 << QString();
}

void TestSessionFiles::aLargeRecordingShowsItsLastScreenFirst()
{
    QFETCH(int, lines);
    QFETCH(QString, meanwhile);
    const QString path = m_dir.filePath(QStringLiteral("large.hxrec"));
    const auto Lines = std::size_t(lines);
    const auto frameOf = [](std::size_t i) {
        std::vector<std::uint8_t> frame(26, std::uint8_t(i >> 8));
        frame[0] = 0xAA;
        frame[1] = std::uint8_t(i);
        return frame;
    };
    {
        hexframe::RecordingWriter writer(hexframe::RecordingWriter::AtPath{path.toStdString()},
                                         Moment, {});
        for (std::size_t i = 0; i < Lines; ++i)
            writer.append(i % 2 ? LineKind::Received : LineKind::Send, Moment + Micros(i) * 500,
                          frameOf(i));
    }
    m_form->AddLog(QStringLiteral("<Message> here before"));
    m_form->openRecording(path);
    const hexframe::LogView &view = ListBox1(*m_form);
    // The last screen comes first (unless the whole file was read as soon): its last row is
    // the file's last line, and it is in view.
    QVERIFY(WaitUntil([&] { return view.lines().size() > 1 || !FileJobShown(*m_form); }, 30000));
    QCOMPARE(view.lines().payload(view.lines().size() - 1), frameOf(Lines - 1));
    QCOMPARE(view.topIndex(), std::max<qint64>(0, view.count() - view.fullRows()));
    if (!meanwhile.isEmpty()) {
        // What makes the file stale drops the rest of it; nothing comes back later.
        QTest::mouseClick(Button(*m_form, meanwhile), Qt::LeftButton);
        QVERIFY(!FileJobShown(*m_form));
        QVERIFY(DeliverPosted());
        QVERIFY(view.count() < qint64(Lines));
        if (meanwhile == QLatin1String("Button3"))
            QCOMPARE(view.count(), 0);
        return;
    }
    // A line logged while the rest is read follows the whole file, and the end stays in view.
    m_form->AddLog(QStringLiteral("<Message> meanwhile"));
    QVERIFY(waitForJob());
    QCOMPARE(view.count(), qint64(Lines) + 1);
    QCOMPARE(view.lineText(qint64(Lines)), QStringLiteral("<Message> meanwhile"));
    QCOMPARE(view.topIndex(), view.count() - view.fullRows());
    // The file's lines are read back from it, not held.
    const hexframe::TrafficLog &log = view.lines();
    QVERIFY(log.linesInMemory() < hexframe::TrafficLog::ChunkRows);
    for (const std::size_t row : {std::size_t(0), Lines / 5 + 7, Lines - 1}) {
        QCOMPARE(log.payload(row), frameOf(row));
        QCOMPARE(log.time(row), Moment + Micros(row) * 500);
        QCOMPARE(log.kind(row), row % 2 ? LineKind::Received : LineKind::Send);
    }
    QCOMPARE(Panel(*m_form, "JobPanel")->text(),
             QStringLiteral("large.hxrec: %1 lines").arg(lines));
}

void TestSessionFiles::exportRecording()
{
    QVERIFY(PressOpen(*m_form, m_comm));
    exchange(Moment, {0xAA, 0x01});
    exchange(Moment + 10'000, {0xAA, 0x02});
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    QTRY_COMPARE(Recordings(m_folder).size(), 1);
    QTRY_COMPARE(ReadAll(Recordings(m_folder).front()).size(), std::size_t(6));
    const QString out = m_dir.filePath(QStringLiteral("export.txt"));
    m_form->exportRecording(Recordings(m_folder).front(), out);
    QVERIFY(waitForJob());
    QCOMPARE(ListBox1(*m_form).count(), 4); // the log is not touched
    const QStringList lines = FileText(out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6); // Open COM and Close among them
    QVERIFY(lines[5].endsWith(QStringLiteral(" Close COM1")));
    QCOMPARE(lines[4], QStringLiteral("2026-12-16 15:42:18.135456 Rece Buffer :  AA 02"));
    QCOMPARE(Panel(*m_form, "JobPanel")->text(), QStringLiteral("Exported to export.txt"));
}

void TestSessionFiles::badRecordingIsAClearError()
{
    const QString path = m_dir.filePath(QStringLiteral("notes.hxrec"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("just some text\n");
    file.close();
    ModalWatcher watcher;
    m_form->openRecording(path);
    QTRY_COMPARE(watcher.texts.size(), 1);
    QVERIFY2(watcher.texts[0].contains(path), qPrintable(watcher.texts[0]));
    QVERIFY(!FileJobShown(*m_form));
    QVERIFY(Find<QAction>(*m_form, "actionOpenRecording")->isEnabled());
    QCOMPARE(Panel(*m_form, "JobPanel")->text(), QStringLiteral("Opening notes.hxrec failed"));
}

void TestSessionFiles::aRecordingIsCheckedWithItsDefinitions()
{
    // Default frames, then 8-byte frames with a CRC-16/MODBUS from the second line on, then a
    // definition that does not read (damage), which leaves the one before in force.
    const std::string modbus = "version = 1\n[length]\nfixed = 8\n[checksum]\nkind = \"crc\"\n"
                               "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n";
    const std::string broken = "version = 1\n[length]\n";
    const auto text = [](const std::string &s) {
        return std::span(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    };
    hexframe::SendFrame frame;
    frame.reset();
    const std::vector<std::uint8_t> read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    const QString path = m_dir.filePath(QStringLiteral("frames.hxrec"));
    {
        hexframe::RecordingWriter writer(hexframe::RecordingWriter::AtPath{path.toStdString()},
                                         Moment, {});
        writer.append(LineKind::Received, Moment, frame.SendBuf);
        writer.appendMark(hexframe::SessionMark::Definition, Moment + 1, text(modbus));
        writer.append(LineKind::Received, Moment + 2, read);
        writer.appendMark(hexframe::SessionMark::Definition, Moment + 3, text(broken));
        std::vector<std::uint8_t> two = read;
        two.insert(two.end(), read.begin(), read.end());
        writer.append(LineKind::Received, Moment + 4, two);
    }
    // Opened while another header is in force: a recording that names its frames is checked
    // with them, the default frame's header AA where it names none.
    QTimer answer; // View > Header Byte...'s question answered with 55
    connect(&answer, &QTimer::timeout, this, [] {
        if (auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            input->setTextValue(QStringLiteral("55"));
            input->accept();
        }
    });
    answer.start(5);
    Find<QAction>(*m_form, QStringLiteral("actionHeaderByte"))->trigger();
    answer.stop();
    QCOMPARE(Find<QAction>(*m_form, QStringLiteral("actionHeaderByte"))->text(),
             QStringLiteral("&Header Byte: 55..."));
    m_form->openRecording(path);
    QVERIFY(waitForJob());
    const hexframe::TrafficLog &log = ListBox1(*m_form).lines();
    QCOMPARE(log.size(), std::size_t(3)); // the definitions are not lines
    // The one that does not read is said as hexframe-cli convert says it.
    const QString job = Panel(*m_form, "JobPanel")->text();
    QVERIFY2(job.startsWith(QStringLiteral("frames.hxrec: 3 lines, 1 damaged record(s) skipped")),
             qPrintable(job));
    QVERIFY2(job.contains(QStringLiteral("a frame definition that does not read (")) &&
                 job.endsWith(QStringLiteral("the frames after it are read by the one before)")),
             qPrintable(job));
    QCOMPARE(log.frameMark(0), (hexframe::FrameMark{1, false, 0}));
    QCOMPARE(log.frameMark(1), (hexframe::FrameMark{1, false, 0}));
    QCOMPARE(log.frameMark(2), (hexframe::FrameMark{2, false, 0}));
    const hexframe::TrafficSession &session = m_form->session();
    QCOMPARE(session.definitionOfRow(0)->source, hexframe::DefaultDefinition()->source);
    QCOMPARE(session.definitionOfRow(2)->source, modbus);
    // The window's own definition counts afresh from the rows that follow.
    QCOMPARE(session.definition(), hexframe::DefaultDefinition(0x55));
    QTRY_COMPARE(Panel(*m_form, "FramePanel")->text(),
                 QStringLiteral("frames: 0 ok, 0 bad, 0 skipped"));
}

QTEST_MAIN(TestSessionFiles)
#include "tst_sessionfiles.moc"
