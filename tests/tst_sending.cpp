// Sending: WritePort with a fake control, the send command, and repeating on the timer;
// then the whole path onto a pseudo-terminal.

#include "app/DefaultHandler.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "serial/RepeatTimer.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"
#include "support/Quiet.h"
#include "support/Windows.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <numeric>

namespace {
// Compared with whole log lines, so the wording, the space before the exclamation mark included,
// has to match what a failed write logs.
const QString WriteFailed = QStringLiteral("<Error> Failed to write data to port !");
// "Send:" and then the 26 bytes of the default frame in hex, a space after each one, the last
// included. The last byte is the low byte of the sum of the others: AA + 03 + E9 + 01 + 01 = 198
// hex, so 98.
const QString DefaultSendLine = QStringLiteral(
    "Send:AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 98 ");
} // namespace

// Drives the real window by mouse clicks and field texts and checks what comes out at three
// places: the bytes taken by the control, the log lines, and the state of the buttons, timer and
// status panels. Qt Test calls init() and cleanup() around each test and each data row, so every
// case starts from a new window on a fake control. Tests on the fake press Open through open()
// where they need the port. The last three hand m_form and m_pty to ShowOnPty instead and send
// through a pseudo-terminal.
class TestSending : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // WritePort
    void failingWriteLogsOnceAndClosesThePort();
    void failureWhileClosingEscapes();

    // Send and repeat commands
    void sendLogsTheFrameAndSelectsIt();
    void sendWithThePortClosedStillLogs();
    void intervals_data();
    void intervals();
    void intervalZeroNeverTicks();
    void timerPressedAgainWhileRunning();
    void closeWhileRepeatingStopsSends();
    void sendsGoOnBehindAMessageBox();

    // On a pseudo-terminal
    void sendPutsTheFrameOnTheLine();
    void timerPutsWholeFramesOnTheLine();
    void frameToADeviceGoneIsReportedAtOnce();

private:
    void open();
    // Not deleted here; init() sets it anew for each test. The pseudo-terminal tests do not use
    // it.
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
    // Stays null unless a test passes it to ShowOnPty.
    std::unique_ptr<Pty> m_pty;
};

void TestSending::init()
{
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestSending::cleanup()
{
    // The window goes first, while the pseudo-terminal its port may be using still exists. Left to
    // the destructor the order would be the reverse, since m_pty is declared after m_form.
    m_form.reset();
    m_pty.reset();
}

void TestSending::open()
{
    // A failing QVERIFY returns from the function it stands in, here open() and not the test that
    // called it.
    QVERIFY(PressOpen(*m_form, m_comm));
}

void TestSending::failingWriteLogsOnceAndClosesThePort()
{
    open();
    Field(*m_form, "Edit26")->setText(QStringLiteral("20"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // Set after opening and starting the timer, so that the button's send is the one that meets
    // it. The position counts from 0: bytes 0, 1 and 2 are taken and the fourth fails, which
    // leaves 3 in sent.
    m_comm->failOutputAt = 3;
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);

    QCOMPARE(m_comm->sent.size(), std::size_t(3));
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!PortShownOpen(*m_form));
    QVERIFY(Button(*m_form, "btnSend")->isEnabled()); // buttons are left as they are
    QVERIFY(Timer1(*m_form).isEnabled());             // and the timer keeps running
    QCOMPARE(ListBox1(*m_form).lineText(0), WriteFailed);
    QCOMPARE(ListBox1(*m_form).lineText(1), DefaultSendLine); // the send goes on

    // Later sends find PortOpened false: nothing reaches the line, every one still logged.
    QTRY_VERIFY(ListBox1(*m_form).count() >= 5);
    // Row 0 is the error, row 1 the button's own send, and five lines mean at least three ticks
    // since. A second error line among them would fail the comparison, so this also shows that the
    // failure is logged once.
    for (qint64 row = 1; row < ListBox1(*m_form).count(); ++row)
        QCOMPARE(ListBox1(*m_form).lineText(row), DefaultSendLine);
    QCOMPARE(m_comm->sent.size(), std::size_t(3));
}

void TestSending::failureWhileClosingEscapes()
{
    ModalWatcher watcher;
    open();
    // The first byte already fails, which makes the send close the port, and that close fails as
    // well. The second failure ends the send early and reaches the user as a message box.
    m_comm->failOutputAt = 0;
    m_comm->failClose = true;
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QTRY_COMPARE(watcher.texts, QStringList{QStringLiteral("close failed")});
    // The window shows the port as closed even though closing it failed.
    QVERIFY(!PortShownOpen(*m_form));
    // The send skipped its field and log steps: only the error line is there.
    QCOMPARE(ListBox1(*m_form).count(), 1);
    QCOMPARE(ListBox1(*m_form).lineText(0), WriteFailed);
    QVERIFY(Field(*m_form, "EditSend")->text().isEmpty());
}

void TestSending::sendLogsTheFrameAndSelectsIt()
{
    open();
    // Puts a line at row 0, so that the sent line lands at row 1 and an item index of 1 can only
    // come from selecting the new line.
    m_form->AddLog(QStringLiteral("<Message> before"));
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QCOMPARE(StatusPanel(*m_form, 0)->text(), QString::fromUtf8("波特率:9600"));
    QCOMPARE(m_comm->sent, std::vector<std::uint8_t>(Frame(*m_form).begin(), Frame(*m_form).end()));
    // mid(5) cuts off "Send:"; the field shows the same bytes as the log, trailing space included.
    QCOMPARE(Field(*m_form, "EditSend")->text(), DefaultSendLine.mid(5));
    QCOMPARE(ListBox1(*m_form).count(), 2);
    QCOMPARE(ListBox1(*m_form).lineText(1), DefaultSendLine);
    // 5 characters for "Send:" and 26 times 3 for the bytes: 83.
    QCOMPARE(ListBox1(*m_form).lineText(1).size(), 83);
    QCOMPARE(ListBox1(*m_form).itemIndex(), 1);

    // The field is read as hex, so a byte that was 00 becomes 16, and the checksum follows it: 98
    // + 10 = A8.
    ByteEdit(*m_form, 5)->setText(QStringLiteral("10"));
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QVERIFY(ListBox1(*m_form).lineText(2).endsWith(QStringLiteral("00 A8 ")));
    QCOMPARE(ListBox1(*m_form).itemIndex(), 2);
}

void TestSending::sendWithThePortClosedStillLogs()
{
    // Emitting the signal runs the tick's handler before the next line, so the test needs neither
    // a running timer nor a wait.
    emit Timer1(*m_form).timeout(); // a tick, as the timer gives it
    // With the port closed the panel shows a rate of 0, where the open port of the test above
    // shows 9600.
    QCOMPARE(StatusPanel(*m_form, 0)->text(), QString::fromUtf8("波特率:0"));
    QVERIFY(m_comm->sent.empty());
    QCOMPARE(ListBox1(*m_form).lineText(0), DefaultSendLine);
}

// The rows that convert show the notations taken: decimal, and hex after $ or 0x (6 * 16 + 4 =
// 100). A negative number wraps to 32 unsigned bits, so -1 becomes 2^32 - 1. In rows that do not
// convert the interval is a filler that intervals() does not compare.
void TestSending::intervals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<quint32>("interval");
    QTest::newRow("100") << "100" << true << 100u;
    QTest::newRow("$64 is 100") << "$64" << true << 100u;
    QTest::newRow("0x64 is 100") << "0x64" << true << 100u;
    QTest::newRow("-1 is 4294967295") << "-1" << true << 4294967295u;
    QTest::newRow("abc") << "abc" << false << 0u;
    QTest::newRow("trailing space") << "100 " << false << 0u;
}

void TestSending::intervals()
{
    QFETCH(QString, text);
    QFETCH(bool, converts);
    QFETCH(quint32, interval);
    ModalWatcher watcher;
    open();
    // Gives the press something to clear; without it the count of 0 below would prove nothing.
    m_form->AddLog(QStringLiteral("old line"));
    Field(*m_form, "Edit26")->setText(text);
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // Whatever the text, the buttons switch and the log is cleared first.
    QVERIFY(!Button(*m_form, "Button1")->isEnabled());
    QVERIFY(Button(*m_form, "Button2")->isEnabled());
    QCOMPARE(ListBox1(*m_form).count(), 0);
    // A text that does not convert leaves the timer off, although the buttons have switched as if
    // it were running.
    QCOMPARE(Timer1(*m_form).isEnabled(), converts);
    if (converts) {
        QCOMPARE(Timer1(*m_form).interval(), interval);
        QVERIFY(watcher.texts.isEmpty());
    } else {
        QTRY_COMPARE(watcher.texts, QStringList{"'" + text + "' is not a valid integer value"});
        QTest::mouseClick(Button(*m_form, "Button2"), Qt::LeftButton); // Stop restores the buttons
        QVERIFY(Button(*m_form, "Button1")->isEnabled());
        QVERIFY(!Button(*m_form, "Button2")->isEnabled());
    }
}

void TestSending::intervalZeroNeverTicks()
{
    open();
    Field(*m_form, "Edit26")->setText(QStringLiteral("0"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // Shows that the press was taken, so the silence that follows comes from the interval and not
    // from a click that did nothing.
    QVERIFY(Button(*m_form, "Button2")->isEnabled());
    // A zero taken for the shortest interval, or for "at once", would tick at least as often
    // as a 1 ms timer, which ticks 150 times meanwhile.
    QVERIFY(WaitTicks(1, 150));
    QCOMPARE(ListBox1(*m_form).count(), 0);
    QVERIFY(m_comm->sent.empty());
    QTest::mouseClick(Button(*m_form, "Button2"), Qt::LeftButton);
    QVERIFY(Button(*m_form, "Button1")->isEnabled());
}

void TestSending::timerPressedAgainWhileRunning()
{
    ModalWatcher watcher;
    open();
    hexframe::RepeatTimer &timer = Timer1(*m_form);
    Field(*m_form, "Edit26")->setText(QStringLiteral("10000"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // Waits until at least 250 ms of the 10 s have passed. From here on, a remaining time of 9750
    // or less means the schedule was kept.
    QTRY_VERIFY(timer.remainingMs() <= 9750); // a restart would take it back over
    // Open COM again enables Timer while the timer runs.
    QTest::mouseClick(Button(*m_form, "btnOpen"), Qt::LeftButton);
    QVERIFY(Button(*m_form, "Button1")->isEnabled() && Button(*m_form, "Button2")->isEnabled());

    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton); // same interval: same schedule
    QVERIFY2(timer.remainingMs() <= 9750, qPrintable(QString::number(timer.remainingMs())));

    // The press above disabled the button again; enabling it by hand allows the next press without
    // going through Open.
    Button(*m_form, "Button1")->setEnabled(true);
    Field(*m_form, "Edit26")->setText(QStringLiteral("x")); // does not convert: keeps running
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    QTRY_COMPARE(watcher.texts.size(), 1);
    QVERIFY(timer.isEnabled());
    // The refused text changes neither the interval nor the time left.
    QCOMPARE(timer.interval(), 10000u);
    QVERIFY(timer.remainingMs() <= 9750);

    Button(*m_form, "Button1")->setEnabled(true);
    Field(*m_form, "Edit26")->setText(QStringLiteral("20000")); // different: restarts
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    QCOMPARE(timer.interval(), 20000u);
    // The old schedule had less than 10 s left, so a value above 19500 can only come from a fresh
    // start at 20000; the 500 ms allow for a slow machine.
    QVERIFY2(timer.remainingMs() > 19500, qPrintable(QString::number(timer.remainingMs())));
}

void TestSending::closeWhileRepeatingStopsSends()
{
    open();
    Field(*m_form, "Edit26")->setText(QStringLiteral("10"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // Three lines show that the timer really repeats before the port is closed; otherwise the
    // unchanged counts below could come from a timer that never ticked.
    QTRY_VERIFY(ListBox1(*m_form).count() >= 3);
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    // Taken right after the click, so one more tick after closing would show in the log even if no
    // byte reached the control.
    const qint64 lines = ListBox1(*m_form).count();
    const std::size_t sent = m_comm->sent.size();
    QVERIFY(WaitTicks(Timer1(*m_form).interval(), 10)); // ten of the stopped timer's intervals
    QCOMPARE(ListBox1(*m_form).count(), lines);
    QCOMPARE(m_comm->sent.size(), sent);
    QVERIFY(!Timer1(*m_form).isEnabled());
}

void TestSending::sendsGoOnBehindAMessageBox()
{
    ModalWatcher watcher(300); // the box stays open 300 ms
    open();
    Field(*m_form, "Edit26")->setText(QStringLiteral("10"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // Stays -1 if the single shot never ran while the box was open, which the check after run()
    // catches.
    qint64 linesWhenBoxOpened = -1;
    QTimer::singleShot(50, this, [&] { linesWhenBoxOpened = ListBox1(*m_form).count(); });
    // The exception becomes a message box, and run() comes back when the watcher has closed it.
    // The box's own event loop keeps timers going meanwhile: from 50 to 300 ms a 10 ms timer can
    // tick about 25 times, and the test asks for 10.
    hexframe::DefaultHandler::run([] { throw std::runtime_error("boom"); });
    QVERIFY(linesWhenBoxOpened >= 0);
    QVERIFY2(
        ListBox1(*m_form).count() >= linesWhenBoxOpened + 10,
        qPrintable(
            QStringLiteral("%1 -> %2").arg(linesWhenBoxOpened).arg(ListBox1(*m_form).count())));
}

void TestSending::sendPutsTheFrameOnTheLine()
{
    // The port is already open after this, so the test sends without calling open().
    QVERIFY(ShowOnPty(m_form, m_pty)); // the real control
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    const std::vector<std::uint8_t> expected(Frame(*m_form).begin(), Frame(*m_form).end());
    // Asks for one byte more than a frame has, so that a stray 27th byte would be read and fail
    // the comparison.
    QCOMPARE(m_pty->read(27, 300), expected); // exactly the 26 bytes, nothing more
}

void TestSending::timerPutsWholeFramesOnTheLine()
{
    QVERIFY(ShowOnPty(m_form, m_pty)); // the real control
    Field(*m_form, "Edit26")->setText(QStringLiteral("100"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // No such count is ever reached, so the time ends the read: 2000 ms at one frame per 100 ms is
    // about 20 frames. The range of 17 to 21 below leaves room for late ticks.
    const std::vector<std::uint8_t> bytes = m_pty->read(std::size_t(-1), 2000);
    QTest::mouseClick(Button(*m_form, "Button2"), Qt::LeftButton);
    const std::vector<std::uint8_t> after = m_pty->read(std::size_t(-1), 300);

    // A remainder would mean a frame cut short or stray bytes between frames.
    QCOMPARE(bytes.size() % 26, std::size_t(0));
    const std::size_t frames = bytes.size() / 26;
    QVERIFY2(frames >= 17 && frames <= 21, qPrintable(QString::number(frames)));
    for (std::size_t f = 0; f < frames; ++f)
        QVERIFY(std::equal(bytes.begin() + std::ptrdiff_t(f * 26),
                           bytes.begin() + std::ptrdiff_t(f * 26 + 26), Frame(*m_form).begin()));
    // One frame may still have gone out between the end of the first read and the press of Stop.
    QVERIFY2(after.size() <= 26, qPrintable(QString::number(after.size()))); // Stop ends them
}

void TestSending::frameToADeviceGoneIsReportedAtOnce()
{
    // The frame is handed to the driver in the send itself: a device that has gone fails
    // that write, and the log says so before the frame's own line, as a write that fails does.
    hexframe::PortComm *control = nullptr;
    QVERIFY(ShowOnPty(m_form, m_pty, &control));
    hexframe::LogView *log = &ListBox1(*m_form);
    // With the master end closed, the port's end of the terminal has no partner any more, as when
    // a device is unplugged.
    m_pty->closeMaster();
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    // Read straight after the click, with no waiting: a failure noticed later from the event loop
    // would come too late for these checks.
    QCOMPARE(log->count(), 2);
    QCOMPARE(log->lineText(0), WriteFailed);
    QCOMPARE(log->lineText(1), DefaultSendLine);
    QVERIFY(!PortShownOpen(*m_form));
    QVERIFY(!control->PortOpen());
    // The text after the colon is left open; the start is enough to tell this closing from one by
    // the Close button.
    QVERIFY(StatusPanel(*m_form, 2)->text().startsWith(QStringLiteral("Closed, a write failed: ")));
}

// Makes the application object the window needs. The moc output is included below because a class
// with Q_OBJECT is defined in this source file itself.
QTEST_MAIN(TestSending)
#include "tst_sending.moc"
