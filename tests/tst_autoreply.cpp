// Tools > Auto Reply: the window standing in for a device, answering the frames it receives
// by a rules file; the dialog that loads the file and shows its rules and their hits; and
// what a load meets on its thread: a faulty file, a newer load, the window going.

#include "app/AutoReplyDialog.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "record/Recording.h"
#include "session/AutoReply.h"
#include "support/FileDialog.h"
#include "support/Records.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using hexframe::AutoReply;
using hexframe::AutoReplyDialog;
using hexframe::ChecksumIndex;
using hexframe::FrameLength;

namespace {

using Bytes = QByteArray;

const QString WriteFailed = QStringLiteral("<Error> Failed to write data to port !");

// The default frame with bytes 4 and 5 set; its checksum right unless `bad`.
Bytes Frame(std::uint8_t b4, std::uint8_t b5, bool bad = false)
{
    Bytes b(FrameLength, '\0');
    const std::uint8_t head[] = {0xAA, 0x00, 0x03, 0xE9, b4, b5, 0x00, 0x01};
    std::copy(std::begin(head), std::end(head), b.begin());
    const auto *data = reinterpret_cast<const std::uint8_t *>(b.constData());
    b[ChecksumIndex] = char(hexframe::Checksum(data, ChecksumIndex) + (bad ? 1 : 0));
    return b;
}

// What the rules below answer: the frame with its first byte and byte 4 replaced, and the
// checksum computed, or `literal` as the rule writes it.
Bytes Reply(std::uint8_t first, const Bytes &request, std::uint8_t b4, int literal = -1)
{
    Bytes b = request;
    b[0] = char(first);
    b[4] = char(b4);
    const auto *data = reinterpret_cast<const std::uint8_t *>(b.constData());
    b[ChecksumIndex] = char(literal >= 0 ? literal : hexframe::Checksum(data, ChecksumIndex));
    return b;
}

Bytes Times(const char *token, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out += Bytes(i ? " " : "") + token;
    return out;
}

// Requests 01 and 02 answered; the rule on line 3 is never reached, since line 2 answers
// every frame it would.
const Bytes Rules = "# a device answering requests 01 and 02\n"
                    "AA 00 03 E9 01 ?? 00 01 " +
                    Times("??", 18) + " -> 55 == == == 81 == == == " + Times("==", 17) +
                    " 00   # the checksum is computed\n"
                    "AA 00 03 E9 01 07 00 01 " +
                    Times("??", 18) + " -> 66 " + Times("==", 25) +
                    "\n"
                    "AA 00 03 E9 02 ?? 00 01 " +
                    Times("??", 18) + " -> 77 == == == 82 " + Times("==", 20) +
                    " !00  # sent as written\n";
// Another device: a single rule answering request 01 with 99.
const Bytes OtherRules =
    "AA 00 03 E9 01 " + Times("??", 21) + " -> 99 " + Times("==", 24) + " 00\n";

QString SendLine(const Bytes &bytes)
{
    return QStringLiteral("Send:") + QString::fromLatin1(bytes.toHex(' ').toUpper()) + ' ';
}

QString ReceivedLine(const Bytes &bytes)
{
    return QStringLiteral("Rece Buffer :  ") + QString::fromLatin1(bytes.toHex(' ').toUpper());
}

std::vector<std::uint8_t> Vector(const Bytes &bytes)
{
    return {bytes.begin(), bytes.end()};
}

bool WriteFile(const QString &path, const Bytes &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

class TestAutoReply : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void toolsMenuOpensTheDialog();
    void answers_data();
    void answers();
    void repliesAreSendsOfTheirOwn();
    void heldBytesForgotten_data();
    void heldBytesForgotten();
    void faultyFileKeepsTheRulesBefore_data();
    void faultyFileKeepsTheRulesBefore();
    void rulesFileKeptForReload();

    // What answering and loading meet midway.
    void failedReplyStopsTheLinesAnswers();
    void repliesOfOneLineAreNotPurgedByEachOther();
    void loadEndingAfterTheWindowClosedIsDropped();
    void windowGoesWhileARulesFileIsStillBeingWritten();
    void onlyTheNewestLoadTakesEffect();

private:
    const AutoReply &autoReply() const { return m_form->session().autoReply(); }
    AutoReplyDialog *dialog();
    // Load Rules... answered with `path`: the load started, not waited for.
    bool pick(const QString &path)
    {
        return ClickAnsweringFile(Find<QPushButton>(*dialog(), "loadRules"), path);
    }
    // Loads `path` and waits until every load started has reported.
    bool load(const QString &path);
    bool loadRules(const Bytes &text = Rules);
    void answer(bool on) { Find<QCheckBox>(*dialog(), "answerFrames")->setChecked(on); }
    // Bytes arriving as one chunk: shown as one row once the settle time is over.
    void arrive(const Bytes &bytes);
    QStringList shownHits();
    QString shown(const char *label) { return Find<QLabel>(*dialog(), label)->text(); }

    QTemporaryDir m_dir;
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
};

void TestAutoReply::init()
{
    QVERIFY(m_dir.isValid());
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form, m_comm));
}

void TestAutoReply::cleanup()
{
    m_form.reset();
}

AutoReplyDialog *TestAutoReply::dialog()
{
    auto *found = m_form->findChild<AutoReplyDialog *>(QStringLiteral("AutoReplyDialog"));
    if (!found || !found->isVisible()) {
        Find<QAction>(*m_form, "actionAutoReply")->trigger();
        found = Find<AutoReplyDialog>(*m_form, "AutoReplyDialog");
    }
    return found;
}

bool TestAutoReply::load(const QString &path)
{
    if (!pick(path))
        return false;
    return WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000);
}

bool TestAutoReply::loadRules(const Bytes &text)
{
    const QString path = m_dir.filePath(QStringLiteral("rules.txt"));
    return WriteFile(path, text) && load(path);
}

void TestAutoReply::arrive(const Bytes &bytes)
{
    const qint64 rows = ListBox1(*m_form).count();
    m_comm->receive(Vector(bytes));
    QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() > rows; }, 5000));
}

QStringList TestAutoReply::shownHits()
{
    QTableWidget *table = dialog()->table();
    QStringList hits;
    for (int row = 0; row < table->rowCount(); ++row)
        hits << table->item(row, AutoReplyDialog::Hits)->text();
    return hits;
}

void TestAutoReply::toolsMenuOpensTheDialog()
{
    QStringList menus;
    for (QAction *menu : Find<QMenuBar>(*m_form, "MenuBar")->actions())
        menus << menu->text();
    QCOMPARE(menus, (QStringList{"&File", "&Port", "&View", "&Tools"}));
    Find<QAction>(*m_form, "actionAutoReply")->trigger();
    auto *shown = Find<AutoReplyDialog>(*m_form, "AutoReplyDialog");
    QVERIFY(shown->isVisible());
    QVERIFY(!shown->isModal());
    QCOMPARE(shown->findChild<QLabel *>("rulesInEffect")->text(),
             QStringLiteral("No rules loaded"));
    QVERIFY(!Find<QCheckBox>(*shown, "answerFrames")->isChecked()); // off at each start

    // Each control can be found by its name and read out by a screen reader.
    QList<QWidget *> controls = shown->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QAbstractButton *button : Find<QDialogButtonBox>(*shown, "autoReplyButtons")->buttons())
        controls << button;
    for (QWidget *control : controls) {
        QVERIFY2(!control->objectName().isEmpty(), control->metaObject()->className());
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }
}

void TestAutoReply::answers_data()
{
    QTest::addColumn<Bytes>("received");
    QTest::addColumn<bool>("answering");
    QTest::addColumn<Bytes>("reply"); // empty: none
    QTest::addColumn<QStringList>("hits");

    const Bytes request = Frame(1, 5);
    QTest::newRow("matched, the reply's checksum computed")
        << request << true << Reply(0x55, request, 0x81) << QStringList{"1", "0", "0"};
    QTest::newRow("two rules match: the first answers")
        << Frame(1, 7) << true << Reply(0x55, Frame(1, 7), 0x81) << QStringList{"1", "0", "0"};
    QTest::newRow("!XX: the checksum sent as written")
        << Frame(2, 5) << true << Reply(0x77, Frame(2, 5), 0x82, 0x00)
        << QStringList{"0", "0", "1"};
    QTest::newRow("bad checksum: not answered")
        << Frame(1, 5, true) << true << Bytes() << QStringList{"0", "0", "0"};
    QTest::newRow("no rule matches")
        << Frame(3, 5) << true << Bytes() << QStringList{"0", "0", "0"};
    QTest::newRow("answering off") << request << false << Bytes() << QStringList{"0", "0", "0"};
}

void TestAutoReply::answers()
{
    QFETCH(Bytes, received);
    QFETCH(bool, answering);
    QFETCH(Bytes, reply);
    QFETCH(QStringList, hits);
    QVERIFY(loadRules());
    QCOMPARE(shown("rulesInEffect"), QStringLiteral("rules.txt: 3 rules"));
    answer(answering);
    arrive(received);

    // A reply is written as soon as its request is in the log: nothing comes later.
    const hexframe::LogView &log = ListBox1(*m_form);
    QCOMPARE(log.lineText(0), ReceivedLine(received));
    if (reply.isEmpty()) {
        QCOMPARE(log.count(), 1);
        QVERIFY(m_comm->sent.empty());
    } else {
        QCOMPARE(log.count(), 2);
        QCOMPARE(log.lineText(1), SendLine(reply));
        QCOMPARE(log.itemIndex(), 1);
        QCOMPARE(m_comm->sent, Vector(reply));
    }
    QTRY_COMPARE(shownHits(), hits);
    QTableWidget *table = dialog()->table();
    QCOMPARE(table->item(0, AutoReplyDialog::Line)->text(), QStringLiteral("2"));
    QCOMPARE(table->item(2, AutoReplyDialog::Line)->text(), QStringLiteral("4"));
    QCOMPARE(table->item(2, AutoReplyDialog::Reply)->text().right(6), QStringLiteral("== !00"));
}

void TestAutoReply::repliesAreSendsOfTheirOwn()
{
    // Recorded as sends, but not the operator's: the Send Data field, the baud rate of the
    // last send and the device's reply times are left as they were.
    QVERIFY(m_dir.isValid());
    const QString folder = m_dir.filePath(QStringLiteral("recordings"));
    m_form->useRecordingFolder(folder, std::uint64_t(1) << 30);
    QVERIFY(PressOpen(*m_form, m_comm));
    QVERIFY(loadRules());
    answer(true);
    arrive(Frame(1, 5));
    arrive(Frame(2, 5));
    QCOMPARE(ListBox1(*m_form).count(), 4);
    QVERIFY(Field(*m_form, "EditSend")->text().isEmpty());
    QVERIFY(StatusPanel(*m_form, 0)->text().isEmpty());
    QCOMPARE(m_form->session().replyTimes().count(), std::uint64_t(0)); // the panel is empty

    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    QStringList files;
    QTRY_COMPARE((files = QDir(folder).entryList({QStringLiteral("*.hxrec")}, QDir::Files)).size(),
                 1);
    // The log's lines, with the sessions marked between them.
    std::vector<hexframe::Record> records;
    QTRY_COMPARE((records =
                      [&] {
                          hexframe::RecordingReader reader(
                              QDir(folder).filePath(files[0]).toStdString());
                          std::vector<hexframe::Record> lines = ReadAll(reader);
                          std::erase_if(lines, [](const hexframe::Record &r) {
                              return r.mark != hexframe::SessionMark::None;
                          });
                          return lines;
                      }())
                     .size(),
                 std::size_t(4));
    const hexframe::TrafficLog &log = ListBox1(*m_form).lines();
    for (std::size_t i = 0; i < records.size(); ++i) {
        QCOMPARE(records[i].kind, log.kind(i));
        QCOMPARE(records[i].time, log.time(i));
        QCOMPARE(records[i].bytes, log.payload(i));
    }
    QCOMPARE(records[1].bytes, Vector(Reply(0x55, Frame(1, 5), 0x81)));
}

void TestAutoReply::heldBytesForgotten_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("hits");
    // The frame cut by the step is not answered; the hits start again only with new rules.
    QTest::newRow("Open COM") << "open" << QStringList{"2", "0", "0"};
    QTest::newRow("Clear") << "clear" << QStringList{"2", "0", "0"};
    QTest::newRow("rules loaded again") << "reload" << QStringList{"1", "0", "0"};
    QTest::newRow("answering off and on") << "answer" << QStringList{"2", "0", "0"};
}

void TestAutoReply::heldBytesForgotten()
{
    QFETCH(QString, step);
    QFETCH(QStringList, hits);
    QVERIFY(loadRules());
    answer(true);
    const Bytes cut = Frame(1, 5);
    arrive(Frame(1, 4) + cut.left(10));
    if (step == QLatin1String("open")) {
        QVERIFY(PressOpen(*m_form, m_comm));
    } else if (step == QLatin1String("clear")) {
        QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton);
    } else if (step == QLatin1String("reload")) {
        QTest::mouseClick(Find<QPushButton>(*dialog(), "reloadRules"), Qt::LeftButton);
        QVERIFY(WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000));
    } else {
        answer(false);
        answer(true);
    }
    arrive(cut.mid(10) + Frame(1, 6));
    QCOMPARE(m_comm->sent, Vector(Reply(0x55, Frame(1, 4), 0x81) + Reply(0x55, Frame(1, 6), 0x81)));
    QCOMPARE(autoReply().hits(), (std::vector<std::uint64_t>{hits[0].toULongLong(), 0, 0}));
    QTRY_COMPARE(shownHits(), hits);
}

void TestAutoReply::faultyFileKeepsTheRulesBefore_data()
{
    QTest::addColumn<Bytes>("text"); // what rules.txt holds at Reload; empty: it is gone
    QTest::addColumn<QString>("problem");
    QTest::newRow("a byte that is no hex")
        << ("# line 1\n" + Rules.split('\n')[1] + "\nAA 00 03 E9XY\n")
        << "rules.txt: line 3, column 12: expected two hex digits or ??";
    QTest::newRow("a pattern too short")
        << Bytes("\n\nAA 00 03 -> 55\n")
        << "rules.txt: line 3: the pattern has 3 bytes, a frame has 26";
    QTest::newRow("larger than a rules file may be")
        << Bytes(AutoReply::MaxFileBytes + 1, '#')
        << "rules.txt: larger than 16 MiB, the most a rules file may be";
    QTest::newRow("gone") << Bytes() << "rules.txt: No such file or directory";
}

void TestAutoReply::faultyFileKeepsTheRulesBefore()
{
    QFETCH(Bytes, text);
    QFETCH(QString, problem);
    QVERIFY(loadRules());
    answer(true);
    const QString path = m_dir.filePath(QStringLiteral("rules.txt"));
    if (text.isEmpty())
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(WriteFile(path, text));
    QTest::mouseClick(Find<QPushButton>(*dialog(), "reloadRules"), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000));

    QCOMPARE(shown("loadProblem"), problem + "\nThe rules shown above stay in effect.");
    QCOMPARE(shown("rulesInEffect"), QStringLiteral("rules.txt: 3 rules"));
    QCOMPARE(dialog()->table()->rowCount(), 3);
    arrive(Frame(1, 5));
    QCOMPARE(ListBox1(*m_form).lineText(1), SendLine(Reply(0x55, Frame(1, 5), 0x81)));

    // Put right, the file loads, and the problem is gone.
    QVERIFY(WriteFile(path, OtherRules));
    QTest::mouseClick(Find<QPushButton>(*dialog(), "reloadRules"), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000));
    QCOMPARE(shown("rulesInEffect"), QStringLiteral("rules.txt: 1 rule"));
    QVERIFY(Find<QLabel>(*dialog(), "loadProblem")->isHidden());
}

void TestAutoReply::rulesFileKeptForReload()
{
    const QString rules = m_dir.filePath(QStringLiteral("device.rules"));
    QVERIFY(WriteFile(rules, Rules));
    QSettings settings(m_dir.filePath(QStringLiteral("hexframe.conf")), QSettings::IniFormat);
    m_form->useSettings(&settings);
    QVERIFY(!Find<QPushButton>(*dialog(), "reloadRules")->isEnabled()); // nothing to reload

    // Load Rules asks for the file.
    QVERIFY(ClickAnsweringFile(Find<QPushButton>(*dialog(), "loadRules"), rules));
    QVERIFY(WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000));
    QCOMPARE(shown("rulesInEffect"), QStringLiteral("device.rules: 3 rules"));
    answer(true);
    m_form->useSettings(nullptr);
    m_form.reset();

    // The next run offers the file again, answering off until it is turned on.
    m_comm = ShowWithFake(m_form);
    m_form->useSettings(&settings);
    QVERIFY(PressOpen(*m_form, m_comm));
    QVERIFY(!autoReply().answering());
    QVERIFY(!autoReply().hasRules());
    auto *reload = Find<QPushButton>(*dialog(), "reloadRules");
    QVERIFY(reload->isEnabled());
    QTest::mouseClick(reload, Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000));
    QCOMPARE(shown("rulesInEffect"), QStringLiteral("device.rules: 3 rules"));
    arrive(Frame(1, 5));
    QCOMPARE(ListBox1(*m_form).count(), 1);
    m_form->useSettings(nullptr);
}

void TestAutoReply::repliesOfOneLineAreNotPurgedByEachOther()
{
    // A line slower than the replies: the first is still queued when the second is written,
    // and must still go out whole, as a device answers every request.
    QVERIFY(loadRules());
    answer(true);
    m_comm->queueDrains = false;
    m_comm->writes.clear();
    arrive(Frame(1, 5) + Frame(1, 6));
    QCOMPARE(ListBox1(*m_form).count(), 3);
    QCOMPARE(m_comm->sent, Vector(Reply(0x55, Frame(1, 5), 0x81) + Reply(0x55, Frame(1, 6), 0x81)));
    QCOMPARE(m_comm->writesOf({QStringLiteral("OutBufferCount")}), QStringList());
}

void TestAutoReply::failedReplyStopsTheLinesAnswers()
{
    QVERIFY(loadRules());
    answer(true);
    // Two requests in one line; the first reply's write fails.
    m_comm->failOutputAt = 0;
    arrive(Frame(1, 5) + Frame(1, 6));
    QVERIFY(!PortShownOpen(*m_form));
    const hexframe::LogView &log = ListBox1(*m_form);
    QCOMPARE(log.lineText(0), ReceivedLine(Frame(1, 5) + Frame(1, 6)));
    QCOMPARE(log.lineText(1), WriteFailed);
    // The reply is logged as a send the operator's would be after a failed write, and the
    // second request goes unanswered: nothing written, logged or counted for it.
    QCOMPARE(log.lineText(2), SendLine(Reply(0x55, Frame(1, 5), 0x81)));
    QCOMPARE(log.count(), 3);
    QVERIFY(m_comm->sent.empty());
    QCOMPARE(autoReply().hits(), (std::vector<std::uint64_t>{1, 0, 0}));
}

void TestAutoReply::loadEndingAfterTheWindowClosedIsDropped()
{
    const QString path = m_dir.filePath(QStringLiteral("rules.txt"));
    QVERIFY(WriteFile(path, Rules));
    dialog();
    // Its result can only come through the event loop, after the close.
    QVERIFY(pick(path));
    m_form->close();
    QVERIFY(WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000));
    QVERIFY(!autoReply().hasRules());
    QCOMPARE(Find<QLabel>(*m_form, "rulesInEffect")->text(), QStringLiteral("No rules loaded"));
}

void TestAutoReply::windowGoesWhileARulesFileIsStillBeingWritten()
{
    // A pipe whose writer has written nothing yet: the load waits for it, and the window going
    // must not. Should it wait, the watchdog ends the writing, and the test says so.
    const QString fifo = m_dir.filePath(QStringLiteral("rules.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(writer >= 0);
    QVERIFY(pick(fifo));
    QVERIFY(autoReply().loading());

    std::mutex mutex;
    std::condition_variable wake;
    bool gone = false;
    bool rescued = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, std::chrono::seconds(60), [&] { return gone; })) {
            rescued = true;
            ::close(writer);
        }
    });
    m_form->close();
    m_form.reset();
    {
        std::lock_guard lock(mutex);
        gone = true;
    }
    wake.notify_one();
    watchdog.join();
    if (!rescued)
        ::close(writer);
    QVERIFY2(!rescued, "the window waited for the rules file's writer");
}

void TestAutoReply::onlyTheNewestLoadTakesEffect()
{
    // The first file is a pipe that is written only once the second load has ended: its
    // result comes last, after a newer load, and must change nothing.
    const QString fifo = m_dir.filePath(QStringLiteral("first.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(writer >= 0);
    const QString second = m_dir.filePath(QStringLiteral("second.txt"));
    QVERIFY(WriteFile(second, OtherRules));
    answer(true);
    QVERIFY(pick(fifo));
    QVERIFY(pick(second));
    QVERIFY(WaitUntil([&] { return autoReply().hasRules(); }, 10000));
    QCOMPARE(autoReply().pendingLoads(), std::size_t(1)); // the first still reading
    QCOMPARE(shown("rulesInEffect"), QStringLiteral("second.txt: 1 rule"));

    const bool written =
        ::write(writer, Rules.constData(), std::size_t(Rules.size())) == Rules.size();
    ::close(writer);
    QVERIFY(written);
    QVERIFY(WaitUntil([&] { return autoReply().pendingLoads() == 0; }, 10000));
    QCOMPARE(autoReply().rulesFile(), second);
    QCOMPARE(shown("rulesInEffect"), QStringLiteral("second.txt: 1 rule"));
    QVERIFY(Find<QLabel>(*dialog(), "loadProblem")->isHidden());
    arrive(Frame(1, 5));
    QCOMPARE(ListBox1(*m_form).lineText(1), SendLine(Reply(0x99, Frame(1, 5), 0x01)));
}

QTEST_MAIN(TestAutoReply)
#include "tst_autoreply.moc"
