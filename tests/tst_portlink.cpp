// The port's life, with a fake serial control behind a real window: the configuration at
// creation, Open COM and Close, the state table and the failure cases.

#include "app/DefaultHandler.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "serial/RepeatTimer.h"
#include "support/ModalWatcher.h"
#include "support/Quiet.h"
#include "support/Windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>

// Drives the window through its combo boxes, check boxes and buttons and compares what comes out:
// the control's recorded writes, the state the form shows, the buttons, the status panel and any
// message box. For every test and every data row, init builds a new window and cleanup destroys
// it, so no port state carries over. Most tests go through the open helper, which empties the
// record before it clicks, so a list of writes holds only what followed that click. The order in
// the lists matters as much as the contents. The last test swaps the fake for a real control on a
// pseudo terminal.
class TestPortLink : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void formCreateConfiguresInOrder();
    void openCom_data();
    void openCom();
    void failedOpen_data();
    void failedOpen();
    void badBaudTextTouchesNothing();
    void openPressedTwiceReopensWithNewLines();
    void closeDisablesAndIgnoresEvents();
    void portZeroWhileOpenKeepsThePort();
    void lineSettingFailureWhileOpenClearsPortOpened();
    void resetPortReopens();
    void resetPortFailureClearsPortOpened();
    void closingTheWindowClosesThePort();
    void reopenAtBaudZeroLeavesNoPortClaimedOpen();

private:
    void open(const QString &port = "COM1", const QString &baud = "9600");
    // Not owned here: nothing in this class deletes it, and it is used only between init and
    // cleanup.
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
};

// Qt Test calls this before each test function and again before each data row. The writes made
// while the window is created stay in the record, because formCreateConfiguresInOrder reads them.
void TestPortLink::init()
{
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// After this m_comm must not be used until the next init has set it again.
void TestPortLink::cleanup()
{
    m_form.reset();
}

// Sets both texts, then presses Open as a user would. Writes are cleared last before the click, so
// anything recorded earlier, including the configuration at creation, is left out of the test's
// comparison. Set check boxes and failure flags before calling this.
void TestPortLink::open(const QString &port, const QString &baud)
{
    Find<QComboBox>(*m_form, "cbPort")->setEditText(port);
    Find<QComboBox>(*m_form, "cbBaud")->setEditText(baud);
    m_comm->writes.clear();
    QTest::mouseClick(Button(*m_form, "btnOpen"), Qt::LeftButton);
}

void TestPortLink::formCreateConfiguresInOrder()
{
    // The comparison is exact, so an extra, missing or reordered write fails. No PortOpen entry is
    // in the list: creation configures the control but leaves the port closed.
    QCOMPARE(m_comm->writes,
             (QStringList{"CommPort=1", "Settings=9600,n,8,1", "InputLen=0", "InBufferCount=0",
                          "SThreshold=1", "RThreshold=1", "InputMode=1"}));
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!PortShownOpen(*m_form));
    QCOMPARE(m_form->session().BaudRate(), 0);
    QCOMPARE(Find<QComboBox>(*m_form, "cbPort")->currentIndex(), 0);
    QCOMPARE(Find<QComboBox>(*m_form, "cbBaud")->currentIndex(), 1);
}

// Each row gives the input and the full list of writes expected. DTR and RTS come after PortOpen=1
// and follow the check boxes. Where the port text names no entry, the list is empty and the baud
// rate stays 0, although the baud text is a good one.
void TestPortLink::openCom_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<bool>("dtr");
    QTest::addColumn<bool>("rts");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("baudRate");
    QTest::newRow("COM2 at 19200") << "COM2"
                                   << "19200" << true << false
                                   << QStringList{"CommPort=2", "Settings=19200,n,8,1",
                                                  "PortOpen=1", "DTREnable=1", "RTSEnable=0"}
                                   << true << 19200;
    QTest::newRow("RTS on, DTR off") << "COM1"
                                     << "9600" << false << true
                                     << QStringList{"CommPort=1", "Settings=9600,n,8,1",
                                                    "PortOpen=1", "DTREnable=0", "RTSEnable=1"}
                                     << true << 9600;
    // Two conversions in one row: the port text matches regardless of case, and a leading $ marks
    // hexadecimal, so $E100 is 14 * 4096 + 256 = 57600.
    QTest::newRow("typed com4 names COM4")
        << "com4"
        << "$E100" << true << false
        << QStringList{"CommPort=4", "Settings=57600,n,8,1", "PortOpen=1", "DTREnable=1",
                       "RTSEnable=0"}
        << true << 57600;
    QTest::newRow("COM9 names no entry: port 0")
        << "COM9"
        << "9600" << true << false << QStringList{} << false << 0;
    QTest::newRow("empty port text: port 0")
        << ""
        << "9600" << true << false << QStringList{} << false << 0;
}

void TestPortLink::openCom()
{
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(bool, dtr);
    QFETCH(bool, rts);
    QFETCH(QStringList, writes);
    QFETCH(bool, opened);
    QFETCH(int, baudRate);
    Find<QCheckBox>(*m_form, "cbDTR")->setChecked(dtr);
    Find<QCheckBox>(*m_form, "cbRTS")->setChecked(rts);
    open(port, baud);
    QCOMPARE(m_comm->writes, writes);
    QCOMPARE(PortShownOpen(*m_form), opened);
    QCOMPARE(m_comm->PortOpen(), opened);
    QCOMPARE(m_form->session().BaudRate(), baudRate);
    QCOMPARE(Button(*m_form, "btnSend")->isEnabled(), opened);
    QCOMPARE(Button(*m_form, "Button1")->isEnabled(), opened);
    // Stop is enabled only once repeating has begun, as closeDisablesAndIgnoresEvents shows.
    QVERIFY(!Button(*m_form, "Button2")->isEnabled()); // Open touches neither Stop nor the timer
    QVERIFY(!Timer1(*m_form).isEnabled());
    QCOMPARE(StatusPanel(*m_form, 2)->text(), opened ? QStringLiteral("Open") : QString());
}

// The second row is the odd one: the control itself did open and remains open, yet the form must
// show the port as not open.
void TestPortLink::failedOpen_data()
{
    QTest::addColumn<bool>("failOpen");
    QTest::addColumn<bool>("controlOpen");
    QTest::newRow("the port cannot be opened") << true << false;
    QTest::newRow("a line cannot be set") << false << true;
}

void TestPortLink::failedOpen()
{
    QFETCH(bool, failOpen);
    QFETCH(bool, controlOpen);
    ModalWatcher watcher;
    m_comm->failOpen = failOpen;
    // Exactly one fault is set in each row: either the open fails, or it succeeds and the DTR
    // write after it fails.
    m_comm->failDTR = !failOpen;
    open("COM3", "38400");
    QVERIFY(!PortShownOpen(*m_form));
    QCOMPARE(m_comm->PortOpen(), controlOpen);
    QCOMPARE(m_form->session().BaudRate(), 38400); // kept from the attempt
    QVERIFY(!Button(*m_form, "btnSend")->isEnabled());
    QVERIFY(!Button(*m_form, "Button1")->isEnabled());
    // Posted work is delivered first, otherwise the empty list on the next line could pass merely
    // because it was read too soon.
    QVERIFY(DeliverPosted());
    QVERIFY(watcher.texts.isEmpty()); // no message box
    const QString status = StatusPanel(*m_form, 2)->text();
    QVERIFY2(status.startsWith(QStringLiteral("Open failed: ")), qPrintable(status));
    if (failOpen)
        QVERIFY2(status.contains(QStringLiteral("Permission denied")) &&
                     status.contains(QStringLiteral("dialout")),
                 qPrintable(status));
}

// The text ends in two letters O, not zeros, so it is no integer. The conversion has to fail
// before the first write and before the session's baud rate changes, which is why the record is
// empty and the rate is still 0.
void TestPortLink::badBaudTextTouchesNothing()
{
    ModalWatcher watcher;
    open("COM1", "96OO");
    // Polled rather than compared once, since the box's text may only arrive while events are
    // being processed.
    QTRY_COMPARE(watcher.texts, QStringList{QStringLiteral("'96OO' is not a valid integer value")});
    QVERIFY(m_comm->writes.isEmpty());
    QCOMPARE(m_form->session().BaudRate(), 0);
    QVERIFY(!Button(*m_form, "btnSend")->isEnabled());
}

void TestPortLink::openPressedTwiceReopensWithNewLines()
{
    open();
    QVERIFY(PortShownOpen(*m_form));
    Find<QCheckBox>(*m_form, "cbRTS")->setChecked(true);
    Find<QCheckBox>(*m_form, "cbDTR")->setChecked(false);
    open("COM2", "4800");
    // The open port is closed before the new number and settings are written, and the lines take
    // the check boxes as they stand at the second press, the reverse of each other here: DTR 0,
    // RTS 1.
    QCOMPARE(m_comm->writes, (QStringList{"PortOpen=0", "CommPort=2", "Settings=4800,n,8,1",
                                          "PortOpen=1", "DTREnable=0", "RTSEnable=1"}));
    QVERIFY(PortShownOpen(*m_form));
    QVERIFY(Button(*m_form, "btnSend")->isEnabled());
}

// Repeating is started first so that Close has a running timer and an enabled Stop button to turn
// off; without that the checks on both would pass trivially.
void TestPortLink::closeDisablesAndIgnoresEvents()
{
    open();
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton); // repeating
    QVERIFY(Button(*m_form, "Button2")->isEnabled());
    m_comm->writes.clear();
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    QCOMPARE(m_comm->writes, QStringList{"PortOpen=0"});
    QVERIFY(!PortShownOpen(*m_form));
    QVERIFY(!Button(*m_form, "btnSend")->isEnabled());
    QVERIFY(!Button(*m_form, "Button1")->isEnabled());
    QVERIFY(!Button(*m_form, "Button2")->isEnabled());
    QVERIFY(!Timer1(*m_form).isEnabled());
    QCOMPARE(StatusPanel(*m_form, 2)->text(), QStringLiteral("Closed"));

    // Events of a port we do not hold are not acted on; the bytes stay where they are.
    const qint64 lines = ListBox1(*m_form).count();
    // The same frame error on an open port empties the input and reopens the port, as in
    // resetPortReopens. Here both bytes must remain, no line may be added to the list, and
    // PortOpen=0 must still be the only write.
    m_comm->receive({0xAA, 0x01});
    m_comm->raise(hexframe::comEventFrame);
    QVERIFY(WaitPastSettle());
    QCOMPARE(ListBox1(*m_form).count(), lines);
    QCOMPARE(m_comm->input.size(), std::size_t(2));
    QVERIFY(m_comm->writes == QStringList{"PortOpen=0"});

    // Close with nothing open closes nothing.
    m_comm->writes.clear();
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    QVERIFY(m_comm->writes.isEmpty());
}

// With an empty port text the second press writes nothing, so the port opened by the first stays
// open, but sending and repeating are disabled all the same. Port state and button state therefore
// differ on purpose in this case.
void TestPortLink::portZeroWhileOpenKeepsThePort()
{
    open();
    open("", "9600");
    QVERIFY(m_comm->writes.isEmpty());
    QVERIFY(m_comm->PortOpen());
    QVERIFY(PortShownOpen(*m_form)); // received data is still shown
    QVERIFY(!Button(*m_form, "btnSend")->isEnabled());
    QVERIFY(!Button(*m_form, "Button1")->isEnabled());
}

void TestPortLink::lineSettingFailureWhileOpenClearsPortOpened()
{
    ModalWatcher watcher;
    open();
    m_comm->failSettings = true;
    open("COM1", "9600");
    QTRY_COMPARE(watcher.texts, QStringList{QStringLiteral("bad settings")});
    // The refused Settings write is recorded too and is the last entry: the old port is already
    // closed by then, and PortOpen=1 is not reached.
    QCOMPARE(m_comm->writes, (QStringList{"PortOpen=0", "CommPort=1", "Settings=9600,n,8,1"}));
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!PortShownOpen(*m_form)); // the port is closed, and says so
}

void TestPortLink::resetPortReopens()
{
    open();
    m_comm->writes.clear();
    m_comm->input = {1, 2};
    m_comm->raise(hexframe::comEventFrame);
    QCOMPARE(ListBox1(*m_form).lineText(ListBox1(*m_form).count() - 1),
             QString::fromUtf8("<Message> 帧错误"));
    // The list has neither CommPort nor Settings: a reset reopens with the values the control
    // already holds. Both buffers are emptied between closing and opening.
    QCOMPARE(m_comm->writes,
             (QStringList{"PortOpen=0", "InBufferCount=0", "OutBufferCount=0", "PortOpen=1"}));
    QVERIFY(m_comm->input.empty());
    QVERIFY(PortShownOpen(*m_form));
}

void TestPortLink::resetPortFailureClearsPortOpened()
{
    ModalWatcher watcher;
    open();
    // Set after open(), so the first open succeeds and only the reopen within the reset fails.
    m_comm->failReopenAfter = 0;
    m_comm->raise(hexframe::comEventFrame);
    QTRY_COMPARE(watcher.texts.size(), 1);
    QVERIFY(watcher.texts[0].contains(QStringLiteral("Cannot open COM1")));
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(!PortShownOpen(*m_form));
    QVERIFY(StatusPanel(*m_form, 2)->text().startsWith(QStringLiteral("Open failed")));
}

void TestPortLink::closingTheWindowClosesThePort()
{
    open();
    m_comm->writes.clear();
    QElapsedTimer clock;
    clock.start();
    m_form->close();
    // The wait happens inside close(), which returns only after it, so the elapsed time can be
    // checked straight away. The form object outlives its closed window, and can still be asked
    // for its state, until cleanup.
    QVERIFY(clock.elapsed() >= 100); // then waits 100 ms
    QCOMPARE(m_comm->writes, QStringList{"PortOpen=0"});
    QVERIFY(!PortShownOpen(*m_form));
}

void TestPortLink::reopenAtBaudZeroLeavesNoPortClaimedOpen()
{
    // The real control refuses the settings after the open port has been closed for the
    // reopen: the error box says why, and nothing may go on claiming an open port.
    std::unique_ptr<Pty> pty;
    // ShowOnPty sets this, and the test goes through it instead of m_comm. The window comes up
    // with its port already open.
    hexframe::PortComm *control = nullptr;
    QVERIFY(ShowOnPty(m_form, pty, &control));
    auto *baud = Find<QComboBox>(*m_form, QStringLiteral("cbBaud"));
    QPushButton *open = Button(*m_form, "btnOpen");
    QPushButton *send = Button(*m_form, "btnSend");
    QPushButton *timer = Button(*m_form, "Button1");
    QLabel *status = StatusPanel(*m_form, 2);
    const hexframe::LogView *log = &ListBox1(*m_form);
    QCOMPARE(status->text(), QStringLiteral("Open"));
    QVERIFY(send->isEnabled() && timer->isEnabled());

    ModalWatcher watcher;
    // Unlike 96OO, 0 is a valid integer, so it passes the text conversion and is refused only by
    // the control, once the port is closed.
    baud->setEditText(QStringLiteral("0"));
    QTest::mouseClick(open, Qt::LeftButton);
    QTRY_COMPARE(watcher.texts.size(), 1);
    QVERIFY2(watcher.texts[0].startsWith(QStringLiteral("Invalid port settings '0,n,8,1'")),
             qPrintable(watcher.texts[0]));
    QVERIFY(!PortShownOpen(*m_form));
    QVERIFY(!control->PortOpen());
    QVERIFY2(status->text().startsWith(QStringLiteral("Open failed: Invalid port settings")),
             qPrintable(status->text()));
    QVERIFY(!send->isEnabled());
    QVERIFY(!timer->isEnabled());
    // The failure is reported in the box and the status panel, and adds no line to the log.
    QCOMPARE(log->count(), 0);
}

// These tests show widgets and so need an application object, which this macro creates; the series
// test has no window and does without one.
QTEST_MAIN(TestPortLink)
#include "tst_portlink.moc"
