// View > Frame Definition… in the window: the frames of a definition counted in FramePanel and
// read in the frame table, the dialog that says what a definition says, the choice kept
// between runs, a file that does not read, and what happens while a file is still being read
// (a newer pick, the window closing, a pick made before the start's read is in).

#include "app/DefinitionDialog.h"
#include "app/DefinitionFiles.h"
#include "app/FrameTable.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "support/Accessible.h"
#include "support/Definitions.h"
#include "support/Fifo.h"
#include "support/ModalWatcher.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QStatusBar>
#include <QStatusTipEvent>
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

using hexframe::DefinitionDialog;
using hexframe::DefinitionReader;
using hexframe::FrameTable;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The path is cleaned because tests compare it as plain text with the data of the dialog's list
// and with DefinitionFileShown(); a ".." or doubled slash in HEXFRAME_FRAMES would make equal
// files look different.
QString Example(const char *name)
{
    return QDir::cleanPath(QStringLiteral(HEXFRAME_FRAMES "/") + QLatin1String(name));
}

// A file that cannot be opened gives an empty array, the same as an empty file, so a caller learns
// of the failure only from what it checks next.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the whole text was taken. The QFile is closed as it goes out of scope, so a
// reader that opens the path after the return finds the text there.
bool WriteFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Joins the pieces in order. A braced piece such as {0x00} is a vector holding that one byte, not
// a count of bytes, so junk can be written inline between named frames.
Bytes Cat(std::initializer_list<Bytes> pieces)
{
    Bytes out;
    for (const Bytes &p : pieces)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies with an explicit size, so zero bytes inside a frame do not end the array early.
QByteArray AsBytes(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// These are the names the example files give themselves (sync-length-crc16.toml, xor-10.toml,
// modbus-rtu-8.toml), as inForce() returns them; renaming a definition in its file means changing
// it here too.
const QString Sync = QStringLiteral("Sync word, length byte, CRC-16/XMODEM");
const QString Xor = QStringLiteral("Header 7E, 10 bytes, XOR");
const QString Modbus = QStringLiteral("Modbus RTU request (8 bytes)");

} // namespace

// Drives the real window through its menu action, dialog and settings, with a fake port supplying
// the bytes. init() gives each test a new open window and cleanup() takes it away, while the
// temporary directory is shared by the whole run. The helpers act on whatever window m_form holds:
// a test opens the dialog, picks an entry, waits for its read and presses OK, then checks the
// session, the panel or the stored setting. Tests about timing use pipes, so a read lasts exactly
// until the test ends the writing.
class TestFrameDefinitionsWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void framesOfADefinitionCounted_data();
    void framesOfADefinitionCounted();
    void dialogSaysWhatTheDefinitionSays();
    void choiceKeptBetweenRuns();
    void brokenDefinitionRefused_data();
    void brokenDefinitionRefused();
    void newerPickOvertakesAFileStillBeingRead();
    void pickMadeWhileTheStartsReadRuns();
    void windowClosesWhileReading();
    void frameHeaderOnlyForTheDefaultFrame();

private:
    DefinitionDialog *openDialog();
    DefinitionDialog *dialog() const
    {
        // Looked up at each call, and null until the window has made the dialog. OK and Cancel
        // hide it without destroying it, which is why choose() can still ask it for its visibility
        // afterwards.
        return m_form->findChild<DefinitionDialog *>(QStringLiteral("DefinitionDialog"));
    }
    // The list's entry for `path` (empty: the default frame) picked; pick() awaits its read.
    bool select(const QString &path);
    bool pick(const QString &path);
    // Other File… answered with `path`, and its read awaited.
    bool pickFile(const QString &path);
    // `reader` is an object name: "definitionReader" for the dialog's picks,
    // "startDefinitionReader" for the file named by the settings.
    bool readsDone(const char *reader) const;
    void pressOk();
    // The dialog opened, `path` picked, OK pressed.
    bool choose(const QString &path);
    // Needs the dialog to exist: dialog() is dereferenced unchecked, so openDialog() has to come
    // first.
    QString shown(const char *name) const { return Find<QLabel>(*dialog(), name)->text(); }
    bool okEnabled() const { return Find<QPushButton>(*dialog(), "acceptDefinition")->isEnabled(); }
    // Empty when the session has no chosen definition, which is how the tests recognise the
    // default frame.
    QString inForce() const
    {
        const hexframe::DefinitionPtr &chosen = m_form->session().chosenDefinition();
        return chosen ? QString::fromStdString(chosen->name) : QString();
    }
    void arrive(const Bytes &bytes);

    // Not owned here: a window takes its port as a unique_ptr, so this pointer is good only as
    // long as the window it came with and is set again when ShowWithFake() makes another.
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
    // Lives as long as the test object, so files stay from one test to the next. hexframe.conf is
    // used by several tests; those that depend on a stored definition write the key themselves
    // first.
    QTemporaryDir m_dir;
};

// A failed check here keeps the test function from running, so the tests may rely on an exposed
// window with its port open.
void TestFrameDefinitionsWindow::init()
{
    QVERIFY(m_dir.isValid());
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form, m_comm));
}

// m_form is already empty after windowClosesWhileReading(), which destroys its window itself.
void TestFrameDefinitionsWindow::cleanup()
{
    if (m_form)
        m_form->useSettings(nullptr);
    m_form.reset();
}

// Returns null unless the action left the dialog visible. trigger() comes back while the dialog is
// still open, so the caller can go on to work in it.
DefinitionDialog *TestFrameDefinitionsWindow::openDialog()
{
    Find<QAction>(*m_form, QStringLiteral("actionFrameDefinition"))->trigger();
    DefinitionDialog *shownDialog = dialog();
    return shownDialog && shownDialog->isVisible() ? shownDialog : nullptr;
}

// Runs the event loop until the named reader has nothing pending, for 10 seconds at most; false
// means it was still busy then. Both readers are found from the window, the dialog's included.
bool TestFrameDefinitionsWindow::readsDone(const char *reader) const
{
    const auto *found = Find<DefinitionReader>(*m_form, QLatin1String(reader));
    return WaitUntil([&] { return found->pending() == 0; }, 10000);
}

// Only changes the list and returns at once, so a test can look at the dialog during the read. A
// path without an entry gives false; passing its index of -1 on would leave the box with nothing
// chosen.
bool TestFrameDefinitionsWindow::select(const QString &path)
{
    auto *choice = Find<QComboBox>(*dialog(), "definitionChoice");
    const int index = choice->findData(path);
    if (index < 0)
        return false;
    choice->setCurrentIndex(index);
    return true;
}

bool TestFrameDefinitionsWindow::pick(const QString &path)
{
    return select(path) && readsDone("definitionReader");
}

// Comes back once the file dialog is answered, without waiting for the read. Tests with a pipe
// need that to see the dialog in the middle of reading; the others call readsDone() next.
bool TestFrameDefinitionsWindow::pickFile(const QString &path)
{
    return ClickAnsweringFile(Find<QPushButton>(*dialog(), "definitionFile"), path);
}

// A real click and not a call to accept(), so a disabled OK button ignores it as it would the
// operator's; brokenDefinitionRefused() counts on that.
void TestFrameDefinitionsWindow::pressOk()
{
    QTest::mouseClick(Find<QPushButton>(*dialog(), "acceptDefinition"), Qt::LeftButton);
}

// True only if each step worked: the dialog opened, the path had an entry, its read ended, OK was
// enabled and pressing it closed the dialog. An empty path chooses the default frame.
bool TestFrameDefinitionsWindow::choose(const QString &path)
{
    if (!openDialog() || !pick(path) || !okEnabled())
        return false;
    pressOk();
    return !dialog()->isVisible();
}

// Waits until the log has grown before returning, so two calls give separate rows. A failed
// QVERIFY here leaves only this helper; the test is marked as failed but its caller carries on.
void TestFrameDefinitionsWindow::arrive(const Bytes &bytes)
{
    const qint64 rows = ListBox1(*m_form).count();
    m_comm->receive(bytes);
    QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() > rows; }, 5000));
}

// In each stream the cut lets the second chunk end two frames, or one for the 8-byte Modbus case,
// and the table lists just those. The counts cover the whole stream.
void TestFrameDefinitionsWindow::framesOfADefinitionCounted_data()
{
    QTest::addColumn<QString>("example");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("cut"); // the stream arrives in two chunks, cut here
    QTest::addColumn<QString>("counts");
    // The frame table of the second chunk's row: "verdict received/computed fields".
    QTest::addColumn<QStringList>("table");

    // The length byte 05 counts the bytes after it, so the frame has 3 + 5 = 8. Temperature 007B
    // is 123, times 0.1 gives 12.3; in the alarm, FFCE is -50 and gives -5.
    const Bytes reading = {0x55, 0xAA, 0x05, 0x01, 0x00, 0x7B, 0x1B, 0xD6};
    const Bytes damaged = {0x55, 0xAA, 0x05, 0x01, 0x00, 0x7B, 0x1B, 0xD7};
    const Bytes alarm = {0x55, 0xAA, 0x05, 0x02, 0xFF, 0xCE, 0xB6, 0x07};
    // The cut at 13 is 2 junk bytes, the 8 of the first frame and 3 of the damaged one. The
    // damaged frame thus starts in the first row but is listed in the second, where it ends.
    QTest::newRow("sync word, length byte, CRC-16: junk, good, bad CRC, good")
        << QStringLiteral("sync-length-crc16.toml")
        << AsBytes(Cat({{0x01, 0x02}, reading, damaged, alarm})) << 13
        << QStringLiteral("frames: 2 ok, 1 bad, 2 skipped")
        << QStringList{QStringLiteral("checksum error 1BD7/1BD6 type=reading temperature=12.3 °C"),
                       QStringLiteral("ok B607/B607 type=alarm temperature=-5 °C")};

    const Bytes read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    // The CRC arrives as 98 0B and the table shows it in that order, 980B, although its low byte
    // comes first. The cut at 12 falls one byte into this frame (3 + 8 + 1).
    const Bytes write = {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B};
    QTest::newRow("Modbus RTU, no header: junk, two requests, the CRC low byte first")
        << QStringLiteral("modbus-rtu-8.toml") << AsBytes(Cat({{0xFF, 0xFF, 0xFF}, read, write}))
        << 12 << QStringLiteral("frames: 2 ok, 0 bad, 3 skipped")
        << QStringList{
               QStringLiteral("ok 980B/980B device=1 function=write register register=1 count=3")};

    // The kinds of one definition: a read, its reply and an exception, junk before them.
    const Bytes one = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    // 002A is the 42 expected as the first register. In the exception, function 83 is 131, which
    // is 3 with the top bit set, hence "failed=read holding registers".
    const Bytes reply = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x39, 0x9B};
    const Bytes exception = {0x01, 0x83, 0x02, 0xC0, 0xF1};
    // The cut at 9 falls exactly between frames, 1 junk byte and the 8 of the read, so the second
    // row holds the reply and the exception whole.
    QTest::newRow("Modbus RTU kinds: a read, then its reply and an exception in one chunk")
        << QStringLiteral("modbus-rtu.toml") << AsBytes(Cat({{0xFF}, one, reply, exception})) << 9
        << QStringLiteral("frames: 3 ok, 0 bad, 1 skipped")
        << QStringList{QStringLiteral("ok 399B/399B read-holding-registers-reply device=1 "
                                      "function=read holding registers bytes=2 first=42"),
                       QStringLiteral("ok C0F1/C0F1 exception device=1 function=131 failed=read "
                                      "holding registers code=illegal data address")};

    // The last byte is the XOR of bytes 1 to 8, without the 7E: 01 to 08 together give 08. In the
    // two frames after it only 64 is not zero, so 64 is right and 74 is wrong; 0064 is also the
    // speed of 100.
    const Bytes running = {0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x08};
    const Bytes wrong = {0x7E, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x74};
    const Bytes stopped = {0x7E, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64};
    // The cut at 15 is the 10 bytes of the first frame, 1 junk byte and 4 of the bad frame.
    QTest::newRow("header 7E, XOR, a bit field: good, junk, bad, good")
        << QStringLiteral("xor-10.toml") << AsBytes(Cat({running, {0x00}, wrong, stopped})) << 15
        << QStringLiteral("frames: 2 ok, 1 bad, 1 skipped")
        << QStringList{QStringLiteral("checksum error 74/64 running=stopped speed=100 rpm"),
                       QStringLiteral("ok 64/64 running=stopped speed=100 rpm")};
}

// The definition is chosen before any byte arrives, so the counts start from nothing and cover
// exactly this stream.
void TestFrameDefinitionsWindow::framesOfADefinitionCounted()
{
    QFETCH(QString, example);
    QFETCH(QByteArray, stream);
    QFETCH(int, cut);
    QFETCH(QString, counts);
    QFETCH(QStringList, table);
    QVERIFY(choose(Example(example.toLatin1().constData())));
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(stream.constData());
    arrive(Bytes(bytes, bytes + cut));
    arrive(Bytes(bytes + cut, bytes + stream.size()));
    // Retried because arrive() waits only for the log row, not for the panel's text.
    QTRY_COMPARE(Find<QLabel>(*m_form, "FramePanel")->text(), counts);

    // The frames that end in the second row, with what the definition reads from them.
    hexframe::LogView &log = ListBox1(*m_form);
    log.setFocus();
    // Row 1 is the second chunk's, one row having come from each arrive(). Return on the selected
    // row then opens the frame table for it.
    log.setItemIndex(1);
    QTest::keyClick(&log, Qt::Key_Return);
    auto *frames = m_form->findChild<FrameTable *>(QStringLiteral("FrameTable"));
    QVERIFY(frames);
    QVERIFY(Find<QLabel>(*frames, "FrameTableSummary")
                ->text()
                .endsWith(QStringLiteral("Frames by ") + inForce()));
    const QTableWidget *view = frames->table();
    QStringList rows;
    for (int row = 0; row < view->rowCount(); ++row) {
        // The kind, when the definition has kinds: shown before the fields.
        const bool kinds = !view->isColumnHidden(FrameTable::Kind);
        // The five values go into one arg() call, which replaces them in a single pass, so a "%"
        // followed by a digit in a field's text could not be taken for a place marker.
        rows << QStringLiteral("%1 %2/%3 %4%5")
                    .arg(view->item(row, FrameTable::Verdict)->text(),
                         view->item(row, FrameTable::Received)->text(),
                         view->item(row, FrameTable::Computed)->text(),
                         kinds ? view->item(row, FrameTable::Kind)->text() + QLatin1Char(' ')
                               : QString(),
                         view->item(row, FrameTable::Fields)->text());
    }
    QCOMPARE(rows, table);
    frames->close();

    // The byte fields and Send are the default frame's, whatever is looked for.
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QCOMPARE(m_comm->sent, Bytes(Frame(*m_form).begin(), Frame(*m_form).end()));
    // Checked apart from the contents, since two empty byte lists would also compare equal.
    QCOMPARE(m_comm->sent.size(), std::size_t(hexframe::FrameLength));
}

// Goes through one dialog object from start to end: read the default, look at two examples,
// cancel, choose one, open again, and go back to the default. Each step starts from the state the
// last one left.
void TestFrameDefinitionsWindow::dialogSaysWhatTheDefinitionSays()
{
    DefinitionDialog *shownDialog = openDialog();
    QVERIFY(shownDialog);
    // Every control of it is named for a screen reader.
    for (const char *name :
         {"definitionChoice", "definitionChoiceLabel", "definitionFile", "definitionStatus",
          "definitionSummaryLabel", "definitionSummary", "definitionTextLabel", "definitionText",
          "definitionButtons", "acceptDefinition", "cancelDefinition"}) {
        auto *widget = Find<QWidget>(*shownDialog, QLatin1String(name));
        QVERIFY2(!widget->accessibleName().isEmpty(), name);
    }
    // The default frame to begin with, the examples after it.
    auto *choice = Find<QComboBox>(*shownDialog, "definitionChoice");
    QCOMPARE(choice->currentIndex(), 0);
    QStringList entries;
    for (int i = 0; i < choice->count(); ++i)
        entries << choice->itemText(i);
    // The order is that of the file names with their ending: "-" sorts before ".", so
    // modbus-rtu-8.toml comes before modbus-rtu.toml. The whole list is compared, so a new example
    // file needs its entry here.
    QCOMPARE(
        entries,
        (QStringList{
            QStringLiteral("Default frame (26 bytes, header from View > "
                           "Frame Header)"),
            QStringLiteral("Example: cobs-crc16"), QStringLiteral("Example: hdlc-ppp"),
            QStringLiteral("Example: hexframe-26"), QStringLiteral("Example: modbus-ascii"),
            QStringLiteral("Example: modbus-rtu-8"), QStringLiteral("Example: modbus-rtu-silence"),
            QStringLiteral("Example: modbus-rtu"), QStringLiteral("Example: nmea-0183"),
            QStringLiteral("Example: slip"), QStringLiteral("Example: sync-length-crc16"),
            QStringLiteral("Example: xor-10")}));
    QCOMPARE(shown("definitionSummary"),
             QStringLiteral("hexframe (26 bytes, header AA, additive sum)\n"
                            "Header: AA\n"
                            "Length: 26 bytes\n"
                            "Checksum: 8-bit sum of byte 0 to byte 24, in byte 25\n"
                            "Fields: none"));

    QVERIFY(pick(Example("sync-length-crc16.toml")));
    // This frame has no fixed length, so the checksum's place is told from the end, while the
    // header and the fields are told from the start.
    QCOMPARE(shown("definitionSummary"),
             QStringLiteral("Sync word, length byte, CRC-16/XMODEM\n"
                            "Header: 55 AA\n"
                            "Length: read from byte 2, the bytes that follow it; at most 64 bytes\n"
                            "Checksum: CRC-16/XMODEM of byte 0 to the 3rd last byte, in 2 bytes "
                            "from the 2nd last byte, big-endian\n"
                            "Fields:\n"
                            "  type: u8 at byte 3 (1 = reading, 2 = alarm)\n"
                            "  temperature: i16 at byte 4 big-endian, × 0.1, in °C"));
    auto *text = Find<QPlainTextEdit>(*shownDialog, "definitionText");
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->toPlainText(), QString::fromUtf8(ReadAll(Example("sync-length-crc16.toml"))));
    QVERIFY(pick(Example("xor-10.toml")));
    // The closing line break is part of what is looked for, so the checksum line must end there
    // with nothing after "the last byte".
    QVERIFY(shown("definitionSummary")
                .contains(QStringLiteral("Checksum: 8-bit XOR of byte 1 to the 2nd last byte, in "
                                         "the last byte\n")));
    QVERIFY(shown("definitionSummary")
                .endsWith(QStringLiteral("  running: bit 0 at byte 1 (0 = stopped, 1 = running)\n"
                                         "  speed: u16 at byte 2 big-endian, in rpm")));
    // Cancel changes nothing.
    QTest::mouseClick(Find<QPushButton>(*shownDialog, "cancelDefinition"), Qt::LeftButton);
    QVERIFY(!shownDialog->isVisible());
    // xor-10 had been read and shown by then; reading a definition in the dialog must not put it
    // in force before OK.
    QVERIFY(!m_form->session().chosenDefinition());

    // OK: the frame panel names it and says what it says.
    QVERIFY(choose(Example("sync-length-crc16.toml")));
    QCOMPARE(inForce(), Sync);
    QCOMPARE(DefinitionFileShown(*m_form), Example("sync-length-crc16.toml"));
    auto *panel = Find<QLabel>(*m_form, "FramePanel");
    QCOMPARE(AccessibleText(panel, QAccessible::Description),
             QStringLiteral("Frame check: ") + Sync);
    QVERIFY(panel->toolTip().startsWith(QStringLiteral("Frames by ") + Sync +
                                        QStringLiteral("\nHeader: 55 AA\nLength: read from")));
    // Opened again, the dialog shows what is in force.
    QVERIFY(openDialog());
    // `choice` was found at the first opening and is still good, because the same dialog is shown
    // again.
    QCOMPARE(choice->currentData().toString(), Example("sync-length-crc16.toml"));
    QVERIFY(shown("definitionSummary").startsWith(Sync + QLatin1Char('\n')));
    QVERIFY(okEnabled());
    // And the default frame back: the panel as it always was.
    QVERIFY(pick(QString()));
    pressOk();
    QVERIFY(!m_form->session().chosenDefinition());
    QCOMPARE(DefinitionFileShown(*m_form), QString());
    QCOMPARE(AccessibleText(panel, QAccessible::Description), QStringLiteral("Frame check"));
}

// Three windows stand for three runs, sharing nothing but the settings file: the first stores a
// path, the second reads it back and then chooses the default, the third finds nothing to read.
void TestFrameDefinitionsWindow::choiceKeptBetweenRuns()
{
    const QString file = m_dir.filePath(QStringLiteral("hexframe.conf"));
    const QString own = m_dir.filePath(QStringLiteral("own.toml"));
    QByteArray text = ReadAll(Example("xor-10.toml"));
    // A name of its own tells this file from the example it was copied from, so the checks below
    // cannot pass on xor-10.toml.
    text.replace("Header 7E, 10 bytes, XOR", "my device");
    QVERIFY(WriteFile(own, text));
    {
        // Scoped to end with the run: QSettings writes out what is pending when it is destroyed,
        // before the next run opens the same file.
        QSettings settings(file, QSettings::IniFormat);
        m_form->useSettings(&settings);
        QVERIFY(openDialog());
        QVERIFY(pickFile(own));
        QVERIFY(readsDone("definitionReader"));
        QCOMPARE(Find<QComboBox>(*dialog(), "definitionChoice")->currentText(),
                 QStringLiteral("File: own.toml"));
        pressOk();
        QCOMPARE(inForce(), QStringLiteral("my device"));
        m_form->useSettings(nullptr);
        QCOMPARE(settings.value(QStringLiteral("frameCheck/definition")).toString(), own);
    }
    // The next run reads it again, off the window's thread, and puts it in force.
    auto next = std::make_unique<TForm1>(std::make_unique<FakeComm>());
    next->show();
    {
        QSettings settings(file, QSettings::IniFormat);
        next->useSettings(&settings);
        // Holds because the result is delivered through the event loop, which has not run since
        // useSettings(); the retry on the next line lets it run.
        QVERIFY(!next->session().chosenDefinition()); // not read yet
        QTRY_VERIFY(next->session().chosenDefinition());
        QCOMPARE(QString::fromStdString(next->session().chosenDefinition()->name),
                 QStringLiteral("my device"));
        QCOMPARE(DefinitionFileShown(*next), own);

        // The default frame chosen: nothing kept, and the run after starts with it.
        m_form = std::move(next);
        QVERIFY(choose(QString()));
        m_form->useSettings(nullptr);
        QCOMPARE(settings.value(QStringLiteral("frameCheck/definition")).toString(), QString());
    }
    TForm1 third(std::make_unique<FakeComm>());
    QSettings settings(file, QSettings::IniFormat);
    third.useSettings(&settings);
    // Lets anything already posted arrive first; without it the next check would pass even if a
    // result were on its way.
    QVERIFY(DeliverPosted());
    QVERIFY(!third.session().chosenDefinition());
    QCOMPARE(DefinitionFileShown(third), QString());
    // `settings` was declared after `third` and so is destroyed before it; the window must let go
    // of it here or it would be left with a dangling pointer.
    third.useSettings(nullptr);
}

void TestFrameDefinitionsWindow::brokenDefinitionRefused_data()
{
    QTest::addColumn<QByteArray>("text"); // empty: no such file
    QTest::addColumn<QString>("reason");
    // The column is that of the value: in "size = 3" the 3 is the 8th character.
    QTest::newRow("unknown key") << QByteArray("version = 1\n[length]\nfixed = 8\nsize = 3\n")
                                 << QStringLiteral(
                                        "line 4, column 8: unknown key 'size' in [length]");
    // Column 13 of the line is the line break met inside the open string, after the 12 characters
    // of the text.
    QTest::newRow("not TOML") << QByteArray("version = 1\nname = \"open\n[length]\nfixed = 8\n")
                              << QStringLiteral("line 2, column 13: Error while parsing string: "
                                                "unescaped control characters other than TAB "
                                                "(U+0009) are explicitly prohibited");
    // A u16 at offset 3 takes bytes 3 and 4, so 5 bytes are needed where 4 are given. The position
    // named is that of [length], not of the field.
    QTest::newRow("a field outside the frame")
        << QByteArray("version = 1\n[length]\nfixed = 4\n[[field]]\nname = \"x\"\noffset = 3\n"
                      "type = \"u16\"\n")
        << QStringLiteral("line 2, column 1: a frame of 4 bytes cannot hold its header, checksum "
                          "and fields (5 bytes at least)");
    // One byte over the limit, 1048577 in all. A line of "#" is a valid TOML comment, so the size
    // is the only thing to refuse.
    QTest::newRow("larger than 1 MiB")
        << QByteArray((1 << 20) + 1, '#')
        << QStringLiteral("larger than 1 MiB, the most a frame definition may be");
    QTest::newRow("no such file") << QByteArray() << QStringLiteral("No such file or directory");
}

// Takes each bad file down both ways in: picked in the dialog, where the refusal is shown beside
// the choice, and named by the settings at start, where a message box tells of it. The row without
// a file goes through the start only.
void TestFrameDefinitionsWindow::brokenDefinitionRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    // Named after the data row, because the directory is shared and a file left by another row
    // must not be found in its place.
    const QString path =
        m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".toml"));
    if (!text.isEmpty())
        QVERIFY(WriteFile(path, text));
    const QString problem = path + QStringLiteral(": ") + reason;

    // In the dialog: refused with its file, line and reason; OK stays off, the definition in
    // force stays.
    QVERIFY(choose(Example("sync-length-crc16.toml")));
    if (!text.isEmpty()) {
        QVERIFY(openDialog());
        QVERIFY(pickFile(path));
        QVERIFY(readsDone("definitionReader"));
        QCOMPARE(shown("definitionStatus"),
                 problem + QStringLiteral("\nThe definition in force stays: ") + Sync +
                     QLatin1Char('.'));
        QVERIFY(Find<QLabel>(*dialog(), "definitionStatus")->isVisible());
        QVERIFY(!okEnabled());
        QCOMPARE(shown("definitionSummary"), QString());
        // OK is disabled at this point, so the click must leave the dialog open.
        pressOk(); // does nothing
        QVERIFY(dialog()->isVisible());
        // Another pick clears the refusal.
        QVERIFY(pick(Example("xor-10.toml")));
        QVERIFY(Find<QLabel>(*dialog(), "definitionStatus")->isHidden());
        QTest::mouseClick(Find<QPushButton>(*dialog(), "cancelDefinition"), Qt::LeftButton);
        QCOMPARE(inForce(), Sync);
    }

    // At start: the settings name it; a message box says why, and the default frame is used.
    QSettings settings(m_dir.filePath(QStringLiteral("broken.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("frameCheck/definition"), path);
    TForm1 next(std::make_unique<FakeComm>());
    // In place before the settings are handed over, so it is already watching when the message box
    // comes. The comparison is of the whole list, so a second box would fail the test.
    ModalWatcher watcher;
    next.useSettings(&settings);
    QTRY_COMPARE(watcher.texts,
                 QStringList{QStringLiteral("The frame definition chosen last was not read: ") +
                             problem +
                             QStringLiteral("\nThe frame check looks for the default frame.")});
    QVERIFY(!next.session().chosenDefinition());
    QCOMPARE(DefinitionFileShown(next), QString());
    next.useSettings(nullptr);
}

void TestFrameDefinitionsWindow::newerPickOvertakesAFileStillBeingRead()
{
    // The first pick is a pipe, written only once the second pick has been read: its result
    // would come last, and must change nothing.
    Fifo first(m_dir.filePath(QStringLiteral("first.toml")));
    QVERIFY(first.valid());
    QVERIFY(openDialog());
    QVERIFY(pickFile(first.path));
    // Certain and not a matter of timing: the pipe has no end until first.finish() below, so the
    // read cannot be over yet.
    QCOMPARE(shown("definitionStatus"), QStringLiteral("Reading first.toml..."));
    QVERIFY(!okEnabled());
    // select() and not pick(), since waiting for the reader to finish would mean waiting for the
    // unwritten pipe. OK becoming enabled is the sign that the second file is in.
    QVERIFY(select(Example("xor-10.toml")));
    QTRY_VERIFY(okEnabled());
    QVERIFY(shown("definitionSummary").startsWith(Xor + QLatin1Char('\n')));

    QVERIFY(first.finish(ReadAll(Example("sync-length-crc16.toml"))));
    // Now the overtaken read ends as well. The summary is checked once more after it, because this
    // is the moment a late result could replace the newer one.
    QVERIFY(readsDone("definitionReader"));
    QVERIFY(shown("definitionSummary").startsWith(Xor + QLatin1Char('\n')));
    QVERIFY(Find<QLabel>(*dialog(), "definitionStatus")->isHidden());
    pressOk();
    QCOMPARE(inForce(), Xor);
    QCOMPARE(DefinitionFileShown(*m_form), Example("xor-10.toml"));
}

void TestFrameDefinitionsWindow::pickMadeWhileTheStartsReadRuns()
{
    // The settings name a pipe, still being written when the operator picks another: the
    // start's read, when it ends, is nobody's.
    Fifo kept(m_dir.filePath(QStringLiteral("kept.toml")));
    QVERIFY(kept.valid());
    QSettings settings(m_dir.filePath(QStringLiteral("hexframe.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("frameCheck/definition"), kept.path);
    m_form->useSettings(&settings);
    // Makes sure the start's read is really still running, or the rest would not test an overlap.
    // choose() then goes through the dialog's own reader.
    QVERIFY(Find<DefinitionReader>(*m_form, "startDefinitionReader")->reading());
    QVERIFY(choose(Example("modbus-rtu-8.toml")));
    QCOMPARE(inForce(), Modbus);

    QVERIFY(kept.finish(ReadAll(Example("sync-length-crc16.toml"))));
    QVERIFY(readsDone("startDefinitionReader"));
    // The read having ended does not mean its result was handled, so what is posted is delivered
    // before the choice is checked again.
    QVERIFY(DeliverPosted());
    QCOMPARE(inForce(), Modbus);
    // The stored path must be the operator's as well, or the next run would go back to the kept
    // file.
    QCOMPARE(settings.value(QStringLiteral("frameCheck/definition")).toString(),
             Example("modbus-rtu-8.toml"));
}

void TestFrameDefinitionsWindow::windowClosesWhileReading()
{
    // A file read at start whose result can only come through the event loop, after the
    // close: nothing is put in force by a window that is going.
    QSettings settings(m_dir.filePath(QStringLiteral("hexframe.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("frameCheck/definition"), Example("xor-10.toml"));
    m_form->useSettings(&settings);
    // Closed before the event loop has had a turn since the read began, so the result has no
    // chance to arrive earlier.
    m_form->close();
    QVERIFY(readsDone("startDefinitionReader"));
    QVERIFY(DeliverPosted());
    QVERIFY(!m_form->session().chosenDefinition());
    // ShowWithFake() below puts another window in m_form, so the old one lets go of the settings
    // first.
    m_form->useSettings(nullptr);

    // Pipes that nobody writes, one read at start and one picked in the dialog: the window
    // going must not wait for them. Should it wait, the watchdog ends the writing, and the
    // test says so.
    m_comm = ShowWithFake(m_form);
    Fifo atStart(m_dir.filePath(QStringLiteral("start.toml")));
    Fifo picked(m_dir.filePath(QStringLiteral("picked.toml")));
    QVERIFY(atStart.valid() && picked.valid());
    settings.setValue(QStringLiteral("frameCheck/definition"), atStart.path);
    m_form->useSettings(&settings);
    QVERIFY(openDialog());
    QVERIFY(pickFile(picked.path));
    // Both pipes must have a read running when the window goes; this one checks the dialog's.
    QVERIFY(Find<DefinitionReader>(*dialog(), "definitionReader")->reading());

    std::mutex mutex;
    std::condition_variable wake;
    bool gone = false;
    bool rescued = false;
    // Sleeps until `gone` is set, or for 60 seconds. On a timeout it closes both writing ends,
    // which gives the blocked reads their end of file, so a window that waits fails the test
    // instead of hanging it.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, std::chrono::seconds(60), [&] { return gone; })) {
            rescued = true;
            ::close(atStart.writer);
            ::close(picked.writer);
        }
    });
    m_form->close();
    m_form->useSettings(nullptr);
    // Destroying the window is where a wait for its readers would block, with the watchdog as the
    // only way out.
    m_form.reset();
    {
        std::lock_guard lock(mutex);
        // Set under the mutex: otherwise the watchdog could test `gone`, miss the change and the
        // notification, and sleep out its full minute.
        gone = true;
    }
    wake.notify_one();
    watchdog.join();
    // The watchdog has closed these descriptors already, and their numbers may since belong to
    // other files. Reading `rescued` without the lock is fine after join().
    if (rescued)
        atStart.writer = picked.writer = -1;
    QVERIFY2(!rescued, "the window waited for a definition file's writer");
}

// Leaves the header choice at "none" before another definition is chosen, because that differs
// from the AA the window starts with; coming back to AA would show that the choice was lost.
void TestFrameDefinitionsWindow::frameHeaderOnlyForTheDefaultFrame()
{
    auto *byte = Find<QAction>(*m_form, QStringLiteral("actionHeaderByte"));
    auto *none = Find<QAction>(*m_form, QStringLiteral("actionNoHeader"));
    QVERIFY(byte->isEnabled() && none->isEnabled());
    none->trigger(); // the default frame without a header, kept while another is in force

    QVERIFY(choose(Example("xor-10.toml")));
    const QString tip = QStringLiteral("The frame definition in force (") + Xor +
                        QStringLiteral(") gives the header; View > Frame Definition... chooses "
                                       "the default frame again");
    for (QAction *action : {byte, none}) {
        QVERIFY(!action->isEnabled());
        QCOMPARE(action->statusTip(), tip);
    }
    // The status tip is shown in the status bar while the pointer is on the item.
    QStatusTipEvent hover(byte->statusTip());
    // Sends what Qt sends when the pointer rests on a menu item; the main window answers by
    // showing the tip in its status bar. An empty tip, sent next, clears it.
    QApplication::sendEvent(m_form.get(), &hover);
    QCOMPARE(Find<QStatusBar>(*m_form, "StatusBar1")->currentMessage(), tip);
    // The braces matter: with round brackets this line would declare a function and not an event.
    QStatusTipEvent away{QString()};
    QApplication::sendEvent(m_form.get(), &away);
    QCOMPARE(Find<QStatusBar>(*m_form, "StatusBar1")->currentMessage(), QString());

    // The default frame again: the header choice is back, as it was left.
    QVERIFY(choose(QString()));
    QVERIFY(byte->isEnabled() && none->isEnabled());
    QVERIFY(!byte->statusTip().contains(QStringLiteral("definition")));
    // nullopt is "no header", the choice triggered at the start of the test. The session's
    // definition and the checked menu item must agree with it.
    QCOMPARE(HeaderShown(*m_form), std::nullopt);
    QVERIFY(m_form->session().definition() == hexframe::DefaultDefinition(std::nullopt));
    QVERIFY(none->isChecked());
}

// Makes the application object and runs the private slots as tests. The .moc include after it is
// needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestFrameDefinitionsWindow)
#include "tst_framedefinitions_window.moc"
