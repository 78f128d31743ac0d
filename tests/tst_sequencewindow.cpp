// Tools > Run Sequence… in the window: a file read and run on the window's session, its
// verdicts and progress in the dialog as the device answers, a file that does not read, a
// newer file overtaking one being read, Stop, and the window closing in the middle of a run.

#include "app/LogView.h"
#include "app/Main.h"
#include "app/SequenceDialog.h"
#include "session/SequenceRun.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <memory>

using hexframe::SequenceDialog;

namespace {

QString Frame(const char *second)
{
    return QStringLiteral("AA %1 03 E9 01 00 00 01 ").arg(QLatin1String(second)) +
           QStringList(17, QStringLiteral("00")).join(' ');
}

// The default frame, and its answer with byte 1 set to 80.
std::vector<std::uint8_t> Answer()
{
    std::vector<std::uint8_t> frame = {0xAA, 0x80, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01};
    // The padding has to come before the sum: bytes 0 to 24 are added up modulo 256 and the result
    // becomes byte 25. Here they add up to 536, so the last byte is 0x18.
    frame.resize(25, 0x00);
    std::uint8_t sum = 0;
    for (const std::uint8_t b : frame)
        sum = std::uint8_t(sum + b);
    frame.push_back(sum);
    return frame;
}

const QString SendAndExpect =
    QStringLiteral("send %1 ??\nexpect AA 80 %2 within %3\nnote \"done\"\n");

} // namespace

// Each test writes a script with write(), has the window's dialog read it through open(), starts
// the run and then plays the device itself: it moves the fake's clock on and hands over bytes with
// receive(). Verdicts are read back through cell(). The window, the fake and the dialog are new
// for every test and every data row; only the directory stays.
class TestSequenceWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void aRunShowsItsVerdictsAsTheyCome();
    void expectNothingIsShownAsAStep();
    void aFileThatDoesNotReadIsRefused();
    void aNewerFileOvertakesOneBeingRead();
    void stopAndTheWindowClosingEndARun_data();
    void stopAndTheWindowClosingEndARun();
    void aCutStepCanBeReadWhole_data();
    void aCutStepCanBeReadWhole();

private:
    QString write(const QString &name, const QString &text);
    SequenceDialog *open(const QString &path);
    QString cell(int row, int column) const;

    // One directory serves all the tests, so a name can come up twice: long.seq is written with a
    // limit of 60 s by one test and of 1 ms by another. write() truncates for that reason.
    QTemporaryDir m_dir;
    std::unique_ptr<TForm1> m_form;
    // Neither this pointer nor m_dialog owns anything. Both are of use only while m_form lives, so
    // a test that resets the form must clear them too.
    FakeComm *m_comm = nullptr;
    SequenceDialog *m_dialog = nullptr;
};

void TestSequenceWindow::init()
{
    QVERIFY(m_dir.isValid());
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form, m_comm));
}

void TestSequenceWindow::cleanup()
{
    m_form.reset();
    m_dialog = nullptr;
}

// An empty path means the file could not be opened. The QFile closes as it leaves scope, so the
// text is on disk before a caller hands the path to the dialog.
QString TestSequenceWindow::write(const QString &name, const QString &text)
{
    QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text.toUtf8());
    return path;
}

// A dialog returned means that the read has ended, not that the script was accepted: loaded comes
// for a refused file as well. The wait counts only signals that arrive after it begins, so this
// relies on load() reporting later and not from within the call.
SequenceDialog *TestSequenceWindow::open(const QString &path)
{
    Find<QAction>(*m_form, QStringLiteral("actionRunSequence"))->trigger();
    m_dialog = m_form->findChild<SequenceDialog *>();
    if (!m_dialog || !m_dialog->isVisible())
        return nullptr;
    QSignalSpy loaded(m_dialog, &SequenceDialog::loaded);
    m_dialog->load(path);
    return loaded.wait(10000) ? m_dialog : nullptr;
}

QString TestSequenceWindow::cell(int row, int column) const
{
    const QTableWidgetItem *item = m_dialog->table()->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

void TestSequenceWindow::aRunShowsItsVerdictsAsTheyCome()
{
    const QString path = write(
        QStringLiteral("read.seq"),
        SendAndExpect.arg(Frame("00"), QStringList(24, "??").join(' '), QStringLiteral("5 s")));
    QVERIFY(open(path));
    auto *run = Find<QPushButton>(*m_dialog, QStringLiteral("runSequence"));
    QVERIFY(run->isEnabled());
    QVERIFY(!run->accessibleName().isEmpty());
    QSignalSpy finished(m_dialog, &SequenceDialog::finished);
    QTest::mouseClick(run, Qt::LeftButton);
    // The frame went out through the session as a send does, and the run waits for its answer.
    QCOMPARE(m_comm->sent.size(), std::size_t(26));
    QVERIFY(m_dialog->running());
    QVERIFY(!run->isEnabled());
    QVERIFY(Find<QPushButton>(*m_dialog, QStringLiteral("stopSequence"))->isEnabled());
    // The clock counts microseconds and has to move before the answer is received, as the answer's
    // time is taken from it: 1500 more shows as 1.500 ms in the Time column.
    m_comm->clock += 1500;
    m_comm->receive(Answer());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(m_dialog->table()->rowCount(), 3);
    QCOMPARE(cell(1, SequenceDialog::Line), QStringLiteral("2"));
    QCOMPARE(cell(1, SequenceDialog::Verdict), QStringLiteral("passed"));
    QCOMPARE(cell(1, SequenceDialog::Time), QStringLiteral("1.500 ms"));
    QCOMPARE(Find<QLabel>(*m_dialog, QStringLiteral("sequenceSummary"))->text(),
             QStringLiteral("3 of 3 steps, 0 failed: passed"));
    // The log went on underneath: the send, the answer, the note.
    const hexframe::LogView &log = *Find<hexframe::LogView>(*m_form, QStringLiteral("ListBox1"));
    QVERIFY(log.lineText(0).startsWith(QStringLiteral("Send:AA 00 03 E9")));
    QVERIFY(log.lineText(1).startsWith(QStringLiteral("Rece Buffer :  AA 80 03 E9")));
    QCOMPARE(log.lineText(2), QStringLiteral("<Note> done"));
    QVERIFY(run->isEnabled());
}

void TestSequenceWindow::expectNothingIsShownAsAStep()
{
    // Nothing answers the first send; the second one's answer fails the step that says none
    // may come.
    const QString path =
        write(QStringLiteral("quiet.seq"),
              QStringLiteral("send %1 ??\nexpect nothing within 30 ms\nsend %1 ??\n"
                             "expect nothing within 5 s or continue\nnote \"done\"\n")
                  .arg(Frame("00")));
    QVERIFY(open(path));
    QSignalSpy finished(m_dialog, &SequenceDialog::finished);
    QTest::mouseClick(Find<QPushButton>(*m_dialog, QStringLiteral("runSequence")), Qt::LeftButton);
    // The third row belongs to the second send, so by then the 30 ms of quiet have passed. An
    // answer given earlier would fall into the first quiet step and fail that one instead.
    QVERIFY(WaitUntil([&] { return m_dialog->table()->rowCount() >= 3; }, 10000));
    QCOMPARE(m_comm->sent.size(), 2 * std::size_t(26));
    QCOMPARE(cell(1, SequenceDialog::Step), QStringLiteral("expect nothing within 30 ms"));
    QCOMPARE(cell(1, SequenceDialog::Verdict), QStringLiteral("passed"));
    m_comm->clock += 1500;
    m_comm->receive(Answer());
    QVERIFY(finished.wait(10000));
    // "or continue" lets the note after the failed step run, giving five rows, but the run as a
    // whole still counts as failed.
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(m_dialog->table()->rowCount(), 5);
    QCOMPARE(cell(3, SequenceDialog::Step), QStringLiteral("expect nothing within 5 s"));
    QByteArray answer;
    for (const std::uint8_t b : Answer())
        answer += char(b);
    QCOMPARE(cell(3, SequenceDialog::Verdict),
             QStringLiteral("failed: a frame came after 1.500 ms: ") +
                 QString::fromLatin1(answer.toHex(' ').toUpper()));
    QCOMPARE(cell(4, SequenceDialog::Verdict), QStringLiteral("passed"));
    QCOMPARE(Find<QLabel>(*m_dialog, QStringLiteral("sequenceSummary"))->text(),
             QStringLiteral("5 of 5 steps, 1 failed: FAILED"));
}

void TestSequenceWindow::aFileThatDoesNotReadIsRefused()
{
    const QString path = write(QStringLiteral("bad.seq"), QStringLiteral("wait 10\n"));
    QVERIFY(open(path));
    const QLabel *problem = Find<QLabel>(*m_dialog, QStringLiteral("sequenceProblem"));
    // "wait 10" has seven characters, so column 8 is the place just behind them, where the unit
    // was expected.
    QCOMPARE(problem->text(),
             QStringLiteral("bad.seq: line 1, column 8: expected a time, as 10 ms"));
    QVERIFY(!problem->isHidden());
    QVERIFY(!Find<QPushButton>(*m_dialog, QStringLiteral("runSequence"))->isEnabled());
}

void TestSequenceWindow::aNewerFileOvertakesOneBeingRead()
{
    const QString first = write(QStringLiteral("first.seq"), QStringLiteral("note \"first\"\n"));
    const QString second =
        write(QStringLiteral("second.seq"), QStringLiteral("note \"second\"\nnote \"again\"\n"));
    // open() is not used here, because it would wait for the first read to end before the second
    // could start.
    Find<QAction>(*m_form, QStringLiteral("actionRunSequence"))->trigger();
    m_dialog = m_form->findChild<SequenceDialog *>();
    QVERIFY(m_dialog);
    QSignalSpy loaded(m_dialog, &SequenceDialog::loaded);
    // No event is handled between the two: the first read's result, whenever it comes, is
    // nobody's.
    m_dialog->load(first);
    m_dialog->load(second);
    QVERIFY(!Find<QPushButton>(*m_dialog, QStringLiteral("runSequence"))->isEnabled());
    QVERIFY(loaded.wait(10000));
    // The first read's job ended as the second overtook it (a job that goes is joined): what
    // it posted has come by now.
    QVERIFY(DeliverPosted());
    QCOMPARE(loaded.size(), 1);
    QVERIFY(Find<QLabel>(*m_dialog, QStringLiteral("sequenceFile"))->text().endsWith("second.seq"));
    QSignalSpy finished(m_dialog, &SequenceDialog::finished);
    m_dialog->run();
    // A script of notes waits for nothing and may finish inside run(). The count is looked at
    // first, since a wait begun after the signal would time out.
    QVERIFY(finished.size() == 1 || finished.wait(5000));
    // Two steps can only be the second file's, as the first has a single note.
    QCOMPARE(m_dialog->currentRun()->stepsDone(), std::uint64_t(2));
}

void TestSequenceWindow::stopAndTheWindowClosingEndARun_data()
{
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("Stop") << false;
    QTest::newRow("the window closes") << true;
}

void TestSequenceWindow::stopAndTheWindowClosingEndARun()
{
    QFETCH(bool, closeWindow);
    // With 60 s to wait, the expect step cannot time out during the test, so only Stop or the
    // closing window can end the run.
    const QString path = write(
        QStringLiteral("long.seq"),
        SendAndExpect.arg(Frame("00"), QStringList(24, "??").join(' '), QStringLiteral("60 s")));
    QVERIFY(open(path));
    QSignalSpy finished(m_dialog, &SequenceDialog::finished);
    m_dialog->run();
    QVERIFY(m_dialog->running());
    if (closeWindow) {
        // The run goes with the window: nothing of it is left to fire afterwards.
        m_form.reset();
        m_dialog = nullptr;
        m_comm = nullptr;
        QVERIFY(DeliverPosted());
        return;
    }
    QTest::mouseClick(Find<QPushButton>(*m_dialog, QStringLiteral("stopSequence")), Qt::LeftButton);
    // No wait here: Stop has to end the run within the click itself.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(cell(1, SequenceDialog::Verdict), QStringLiteral("failed: stopped"));
    // An answer after the end is no step's: once the log shows it, no step has taken it.
    const hexframe::LogView &log = *Find<hexframe::LogView>(*m_form, QStringLiteral("ListBox1"));
    // Counted before the answer is handed over, so that the wait below sees the log grow by it.
    const qint64 lines = log.count();
    m_comm->receive(Answer());
    QVERIFY(WaitUntil([&] { return log.count() > lines; }, 5000));
    QVERIFY(DeliverPosted());
    // The send and the stopped expect are the only rows: the note behind them did not run.
    QCOMPARE(m_dialog->table()->rowCount(), 2);
}

void TestSequenceWindow::aCutStepCanBeReadWhole_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("step") << int(SequenceDialog::Step);
    QTest::newRow("verdict") << int(SequenceDialog::Verdict);
}

void TestSequenceWindow::aCutStepCanBeReadWhole()
{
    QFETCH(int, column);
    // A step too long for its column, and a verdict too long for its own.
    const QString path = write(
        QStringLiteral("long.seq"),
        SendAndExpect.arg(Frame("00"), QStringList(24, "??").join(' '), QStringLiteral("1 ms")));
    QVERIFY(open(path));
    QSignalSpy finished(m_dialog, &SequenceDialog::finished);
    QTest::mouseClick(Find<QPushButton>(*m_dialog, QStringLiteral("runSequence")), Qt::LeftButton);
    // 5 ms on the fake's clock is past the step's limit of 1 ms, and no answer is given, so the
    // step fails with a verdict long enough to be cut.
    m_comm->clock += 5000;
    QVERIFY(finished.wait(10000));
    QTableWidget *table = m_dialog->table();
    const QTableWidgetItem *item = table->item(1, column);
    QVERIFY(item);
    // The rectangle is in the viewport's coordinates, which is why the help event goes to the
    // viewport and its global position is mapped from there. The name hides the cell() method for
    // the rest of this test.
    const QRect cell = table->visualItemRect(item);
    // Makes sure that the text really is wider than its cell; otherwise the tooltip would prove
    // nothing about cut text.
    QVERIFY2(table->fontMetrics().horizontalAdvance(item->text()) > cell.width(),
             qPrintable(item->text()));
    // Pointed at, the cell shows its whole text.
    QHelpEvent help(QEvent::ToolTip, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), item->text());
}

QTEST_MAIN(TestSequenceWindow)
#include "tst_sequencewindow.moc"
