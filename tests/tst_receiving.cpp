// Receiving: the control's events and their log lines, the settle wait, and the property
// that matters most: no received byte is ever lost or changed.

#include "app/LogView.h"
#include "app/Main.h"
#include "serial/PortLink.h"
#include "support/ModalWatcher.h"
#include "support/Pty.h"
#include "support/Quiet.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>
#include <random>
#include <thread>

using hexframe::PortLink;

namespace {

// The bytes of every "Rece Buffer" line from `from` on, joined.
std::vector<std::uint8_t> ReceivedBytes(const hexframe::LogView &log, qint64 from = 0)
{
    std::vector<std::uint8_t> out;
    // Rows of another kind are skipped, and so are the boundaries between lines, so the result can
    // be compared with what a device sent however the reads cut it up.
    for (qint64 row = from; row < log.count(); ++row) {
        if (log.lines().kind(std::size_t(row)) != hexframe::LineKind::Received)
            continue;
        const auto bytes = log.lines().payload(std::size_t(row));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

} // namespace

// Most tests drive a window on a fake control, made afresh by init(). The two pty tests call
// ShowOnPty, which puts a window on the real control in m_form instead, and leave m_comm alone.
class TestReceiving : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readDelay_data();
    void readDelay();
    void eventCodes_data();
    void eventCodes();
    void eventsIgnoredWhileNotOpened();
    void settleWaitKeepsTheWindowGoing();
    void modemLineChangeDoesNotEndTheSettleWait();
    void frameSplitAcrossTwoEventsGivesTwoLines();
    void receivedLineDoesNotMoveTheSelection();
    void chunkLongerThanRecvBufIsShownWhole();
    void failedReadDiscardsQuietlyAndCounts();

    void threeBytesAt9600OnAPty();
    void noByteLostUnderRandomTraffic();

private:
    void open();
    // Set from ShowWithFake and not released here: cleanup() resets just the window and the pty.
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<Pty> m_pty;
};

void TestReceiving::init()
{
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestReceiving::cleanup()
{
    // The window goes before the pty, so the port it may have open is given up while the device
    // end still exists.
    m_form.reset();
    m_pty.reset();
}

void TestReceiving::open()
{
    // The tests compare the fake's writes with exact lists after this, so the writes of opening
    // itself must not be left in them.
    QVERIFY(PressOpen(*m_form, m_comm));
}

void TestReceiving::readDelay_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("ms");
    QTest::newRow("4800") << 4800 << 50;
    QTest::newRow("9600") << 9600 << 35;
    QTest::newRow("19200") << 19200 << 30;
    QTest::newRow("38400") << 38400 << 15;
    // The wait does not simply shrink with speed: it falls from 50 ms at 4800 to 15 ms at 38400,
    // and any rate outside the four listed, 0 included, gets 50 ms again.
    QTest::newRow("57600 as any other") << 57600 << 50;
    QTest::newRow("115200") << 115200 << 50;
    QTest::newRow("0") << 0 << 50;
}

void TestReceiving::readDelay()
{
    QFETCH(int, baud);
    QFETCH(int, ms);
    QCOMPARE(PortLink::ReadDelayFor(baud), ms);
}

void TestReceiving::eventCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line"); // empty: nothing logged
    QTest::addColumn<QStringList>("writes");
    // The order of the writes is compared too: the port closes, both buffers are emptied, and it
    // opens last, so the user still sees an open port after a frame error.
    QTest::newRow("1004 frame error resets the port")
        << 1004 << QString::fromUtf8("<Message> 帧错误")
        << QStringList{"PortOpen=0", "InBufferCount=0", "OutBufferCount=0", "PortOpen=1"};
    QTest::newRow("1008 receive overflow purges input")
        << 1008 << QString::fromUtf8("<Message> 接收缓冲区溢出") << QStringList{"InBufferCount=0"};
    QTest::newRow("1009 parity error")
        << 1009 << QString::fromUtf8("<Message> 寄偶校验错") << QStringList{};
    QTest::newRow("1010 transmit full purges output")
        << 1010 << QString::fromUtf8("<Message> 发送缓冲区溢出") << QStringList{"OutBufferCount=0"};
    QTest::newRow("1011 device control block")
        << 1011 << QString::fromUtf8("<Message> 检索端口的设备控制块时的意外错误") << QStringList{};
    // An ignored code must leave no line and no write, and the three bytes waiting in the input
    // stay there.
    QTest::newRow("1 is ignored") << 1 << QString() << QStringList{};
    QTest::newRow("3 is ignored") << 3 << QString() << QStringList{};
    QTest::newRow("1001 break is ignored") << 1001 << QString() << QStringList{};
}

void TestReceiving::eventCodes()
{
    QFETCH(int, code);
    QFETCH(QString, line);
    QFETCH(QStringList, writes);
    open();
    // Three bytes wait in the driver without a receive event, and one line is already in the log.
    // A notice then lands in row 1, where a moved selection shows.
    m_comm->input = {1, 2, 3};
    m_form->AddLog(QStringLiteral("<Message> earlier"));
    m_comm->raise(std::int16_t(code));
    // Checks that nothing happened mean something only after the settle time: a read wrongly
    // started by the code would have run by now.
    QVERIFY(WaitPastSettle());
    QCOMPARE(m_comm->writes, writes);
    if (line.isEmpty()) {
        QCOMPARE(ListBox1(*m_form).count(), 1);
        QCOMPARE(m_comm->input.size(), std::size_t(3)); // touched nothing
    } else {
        QCOMPARE(ListBox1(*m_form).count(), 2);
        QCOMPARE(ListBox1(*m_form).lineText(1), line);
        QCOMPARE(ListBox1(*m_form).itemIndex(), 1); // notices are selected
    }
    QVERIFY(PortShownOpen(*m_form));
}

void TestReceiving::eventsIgnoredWhileNotOpened()
{
    m_comm->setPortOpen(true); // open, but not by Open COM: PortOpened is false
    // Emptied after the direct open, so that the list holds just what the events below cause.
    m_comm->writes.clear();
    // One byte arrives silently before each of the six codes, so six bytes must still be there at
    // the end. A single byte taken by any handler would show.
    for (int code : {2, 1004, 1008, 1009, 1010, 1011})
        m_comm->receive({0xAA}, false), m_comm->raise(std::int16_t(code));
    QVERIFY(WaitPastSettle());
    QCOMPARE(ListBox1(*m_form).count(), 0);
    QVERIFY(m_comm->writes.isEmpty());
    QCOMPARE(m_comm->input.size(), std::size_t(6)); // still in the buffer
    QVERIFY(!m_comm->paused);
}

void TestReceiving::settleWaitKeepsTheWindowGoing()
{
    open(); // 9600: 35 ms
    // Ticks counted only while the read waits: a wait that blocked would let none through,
    // however busy the machine.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (m_comm->paused && ListBox1(*m_form).count() == 0)
            ++ticks;
    });
    // At 2 ms a wait of 35 ms has room for about 17 ticks. The test asks for one, so a slow
    // machine does not fail it.
    ticker.start(2);

    QElapsedTimer clock;
    // Started before the bytes arrive, so the time read when the line appears covers the whole
    // wait and can be held against the 35 ms minimum.
    clock.start();
    m_comm->receive({0xAA, 0x00});
    QVERIFY(m_comm->paused);       // the descriptor is not watched during the wait
    QVERIFY(clock.elapsed() < 10); // the handler returned at once
    // More of the frame arrives during the wait, raising another event.
    QTimer::singleShot(10, this, [&] { m_comm->receive({0x03}); });
    QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() == 1; }, 2000));
    QVERIFY2(clock.elapsed() >= 35, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(ListBox1(*m_form).lineText(0), QStringLiteral("Rece Buffer :  AA 00 03"));
    QVERIFY(!m_comm->paused);
    QVERIFY(ticks >= 1); // the loop ran meanwhile
    QVERIFY(WaitPastSettle());
    QCOMPARE(ListBox1(*m_form).count(), 1); // the second event found nothing more to show
}

void TestReceiving::modemLineChangeDoesNotEndTheSettleWait()
{
    // Only the control's receive event reads; a modem line changing while a frame settles
    // leaves the frame to arrive whole.
    open();
    // This arrival raises its event and starts the settle wait; the checks up to the line's
    // appearance all fall inside that wait.
    m_comm->receive({0xAA, 0x00});
    QVERIFY(m_comm->paused);
    m_comm->receive({0x03}, false); // the rest, in the driver, with no event yet
    hexframe::ModemLines lines;
    lines.cts = true;
    m_comm->changeModemLines(lines);
    QCOMPARE(ListBox1(*m_form).count(), 0);
    QVERIFY(m_comm->paused);
    QCOMPARE(m_comm->input.size(), std::size_t(3)); // nothing taken yet
    QVERIFY(WaitUntil([&] { return ListBox1(*m_form).count() == 1; }, 2000));
    QCOMPARE(ListBox1(*m_form).lineText(0), QStringLiteral("Rece Buffer :  AA 00 03"));
    // The lines becoming unavailable is a change as well. Coming after the read, it must not start
    // another one or pause the port.
    m_comm->changeModemLines(std::nullopt);
    QVERIFY(WaitPastSettle());
    QCOMPARE(ListBox1(*m_form).count(), 1);
    QVERIFY(!m_comm->paused);
}

void TestReceiving::frameSplitAcrossTwoEventsGivesTwoLines()
{
    open();
    m_comm->receive({0xAA, 0x00});
    // Waiting for the first line puts the second arrival after the settle wait. Sent any sooner,
    // 03 would join the first line, as it does in settleWaitKeepsTheWindowGoing.
    QTRY_COMPARE(ListBox1(*m_form).count(), 1);
    m_comm->receive({0x03});
    QTRY_COMPARE(ListBox1(*m_form).count(), 2);
    QCOMPARE(ListBox1(*m_form).lineText(0), QStringLiteral("Rece Buffer :  AA 00"));
    QCOMPARE(ListBox1(*m_form).lineText(1), QStringLiteral("Rece Buffer :  03"));
}

void TestReceiving::receivedLineDoesNotMoveTheSelection()
{
    open();
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    // The frame just sent comes back as received bytes. Row 0 is the sent line and row 1 the
    // received one, and the selection must stay on row 0.
    m_comm->receive(std::vector<std::uint8_t>(m_comm->sent.begin(), m_comm->sent.end()));
    QTRY_COMPARE(ListBox1(*m_form).count(), 2);
    QCOMPARE(ListBox1(*m_form).itemIndex(), 0);
}

void TestReceiving::chunkLongerThanRecvBufIsShownWhole()
{
    open();
    std::vector<std::uint8_t> chunk(5000);
    std::mt19937 random(7);
    for (auto &b : chunk)
        b = std::uint8_t(random());
    m_comm->receive(chunk);
    QTRY_COMPARE(ListBox1(*m_form).count(), 3);
    QCOMPARE(ListBox1(*m_form).lines().payload(0).size(), PortLink::RecvBufSize);
    // 5000 bytes make lines of 2048, 2048 and 904. Joined again they must equal the chunk, so a
    // byte lost or doubled at a cut shows.
    QCOMPARE(ListBox1(*m_form).lines().payload(2).size(), std::size_t(5000 - 2 * 2048));
    QCOMPARE(ReceivedBytes(ListBox1(*m_form)), chunk);
}

void TestReceiving::failedReadDiscardsQuietlyAndCounts()
{
    // In place before the failure, so that a message box raised by the failed read would be noted
    // in its texts.
    ModalWatcher watcher;
    open();
    m_comm->failInput = true;
    m_comm->receive({1, 2, 3, 4});
    QTRY_COMPARE(m_comm->purgedInput, std::size_t(4));
    QCOMPARE(m_comm->writes, QStringList{"InBufferCount=0"});
    QCOMPARE(m_form->session().discardedBytes(), std::uint64_t(4));
    QCOMPARE(ListBox1(*m_form).count(), 0);
    // A message box could also be posted for later, so pending events are delivered before the
    // watcher is asked.
    QVERIFY(DeliverPosted());
    QVERIFY(watcher.texts.isEmpty());
    // The next arrival reads normally again.
    m_comm->failInput = false;
    m_comm->receive({5});
    QTRY_COMPARE(ListBox1(*m_form).count(), 1);
}

void TestReceiving::threeBytesAt9600OnAPty()
{
    QVERIFY(ShowOnPty(m_form, m_pty)); // the real control
    QVERIFY(m_pty->write({0xAA, 0x00, 0x03}));
    QTRY_COMPARE(ListBox1(*m_form).count(), 1);
    QCOMPARE(ListBox1(*m_form).lineText(0), QStringLiteral("Rece Buffer :  AA 00 03"));
}

void TestReceiving::noByteLostUnderRandomTraffic()
{
    QVERIFY(ShowOnPty(m_form, m_pty)); // the real control
    const hexframe::LogView &log = ListBox1(*m_form);

    // A device writes 1 MB of random bytes in random chunks with random gaps.
    constexpr std::size_t total = 1 << 20;
    std::vector<std::uint8_t> data(total);
    // A fixed seed makes each run send the same bytes. The device thread has a generator of its
    // own because the two must not share one across threads.
    std::mt19937 random(20261216);
    for (auto &b : data)
        b = std::uint8_t(random());
    std::atomic<bool> done = false;
    std::atomic<std::size_t> chunks = 0;
    std::thread device([&] {
        std::mt19937 r(42);
        std::size_t at = 0;
        while (at < total) {
            // Chunks are 1 to 3000 bytes, so some exceed the 2048 a line holds. With pauses of 0
            // to 20 ms, 1 MiB takes about 700 chunks and 7 seconds, well inside the 60 allowed.
            const std::size_t n = std::min<std::size_t>(total - at, 1 + r() % 3000);
            m_pty->write(std::vector<std::uint8_t>(data.begin() + std::ptrdiff_t(at),
                                                   data.begin() + std::ptrdiff_t(at + n)));
            at += n;
            ++chunks;
            std::this_thread::sleep_for(std::chrono::milliseconds(r() % 21));
        }
        // Set after the last write, so that once allIn sees it the join below has next to nothing
        // to wait for.
        done = true;
    });

    // Meanwhile: how long does the window go without processing events?
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    // Records the longest time between two ticks. It is reported at the end and not checked, since
    // it depends on the machine.
    connect(&ticker, &QTimer::timeout, this,
            [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    ticker.start(1);

    std::size_t received = 0;
    // The first line not yet added up. Each poll goes on from here, so a line is counted once and
    // polling does not walk the whole log again.
    qint64 counted = 0;
    const auto allIn = [&] {
        for (; counted < log.count(); ++counted)
            received += log.lines().payload(std::size_t(counted)).size();
        // At least the total, not exactly: surplus bytes end the wait too and then fail the size
        // check below, instead of showing up as a timeout.
        return done && received >= total;
    };
    QVERIFY(WaitUntil(allIn, 60000));
    device.join();
    QVERIFY(WaitPastSettle()); // nothing more comes: no byte shown twice
    const qint64 elapsed = clock.elapsed();
    const std::vector<std::uint8_t> got = ReceivedBytes(log);
    qInfo("no-loss run: %zu bytes in %zu chunks, %lld lines, %lld ms; longest stretch without "
          "event processing %lld ms",
          got.size(), chunks.load(), log.count(), elapsed, longestGap);
    QCOMPARE(got.size(), total);
    QVERIFY(got == data);
}

QTEST_MAIN(TestReceiving)
#include "tst_receiving.moc"
