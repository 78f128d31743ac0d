// View > Send List in the window: rows of the default frame and of a CRC definition sent to
// the device by a double click, Enter and their keys; a row repeating on its timer until it
// is sent again; the list saved, opened and back at the next start; a faulty file refused; a
// newer file overtaking one being read; the window closing while a file is read and while a
// row repeats; Add Current Frame; the dock beside the client area; a sequence sending a row by
// name.

#include "app/LogView.h"
#include "app/Main.h"
#include "app/SendListDock.h"
#include "app/SequenceDialog.h"
#include "frame/SendList.h"
#include "support/Fifo.h"
#include "support/LaterTicks.h"
#include "support/ModalWatcher.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using hexframe::SendListDock;

namespace {

using Bytes = std::vector<std::uint8_t>;

QString Example(const char *name)
{
    return QDir::cleanPath(QStringLiteral(HEXFRAME_FRAMES "/") + QLatin1String(name));
}

// The default frame with byte 4 set to `command`, its sum last.
Bytes DefaultFrame(std::uint8_t command)
{
    Bytes frame = {0xAA, 0x00, 0x03, 0xE9, command, 0x00, 0x00, 0x01};
    frame.resize(25, 0x00);
    std::uint8_t sum = 0;
    for (const std::uint8_t b : frame)
        sum = std::uint8_t(sum + b);
    frame.push_back(sum);
    return frame;
}

QString DefaultText(std::uint8_t command, const char *checksum = "??")
{
    QString text = QStringLiteral("AA 00 03 E9 %1 00 00 01").arg(command, 2, 16, QLatin1Char('0'));
    for (int i = 8; i < 25; ++i)
        text += QStringLiteral(" 00");
    return text.toUpper() + QLatin1Char(' ') + QLatin1String(checksum);
}

QString Spaced(const Bytes &bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
            .toHex(' ')
            .toUpper());
}

// A list file's text: `frames` and rows of name, bytes and repeat (0: none).
struct Row
{
    QString name;
    QString bytes;
    int repeat = 0;
};
QByteArray ListText(const QString &frames, const QList<Row> &rows)
{
    QString text = QStringLiteral("version = 1\nframes = \"%1\"\n").arg(frames);
    for (const Row &r : rows) {
        text += QStringLiteral("\n[[frame]]\nname = \"%1\"\nbytes = \"%2\"\n").arg(r.name, r.bytes);
        if (r.repeat)
            text += QStringLiteral("repeat = %1\n").arg(r.repeat);
    }
    return text.toUtf8();
}

const Bytes ReadRegisters = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};

} // namespace

Q_DECLARE_METATYPE(Bytes)

class TestSendListWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void rowsReachTheDevice_data();
    void rowsReachTheDevice();
    void aRepeatGoesOnUntilItIsStopped_data();
    void aRepeatGoesOnUntilItIsStopped();
    void aRepeatStaysWithItsRow_data();
    void aRepeatStaysWithItsRow();
    void sendingWithThePortClosed();
    void savedReadBackAndBackAtTheNextStart();
    void aListKeepsItsDefinitionFile();
    void aFaultyFileIsRefused_data();
    void aFaultyFileIsRefused();
    void aNewerOpenOvertakesOneBeingRead();
    void theWindowClosing_data();
    void theWindowClosing();
    void addCurrentFrameAndAnotherDefinition();
    void theDockLeavesTheClientAreaWhereItIs();
    void aSequenceSendsARowByName();
    void aFramedRowGoesOutEncoded();

private:
    SendListDock &dock() const { return SendList(*m_form); }
    QString write(const QString &name, const QByteArray &text);
    bool open(const QString &path);
    // The definition file put in force as the settings name it at start.
    bool useDefinition(const QString &path);
    QString cell(int row, int column) const;
    QToolButton *button(const char *name) const { return Find<QToolButton>(dock(), name); }
    void press(const char *name) { QTest::mouseClick(button(name), Qt::LeftButton); }
    void sendBy(const QString &how, int row);
    QString problem() const
    {
        const auto *label = Find<QLabel>(dock(), "sendListProblem");
        return label->isHidden() ? QString() : label->text();
    }
    // Add… answered with a row; the dialog's problem when it refused it.
    QString addRow(const QString &name, const QString &frame, int repeat);

    std::unique_ptr<QTemporaryDir> m_dir; // each test's own: its files, its settings
    std::unique_ptr<TForm1> m_form;
    FakeComm *m_comm = nullptr;
    std::unique_ptr<QSettings> m_settings;
};

void TestSendListWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form, m_comm));
    Find<QAction>(*m_form, QStringLiteral("actionSendList"))->trigger();
    QVERIFY(dock().isVisible());
}

void TestSendListWindow::cleanup()
{
    if (m_form)
        m_form->useSettings(nullptr);
    m_form.reset();
    m_settings.reset();
    m_dir.reset();
}

QString TestSendListWindow::write(const QString &name, const QByteArray &text)
{
    QString path = m_dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return {};
    return path;
}

bool TestSendListWindow::open(const QString &path)
{
    QSignalSpy loaded(&dock(), &SendListDock::loaded);
    dock().open(path);
    return loaded.wait(10000);
}

bool TestSendListWindow::useDefinition(const QString &path)
{
    m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("hexframe.conf")),
                                             QSettings::IniFormat);
    m_settings->setValue(QStringLiteral("frameCheck/definition"), path);
    m_settings->setValue(QStringLiteral("sendList/shown"), true);
    m_form->useSettings(m_settings.get());
    return WaitUntil([&] { return bool(m_form->session().chosenDefinition()); }, 10000);
}

QString TestSendListWindow::cell(int row, int column) const
{
    const QModelIndex index = dock().table()->model()->index(row, column);
    return index.isValid() ? index.data().toString() : QStringLiteral("<none>");
}

void TestSendListWindow::sendBy(const QString &how, int row)
{
    QTableView *table = dock().table();
    if (how == QLatin1String("double click")) {
        const QRect place = table->visualRect(table->model()->index(row, SendListDock::Name));
        // As the pointer gives it: a click, then the second press as a double click.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, place.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, place.center());
        QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, place.center());
    } else if (how == QLatin1String("Enter")) {
        table->setFocus();
        table->setCurrentIndex(table->model()->index(row, SendListDock::Name));
        QTest::keyClick(table, Qt::Key_Return);
    } else {
        // Its key, wherever the focus is in the window: here in a byte field.
        QLineEdit *field = ByteEdit(*m_form, 3);
        field->setFocus();
        QTest::keyClick(field, Qt::Key(Qt::Key_F1 + row));
    }
}

QString TestSendListWindow::addRow(const QString &name, const QString &frame, int repeat)
{
    press("sendListAdd");
    auto *dialog = dock().findChild<QDialog *>(QStringLiteral("SendRowDialog"));
    if (!dialog || !dialog->isVisible())
        return QStringLiteral("<no dialog>");
    Find<QLineEdit>(*dialog, "rowName")->setText(name);
    Find<QLineEdit>(*dialog, "rowFrame")->setText(frame);
    Find<QSpinBox>(*dialog, "rowRepeat")->setValue(repeat);
    QTest::mouseClick(Find<QAbstractButton>(*dialog, "acceptRow"), Qt::LeftButton);
    if (!dialog->isVisible())
        return QString();
    QString refused = Find<QLabel>(*dialog, "rowProblem")->text();
    dialog->reject();
    return refused;
}

void TestSendListWindow::rowsReachTheDevice_data()
{
    QTest::addColumn<QString>("definition"); // empty: the default frame
    QTest::addColumn<QString>("how");
    QTest::addColumn<Bytes>("frame");
    for (const char *how : {"double click", "Enter", "key"}) {
        QTest::addRow("default frame, %s", how) << QString() << how << DefaultFrame(0x02);
        QTest::addRow("CRC-16/MODBUS, %s", how)
            << Example("modbus-rtu-8.toml") << how << ReadRegisters;
    }
}

void TestSendListWindow::rowsReachTheDevice()
{
    QFETCH(QString, definition);
    QFETCH(QString, how);
    QFETCH(Bytes, frame);
    QList<Row> rows;
    if (definition.isEmpty()) {
        rows = {{"first", DefaultText(1)}, {"second", DefaultText(2, "00")}};
    } else {
        QVERIFY(useDefinition(definition));
        rows = {{"write", "01 06 00 01 00 03 ?? ??"}, {"read registers", "0103 0000 000A ????"}};
    }
    QVERIFY(open(write(QStringLiteral("list.toml"),
                       ListText(definition.isEmpty() ? "default" : definition, rows))));
    QCOMPARE(dock().rowCount(), 2);
    QCOMPARE(cell(1, SendListDock::Key), QStringLiteral("F2"));
    QCOMPARE(cell(1, SendListDock::Frame), Spaced(frame));
    m_comm->sent.clear();
    sendBy(how, 1);
    QCOMPARE(m_comm->sent, frame);
    // Logged and timed as Send's frame is.
    const hexframe::LogView &log = ListBox1(*m_form);
    QCOMPARE(log.lineText(log.count() - 1), QStringLiteral("Send:") + Spaced(frame) + ' ');
    QCOMPARE(StatusPanel(*m_form, 0)->text(), QString::fromUtf8("波特率:9600"));
    QVERIFY(!dock().repeating(1));
}

void TestSendListWindow::aRepeatGoesOnUntilItIsStopped_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("sent again") << "sent again";
    QTest::newRow("Stop") << "Stop";
    QTest::newRow("Close") << "Close";
}

void TestSendListWindow::aRepeatGoesOnUntilItIsStopped()
{
    QFETCH(QString, stop);
    QVERIFY(open(write(QStringLiteral("list.toml"),
                       ListText("default", {{"once", DefaultText(1)},
                                            {"poll", DefaultText(2), 20},
                                            {"other poll", DefaultText(3), 20}}))));
    const Bytes frame = DefaultFrame(0x02);
    m_comm->sent.clear();
    sendBy(QStringLiteral("key"), 1);
    // Sent at once, then again on its timer, and the row says that it repeats.
    QCOMPARE(m_comm->sent, frame);
    QVERIFY(dock().repeating(1));
    QCOMPARE(cell(1, SendListDock::Repeat), QStringLiteral("20 ms, repeating"));
    QTRY_VERIFY_WITH_TIMEOUT(m_comm->sent.size() >= 3 * frame.size(), 10000);
    // Each row on a timer of its own.
    sendBy(QStringLiteral("key"), 2);
    QVERIFY(dock().repeating(2));
    QVERIFY(dock().repeating(1));

    if (stop == QLatin1String("sent again")) {
        sendBy(QStringLiteral("double click"), 1);
    } else if (stop == QLatin1String("Stop")) {
        dock().table()->setCurrentIndex(dock().table()->model()->index(1, SendListDock::Name));
        QVERIFY(button("sendListStop")->isEnabled());
        press("sendListStop");
    } else {
        QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    }
    QVERIFY(!dock().repeating(1));
    QCOMPARE(dock().repeating(2), stop != QLatin1String("Close"));
    QCOMPARE(cell(1, SendListDock::Repeat), QStringLiteral("20 ms"));
    // Every frame it sent went whole, and nothing of it follows the stop.
    const Bytes other = DefaultFrame(0x03);
    const auto countOf = [&](const Bytes &f) {
        std::size_t n = 0;
        for (std::size_t at = 0; at + f.size() <= m_comm->sent.size(); at += f.size())
            n += std::equal(f.begin(), f.end(), m_comm->sent.begin() + qsizetype(at)) ? 1 : 0;
        return n;
    };
    QCOMPARE(m_comm->sent.size() % frame.size(), std::size_t(0));
    const std::size_t sent = countOf(frame);
    QVERIFY(sent >= 3);
    if (stop != QLatin1String("Close")) {
        // The other row goes on meanwhile.
        const std::size_t others = countOf(other);
        QTRY_VERIFY_WITH_TIMEOUT(countOf(other) >= others + 2, 10000);
    } else {
        // Open again, the other row repeating at the same interval: had this one's timer been
        // left running, its frames would come among the other's.
        QVERIFY(PressOpen(*m_form, m_comm));
        const std::size_t others = countOf(other);
        sendBy(QStringLiteral("key"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(countOf(other) >= others + 2, 10000);
    }
    QCOMPARE(countOf(frame), sent);
}

void TestSendListWindow::aRepeatStaysWithItsRow_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("moved up") << "sendListUp";
    QTest::newRow("removed") << "sendListRemove";
}

void TestSendListWindow::aRepeatStaysWithItsRow()
{
    QFETCH(QString, change);
    QVERIFY(
        open(write(QStringLiteral("list.toml"),
                   ListText("default", {{"once", DefaultText(1)}, {"poll", DefaultText(2), 20}}))));
    const Bytes frame = DefaultFrame(0x02);
    sendBy(QStringLiteral("key"), 1);
    QVERIFY(dock().repeating(1));
    // The list changes while the row repeats.
    dock().table()->setCurrentIndex(dock().table()->model()->index(1, SendListDock::Name));
    press(change.toLatin1().constData());
    m_comm->sent.clear();
    if (change == QLatin1String("sendListUp")) {
        // The row and its repeat move together; the keys stay with the places.
        QCOMPARE(cell(0, SendListDock::Name), QStringLiteral("poll"));
        QCOMPARE(cell(0, SendListDock::Key), QStringLiteral("F1"));
        QVERIFY(dock().repeating(0));
        QVERIFY(!dock().repeating(1));
        QCOMPARE(cell(0, SendListDock::Repeat), QStringLiteral("20 ms, repeating"));
        QCOMPARE(cell(1, SendListDock::Repeat), QString());
        QTRY_VERIFY_WITH_TIMEOUT(m_comm->sent.size() >= 2 * frame.size(), 10000);
        QCOMPARE(Bytes(m_comm->sent.begin(), m_comm->sent.begin() + qsizetype(frame.size())),
                 frame);
    } else {
        // Its repeat goes with it.
        QCOMPARE(dock().rowCount(), 1);
        QVERIFY(!dock().repeating(0));
        // A repeat of its interval left running would have ticked before one started now.
        QVERIFY(LaterTicks(20));
        QVERIFY(m_comm->sent.empty());
    }
}

void TestSendListWindow::sendingWithThePortClosed()
{
    QVERIFY(open(
        write(QStringLiteral("list.toml"), ListText("default", {{"poll", DefaultText(2), 20}}))));
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    m_comm->sent.clear();
    const qint64 lines = ListBox1(*m_form).count();
    sendBy(QStringLiteral("key"), 0);
    // As Send does then: the line is logged, nothing is written; and nothing repeats.
    QVERIFY(m_comm->sent.empty());
    QCOMPARE(ListBox1(*m_form).count(), lines + 1);
    QCOMPARE(ListBox1(*m_form).lineText(lines),
             QStringLiteral("Send:") + Spaced(DefaultFrame(2)) + ' ');
    QVERIFY(!dock().repeating(0));
    QVERIFY(problem().contains(QStringLiteral("repeats only while the port is open")));
}

void TestSendListWindow::savedReadBackAndBackAtTheNextStart()
{
    const QString conf = m_dir->filePath(QStringLiteral("hexframe.conf"));
    const QString path = m_dir->filePath(QStringLiteral("saved.toml"));
    {
        QSettings settings(conf, QSettings::IniFormat);
        settings.setValue(QStringLiteral("sendList/shown"), true);
        m_form->useSettings(&settings);
        QVERIFY(dock().listShown());
        QCOMPARE(addRow(QStringLiteral("say \"hi\" \\ there"), DefaultText(1), 250), QString());
        QCOMPARE(addRow(QStringLiteral("bad sum"), DefaultText(2, "!00"), 0), QString());
        // A row refused, with the reason, and the dialog kept open for it.
        QCOMPARE(addRow(QStringLiteral("bad sum"), DefaultText(3), 0),
                 QStringLiteral("Another row is named 'bad sum'."));
        QCOMPARE(addRow(QStringLiteral("short"), QStringLiteral("AA 00"), 0),
                 QStringLiteral("Column 1: the frame has 2 bytes, a frame has 26"));
        QCOMPARE(dock().rowCount(), 2);
        QVERIFY(dock().modified());
        press("sendListPlace"); // docked at the bottom from now on
        QSignalSpy saved(&dock(), &SendListDock::saved);
        dock().saveAs(path);
        QVERIFY(saved.wait(10000));
        QVERIFY(!dock().modified());
        QCOMPARE(Find<QLabel>(dock(), "sendListFile")->text(), QStringLiteral("saved.toml"));
        m_form->useSettings(nullptr);
        QCOMPARE(settings.value(QStringLiteral("sendList/file")).toString(), path);
    }
    // The file reads back to the same rows.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const hexframe::SendList list =
        hexframe::SendList::Parse(text.toStdString(), hexframe::FrameDefinition::Default());
    QCOMPARE(list.rows.size(), std::size_t(2));
    QCOMPARE(list.rows[0].name, std::string("say \"hi\" \\ there"));
    QCOMPARE(list.rows[0].repeat, std::uint32_t(250));
    QCOMPARE(Spaced(list.rows[1].frame), Spaced(DefaultFrame(2)).chopped(2) + QStringLiteral("00"));

    // The next start opens it again, off the window's thread, with the dock where it was.
    m_form.reset();
    m_comm = ShowWithFake(m_form);
    QSettings settings(conf, QSettings::IniFormat);
    m_form->useSettings(&settings);
    QVERIFY(dock().listShown());
    QCOMPARE(dock().place(), SendListDock::Place::Bottom);
    QTRY_COMPARE(dock().rowCount(), 2);
    QCOMPARE(cell(0, SendListDock::Name), QStringLiteral("say \"hi\" \\ there"));
    QCOMPARE(cell(0, SendListDock::Repeat), QStringLiteral("250 ms"));
    QCOMPARE(dock().file(), path);
    QVERIFY(PressOpen(*m_form, m_comm));
    sendBy(QStringLiteral("key"), 1);
    QCOMPARE(Spaced(m_comm->sent), Spaced(list.rows[1].frame));
}

void TestSendListWindow::aListKeepsItsDefinitionFile()
{
    // A list begun while a definition file is in force is that definition's: its file names
    // it from the list's folder, and reads back to the same frames.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("frames")));
    const QString definition = m_dir->filePath(QStringLiteral("frames/modbus.toml"));
    QVERIFY(QFile::copy(Example("modbus-rtu-8.toml"), definition));
    QVERIFY(useDefinition(definition));
    QCOMPARE(addRow(QStringLiteral("read"), QStringLiteral("01 03 00 00 00 0A ?? ??"), 0),
             QString());
    QCOMPARE(cell(0, SendListDock::Frame), Spaced(ReadRegisters));
    const QString path = m_dir->filePath(QStringLiteral("modbus list.toml"));
    QSignalSpy saved(&dock(), &SendListDock::saved);
    dock().saveAs(path);
    QVERIFY(saved.wait(10000));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("frames = \"frames/modbus.toml\"\n"));
    QVERIFY(open(write(QStringLiteral("other.toml"), ListText("default", {}))));
    QVERIFY(open(path));
    QCOMPARE(dock().rowCount(), 1);
    QCOMPARE(cell(0, SendListDock::Frame), Spaced(ReadRegisters));
    QVERIFY(
        !Find<QLabel>(dock(), "sendListFrames")->text().startsWith(QStringLiteral("Written for")));
}

void TestSendListWindow::aFaultyFileIsRefused_data()
{
    QTest::addColumn<QByteArray>("text"); // empty: no such file
    QTest::addColumn<QString>("reason");  // %1: the folder of the file
    QTest::newRow("a row of another length")
        << ListText("default", {{"good", DefaultText(1)}, {"short", "AA 00 03"}})
        << "line 10, column 10: the frame has 3 bytes, a frame has 26";
    QTest::newRow("a row that is not hex") << ListText("default", {{"bad", "AA 0G"}})
                                           << "line 6, column 13: expected two hex digits or ??";
    QTest::newRow("two rows of one name")
        << ListText("default", {{"a", DefaultText(1)}, {"a", DefaultText(2)}})
        << "line 9, column 8: two rows are named 'a'";
    QTest::newRow("its definition missing")
        << ListText("missing.toml", {{"a", "01 03 00 00 00 0A ?? ??"}})
        << "line 2, column 10: its frame definition %1/missing.toml does not read: No such "
           "file or directory";
    QTest::newRow("no such file") << QByteArray() << "No such file or directory";
}

void TestSendListWindow::aFaultyFileIsRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const QString name = QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".toml");
    const QString path = m_dir->filePath(name);
    if (!text.isEmpty())
        QVERIFY(!write(name, text).isEmpty());
    const QString expected =
        path + QStringLiteral(": ") + (reason.contains("%1") ? reason.arg(m_dir->path()) : reason);

    // Open…: refused, said in the dock; the list open before stays.
    QVERIFY(
        open(write(QStringLiteral("good.toml"), ListText("default", {{"kept", DefaultText(1)}}))));
    QVERIFY(open(path));
    QCOMPARE(problem(), expected);
    QCOMPARE(dock().rowCount(), 1);
    QCOMPARE(cell(0, SendListDock::Name), QStringLiteral("kept"));
    QVERIFY(dock().file().endsWith(QStringLiteral("good.toml")));

    // At start: refused with a message once the window shows, and the list stays empty.
    m_form.reset();
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QSettings settings(m_dir->filePath(QStringLiteral("hexframe.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("sendList/file"), path);
    ModalWatcher watcher;
    QSignalSpy loaded(&dock(), &SendListDock::loaded);
    m_form->useSettings(&settings);
    QVERIFY(loaded.wait(10000));
    QTRY_COMPARE(watcher.texts.size(), 1);
    QVERIFY2(watcher.texts.at(0).contains(expected), qPrintable(watcher.texts.at(0)));
    QCOMPARE(dock().rowCount(), 0);
    QVERIFY(dock().file().isEmpty());
}

void TestSendListWindow::aNewerOpenOvertakesOneBeingRead()
{
    Fifo first(m_dir->filePath(QStringLiteral("first.toml")));
    QVERIFY(first.valid());
    const QString second =
        write(QStringLiteral("second.toml"), ListText("default", {{"second", DefaultText(2)}}));
    QSignalSpy loaded(&dock(), &SendListDock::loaded);
    dock().open(first.path);
    QVERIFY(DeliverPosted());
    QVERIFY(dock().reading()); // the pipe holds it up
    dock().open(second);
    QVERIFY(loaded.wait(10000));
    // The first read, had it been let go on, ends now: whatever it read is nobody's.
    // (Its job was joined as the newer read overtook it: what it posted has come by now.)
    first.finish(ListText("default", {{"first", DefaultText(1)}, {"more", DefaultText(3)}}));
    QVERIFY(DeliverPosted());
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(dock().rowCount(), 1);
    QCOMPARE(cell(0, SendListDock::Name), QStringLiteral("second"));
    QCOMPARE(dock().file(), second);
}

void TestSendListWindow::theWindowClosing_data()
{
    QTest::addColumn<bool>("reading"); // else a row repeats
    QTest::newRow("while a file is read") << true;
    QTest::newRow("while a row repeats") << false;
}

void TestSendListWindow::theWindowClosing()
{
    QFETCH(bool, reading);
    std::optional<Fifo> fifo;
    if (reading) {
        fifo.emplace(m_dir->filePath(QStringLiteral("slow.toml")));
        QVERIFY(fifo->valid());
        dock().open(fifo->path);
        QVERIFY(dock().reading());
    } else {
        QVERIFY(open(write(QStringLiteral("list.toml"),
                           ListText("default", {{"poll", DefaultText(2), 10}}))));
        sendBy(QStringLiteral("key"), 0);
        QVERIFY(dock().repeating(0));
        QTRY_VERIFY_WITH_TIMEOUT(m_comm->sent.size() >= std::size_t(2 * 26), 10000);
    }
    m_form->close();
    const std::size_t sent = m_comm->sent.size();
    // Nothing is sent or read into the list once the window is going, though the pipe
    // brings a whole list now.
    if (fifo)
        QVERIFY(fifo->finish(ListText("default", {{"late", DefaultText(1)}})));
    QVERIFY(DeliverPosted());
    if (fifo) {
        // The cancelled read's thread ends unseen by the window: a spell for it to bring its list.
        QTest::qWait(100);
    } else {
        // A timer of the row's interval, started after it: the row's, had it been left
        // running, would have fired before this one's second tick.
        QVERIFY(LaterTicks(10));
    }
    QCOMPARE(m_comm->sent.size(), sent);
    QVERIFY(!dock().repeating(0));
    QCOMPARE(dock().rowCount(), reading ? 0 : 1);
    m_form.reset();
}

void TestSendListWindow::addCurrentFrameAndAnotherDefinition()
{
    // The byte fields' frame, as they hold it now, with the checksum they give it.
    ByteEdit(*m_form, 5)->setText(QStringLiteral("10"));
    const hexframe::SendFrame::Bytes &buf = Frame(*m_form);
    const Bytes current(buf.begin(), buf.end());
    QVERIFY(button("sendListAddCurrent")->isEnabled());
    press("sendListAddCurrent");
    QCOMPARE(dock().rowCount(), 1);
    QCOMPARE(cell(0, SendListDock::Name), QStringLiteral("Frame 1"));
    QCOMPARE(cell(0, SendListDock::Frame), Spaced(current));
    m_comm->sent.clear();
    sendBy(QStringLiteral("key"), 0);
    QCOMPARE(m_comm->sent, current);

    // Frames of 8 bytes in force: the byte fields' 26 are none of them, and the row of 26
    // cannot be sent; the list says whose frames its rows are.
    QVERIFY(useDefinition(Example("modbus-rtu-8.toml")));
    QToolButton *add = button("sendListAddCurrent");
    QVERIFY(!add->isEnabled());
    QVERIFY2(add->toolTip().contains(QStringLiteral("have 8 bytes, not the 26")),
             qPrintable(add->toolTip()));
    QVERIFY(!dock().rowProblem(0).isEmpty());
    QVERIFY(cell(0, SendListDock::Frame).startsWith(QStringLiteral("not sendable: ")));
    QVERIFY(Find<QLabel>(dock(), "sendListFrames")->text().contains(QStringLiteral("Modbus")));
    QVERIFY(dock().names().empty());
    m_comm->sent.clear();
    sendBy(QStringLiteral("key"), 0);
    QVERIFY(m_comm->sent.empty());
    QVERIFY(problem().startsWith(QStringLiteral("'Frame 1' is not sent")));
}

void TestSendListWindow::theDockLeavesTheClientAreaWhereItIs()
{
    auto *client = Find<QWidget>(*m_form, QStringLiteral("ClientArea"));
    const QRect area(client->mapTo(m_form.get(), QPoint(0, 0)), client->size());
    QCOMPARE(area.size(), QSize(TForm1::ClientWidth, TForm1::ClientHeight));
    // At the right: the window wider by the dock, the log and the status bar as wide as ever.
    QCOMPARE(m_form->width(), TForm1::ClientWidth + SendListDock::RightWidth);
    QCOMPARE(dock().geometry().left(), TForm1::ClientWidth);
    QCOMPARE(ListBox1(*m_form).geometry(),
             QRect(0, TForm1::LogTop, TForm1::ClientWidth, TForm1::LogHeight));
    QCOMPARE(Find<QStatusBar>(*m_form, QStringLiteral("StatusBar1"))->width(), TForm1::ClientWidth);
    // At the bottom: taller by it.
    press("sendListPlace");
    QCOMPARE(m_form->size(),
             QSize(TForm1::ClientWidth, area.bottom() + 1 + SendListDock::BottomHeight));
    QCOMPARE(QRect(client->mapTo(m_form.get(), QPoint(0, 0)), client->size()), area);
    QCOMPARE(dock().geometry().top(), area.bottom() + 1);
    QCOMPARE(ListBox1(*m_form).geometry(),
             QRect(0, TForm1::LogTop, TForm1::ClientWidth, TForm1::LogHeight));
    // The dock's own close button, as View > Send List: the window as it was.
    dock().close();
    QVERIFY(!dock().isVisible());
    QVERIFY(!Find<QAction>(*m_form, QStringLiteral("actionSendList"))->isChecked());
    QCOMPARE(m_form->size(), QSize(TForm1::ClientWidth, area.bottom() + 1));
    QCOMPARE(QRect(client->mapTo(m_form.get(), QPoint(0, 0)), client->size()), area);

    // What a screen reader is told: every control named, the table described, the keys as
    // text.
    Find<QAction>(*m_form, QStringLiteral("actionSendList"))->trigger();
    QVERIFY(open(write(QStringLiteral("list.toml"), ListText("default", {{"a", DefaultText(1)}}))));
    int named = 0;
    for (QWidget *w : dock().findChildren<QWidget *>()) {
        if (w->objectName().startsWith(QLatin1String("sendList")) ||
            w->objectName() == QLatin1String("qt_dockwidget_closebutton")) {
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            ++named;
        }
    }
    QCOMPARE(named, 17);
    QVERIFY(!dock().table()->accessibleDescription().isEmpty());
    QCOMPARE(cell(0, SendListDock::Key), QStringLiteral("F1"));
}

void TestSendListWindow::aSequenceSendsARowByName()
{
    QVERIFY(
        open(write(QStringLiteral("list.toml"), ListText("default", {{"ping", DefaultText(7)}}))));
    const QString sequence = write(QStringLiteral("run.seq"), "send ping\n");
    Find<QAction>(*m_form, QStringLiteral("actionRunSequence"))->trigger();
    auto *dialog = m_form->findChild<hexframe::SequenceDialog *>();
    QVERIFY(dialog);
    QSignalSpy loaded(dialog, &hexframe::SequenceDialog::loaded);
    dialog->load(sequence);
    QVERIFY(loaded.wait(10000));
    QVERIFY(Find<QLabel>(*dialog, "sequenceProblem")->isHidden());
    QSignalSpy finished(dialog, &hexframe::SequenceDialog::finished);
    m_comm->sent.clear();
    dialog->run();
    QVERIFY(finished.size() == 1 || finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(m_comm->sent, DefaultFrame(7));
}

void TestSendListWindow::aFramedRowGoesOutEncoded()
{
    // COBS with a CRC-16/XMODEM: the row is the decoded frame, and the device gets it encoded
    // as the shipped file's own example has it on the line.
    const QString cobs = Example("cobs-crc16.toml");
    QVERIFY(useDefinition(cobs));
    QVERIFY(
        open(write(QStringLiteral("list.toml"), ListText(cobs, {{"value", "01 00 7B ?? ??"}}))));
    QCOMPARE(dock().rowCount(), 1);
    QCOMPARE(cell(0, SendListDock::Frame), QStringLiteral("01 00 7B F8 CC"));
    m_comm->sent.clear();
    sendBy(QStringLiteral("double click"), 0);
    QCOMPARE(m_comm->sent, (Bytes{0x02, 0x01, 0x04, 0x7B, 0xF8, 0xCC, 0x00}));
}

QTEST_MAIN(TestSendListWindow)
#include "tst_sendlistwindow.moc"
