// The serial link on its own, between a fake control and a fake window: every change of the
// port's state and how the host hears of it, the failure paths, and a chunk still settling
// when something else acts on the port.

#include "serial/PortLink.h"
#include "support/FakeComm.h"
#include "support/FakeHost.h"
#include "support/WaitUntil.h"

#include <QTest>

#include <memory>
#include <numeric>
#include <vector>

using hexframe::comEventFrame;
using hexframe::comEventRxOver;
using hexframe::comEventRxParity;
using hexframe::PortLink;

namespace {

const QString WriteFailed = QStringLiteral("log <Error> Failed to write data to port !");
const QString Chunk = QStringLiteral("rx AA 00 03");

// What a test does to the link once it is open.
enum class Act
{
    Open,            // Open COM again, same port and rate
    OpenBadSettings, // Open COM again, and the control refuses the settings
    Close,
    WriteFailsAtOnce,
    WriteFailsLater, // the line refuses bytes the control had taken
    FrameError,
    FrameErrorReopenFails,
    Overflow,
    ParityError,
};

} // namespace

Q_DECLARE_METATYPE(Act)

class TestLink : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void openTellsTheHostOnce();
    void failedOpen_data();
    void failedOpen();
    void changesOfAnOpenPort_data();
    void changesOfAnOpenPort();
    void writeFailureOfAClosedPortIsNotReported();
    void settlingChunkIsShownBeforeWhatActsOnThePort_data();
    void settlingChunkIsShownBeforeWhatActsOnThePort();
    void linesCarryTheTimesOfTheirBytes();
    void aStreamIsReadAsItComes();
    void leftOverOfAStreamIsShownBeforeWhatActsOnThePort_data();
    void leftOverOfAStreamIsShownBeforeWhatActsOnThePort();
    void lineSettingsAtOpen();
    void queueThatDoesNotDrainStopsAt26();
    void lengthZeroPurgesAndSendsNothing();
    void lengthLimit_data();
    void lengthLimit();
    void nothingWhenPortNotOpened();

private:
    void open();
    // Does `act`; returns whether it threw (as the error that reaches the default handler).
    bool perform(Act act);
    std::unique_ptr<FakeComm> m_comm;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<PortLink> m_link;
};

void TestLink::init()
{
    m_comm = std::make_unique<FakeComm>();
    m_host = std::make_unique<FakeHost>();
    m_link = std::make_unique<PortLink>(*m_comm, *m_host);
    m_link->configure();
}

void TestLink::cleanup()
{
    m_link.reset();
    m_host.reset();
    m_comm.reset();
}

void TestLink::open()
{
    QVERIFY(m_link->OpenPort(1, {.baud = 9600}));
    m_host->events.clear();
    m_comm->writes.clear();
}

bool TestLink::perform(Act act)
{
    const std::uint8_t frame[3] = {1, 2, 3};
    try {
        switch (act) {
        case Act::Open: m_link->OpenPort(1, {.baud = 9600}); break;
        case Act::OpenBadSettings:
            m_comm->failSettings = true;
            m_link->OpenPort(1, {.baud = 0});
            break;
        case Act::Close: m_link->ClosePort(); break;
        case Act::WriteFailsAtOnce:
            m_comm->failOutputAt = 0;
            m_link->WritePort(frame, 3);
            break;
        case Act::WriteFailsLater:
            m_link->WritePort(frame, 3);
            m_comm->failQueuedWrite();
            break;
        case Act::FrameError: m_comm->raise(comEventFrame); break;
        case Act::FrameErrorReopenFails:
            m_comm->failReopenAfter = 0;
            m_comm->raise(comEventFrame);
            break;
        case Act::Overflow: m_comm->raise(comEventRxOver); break;
        case Act::ParityError: m_comm->raise(comEventRxParity); break;
        }
    } catch (const std::exception &) {
        return true;
    }
    return false;
}

void TestLink::openTellsTheHostOnce()
{
    m_comm->writes.clear();
    m_host->dtr = false;
    m_host->rts = true;
    QVERIFY(m_link->OpenPort(2, {.baud = 19200}));
    QCOMPARE(m_host->events, QStringList{"state open opened"});
    QCOMPARE(m_comm->writes, (QStringList{"CommPort=2", "Settings=19200,n,8,1", "PortOpen=1",
                                          "DTREnable=0", "RTSEnable=1"}));
    QVERIFY(m_link->PortOpened());
    QCOMPARE(m_link->BaudRate(), 19200);
}

void TestLink::failedOpen_data()
{
    QTest::addColumn<bool>("failOpen");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("controlOpen");
    // The system's code travels beside its words, so the window need not read the words.
    QTest::newRow("permission denied carries EACCES")
        << true << "state closed open-failed 13: Cannot open COM1 (/dev/fake): Permission denied"
        << false;
    QTest::newRow("a line that cannot be set has no system code")
        << false << "state closed open-failed 0: DTR failed" << true;
}

void TestLink::failedOpen()
{
    QFETCH(bool, failOpen);
    QFETCH(QString, event);
    QFETCH(bool, controlOpen);
    m_comm->failOpen = failOpen;
    m_comm->failDTR = !failOpen;
    QVERIFY(!m_link->OpenPort(1, {.baud = 9600}));
    QCOMPARE(m_host->events, QStringList{event});
    QVERIFY(!m_link->PortOpened());
    QCOMPARE(m_comm->PortOpen(), controlOpen);
    QCOMPARE(m_link->state().error, failOpen ? EACCES : 0);
}

void TestLink::changesOfAnOpenPort_data()
{
    QTest::addColumn<Act>("act");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("controlOpen");
    QTest::newRow("Open COM again closes, then opens")
        << Act::Open << QStringList{"state closed closed", "state open opened"} << false << true
        << true;
    QTest::newRow("settings refused on reopen: closed, and said so")
        << Act::OpenBadSettings
        << QStringList{"state closed closed", "state closed open-failed 0: bad settings"} << true
        << false << false;
    QTest::newRow("Close") << Act::Close << QStringList{"state closed closed"} << false << false
                           << false;
    QTest::newRow("a write fails at once")
        << Act::WriteFailsAtOnce
        << QStringList{WriteFailed, "state closed write-failed 0: write failed"} << false << false
        << false;
    QTest::newRow("the line fails a write later")
        << Act::WriteFailsLater
        << QStringList{WriteFailed,
                       "state closed write-failed 5: Writing to /dev/fake: Input/output error"}
        << false << false << false;
    QTest::newRow("framing error resets and stays open")
        << Act::FrameError << QStringList{"log <Message> 帧错误"} << false << true << true;
    // No caller waits for an event: the link hands its error to the host.
    QTest::newRow("framing error whose reopen fails")
        << Act::FrameErrorReopenFails
        << QStringList{"log <Message> 帧错误",
                       "state closed reopen-failed 13: Cannot open COM1 (/dev/fake): "
                       "Permission denied",
                       "error Cannot open COM1 (/dev/fake): Permission denied"}
        << false << false << false;
}

void TestLink::changesOfAnOpenPort()
{
    QFETCH(Act, act);
    QFETCH(QStringList, events);
    QFETCH(bool, throws);
    QFETCH(bool, opened);
    QFETCH(bool, controlOpen);
    open();
    QCOMPARE(perform(act), throws);
    QCOMPARE(m_host->events, events);
    QCOMPARE(m_link->PortOpened(), opened);
    QCOMPARE(m_comm->PortOpen(), controlOpen);
}

void TestLink::writeFailureOfAClosedPortIsNotReported()
{
    open();
    m_link->ClosePort();
    m_host->events.clear();
    m_comm->failQueuedWrite();
    QVERIFY(m_host->events.isEmpty());
    QVERIFY(m_comm->writes == QStringList{"PortOpen=0"});
}

void TestLink::settlingChunkIsShownBeforeWhatActsOnThePort_data()
{
    QTest::addColumn<Act>("act");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("framing error") << Act::FrameError << QStringList{Chunk, "log <Message> 帧错误"};
    QTest::newRow("receive overflow")
        << Act::Overflow << QStringList{Chunk, "log <Message> 接收缓冲区溢出"};
    QTest::newRow("parity error") << Act::ParityError
                                  << QStringList{Chunk, "log <Message> 寄偶校验错"};
    QTest::newRow("Open COM") << Act::Open
                              << QStringList{Chunk, "state closed closed", "state open opened"};
    QTest::newRow("Close") << Act::Close << QStringList{Chunk, "state closed closed"};
    QTest::newRow("a write fails at once")
        << Act::WriteFailsAtOnce
        << QStringList{Chunk, WriteFailed, "state closed write-failed 0: write failed"};
    QTest::newRow("the line fails a write later")
        << Act::WriteFailsLater
        << QStringList{Chunk, WriteFailed,
                       "state closed write-failed 5: Writing to /dev/fake: Input/output error"};
}

void TestLink::settlingChunkIsShownBeforeWhatActsOnThePort()
{
    QFETCH(Act, act);
    QFETCH(QStringList, events);
    open();
    m_comm->receive({0xAA, 0x00, 0x03}); // the settle wait starts
    QVERIFY(m_comm->paused);
    QVERIFY(m_host->events.isEmpty());
    perform(act);
    QCOMPARE(m_host->events, events);
    QVERIFY(!m_comm->paused);

    // The wait was completed, not left running: a byte arriving without an event now is not
    // read once the settle time would have ended (had it been left running, it would end).
    m_comm->receive({0x01}, false);
    QVERIFY(WaitUntil([&] { return !m_link->waiting(); }, 5000));
    QVERIFY(DeliverPosted());
    QCOMPARE(m_host->events, events);
}

void TestLink::linesCarryTheTimesOfTheirBytes()
{
    // A received line's time is the read of its own first byte, however long it settled; a
    // frame's, the return of the write that handed it over; a frame never written, the send.
    const hexframe::Micros before = hexframe::Now();
    const std::uint8_t frame[26] = {0xAA};
    m_link->WritePort(frame, 26); // not open
    QVERIFY(m_link->sentAt() >= before && m_link->sentAt() <= hexframe::Now());
    QCOMPARE(m_comm->flushes, 0);

    open();
    m_comm->clock = 5'000'000;
    m_link->WritePort(frame, 26);
    QCOMPARE(m_comm->flushes, 1);
    QCOMPARE(m_link->sentAt(), hexframe::Micros(5'000'000));

    m_comm->clock = 7'000'000;
    m_comm->receive(std::vector<std::uint8_t>(PortLink::RecvBufSize * 2 + 10, 0x55));
    m_comm->clock = 9'000'000; // the settle wait ends later
    QTRY_COMPARE(m_host->receivedTimes.size(), std::size_t(3));
    QCOMPARE(m_host->receivedTimes,
             (std::vector<hexframe::Micros>{
                 7'000'000, 7'000'000 + hexframe::Micros(PortLink::RecvBufSize),
                 7'000'000 + 2 * hexframe::Micros(PortLink::RecvBufSize)}));
}

void TestLink::aStreamIsReadAsItComes()
{
    open();
    // A whole line's worth within one settle wait: a stream.
    m_comm->receive(std::vector<std::uint8_t>(PortLink::RecvBufSize, 0x11));
    QVERIFY(m_comm->paused);
    QTRY_COMPARE(m_host->events.size(), 1);
    QVERIFY(!m_comm->paused);

    // From now on each arrival is read at once: whole lines are shown as soon as they are
    // whole, and what is left waits for the rest of its line.
    m_comm->clock = 2'000'000;
    m_comm->receive(std::vector<std::uint8_t>(1000, 0x22));
    QVERIFY(!m_comm->paused);
    QCOMPARE(m_host->events.size(), 1);
    m_comm->clock = 3'000'000;
    m_comm->receive(std::vector<std::uint8_t>(1500, 0x33));
    QCOMPARE(m_host->events.size(), 2);
    QCOMPARE(m_host->events[1].count(QLatin1String(" 22")), 1000);
    QCOMPARE(m_host->events[1].count(QLatin1String(" 33")), int(PortLink::RecvBufSize) - 1000);
    QCOMPARE(m_host->receivedTimes[1], hexframe::Micros(2'000'000)); // its first byte's read

    // Quiet for a settle time: the rest is shown, and the stream is over.
    QTRY_COMPARE(m_host->events.size(), 3);
    QCOMPARE(m_host->events[2].count(QLatin1String(" 33")),
             1500 - (int(PortLink::RecvBufSize) - 1000));
    m_comm->receive({0xAA, 0x00, 0x03});
    QVERIFY(m_comm->paused); // a settle wait again, as for any chunk
    QCOMPARE(m_host->events.size(), 3);
    QTRY_COMPARE(m_host->events.size(), 4);
    QCOMPARE(m_host->events[3], Chunk);
}

void TestLink::leftOverOfAStreamIsShownBeforeWhatActsOnThePort_data()
{
    settlingChunkIsShownBeforeWhatActsOnThePort_data();
}

void TestLink::leftOverOfAStreamIsShownBeforeWhatActsOnThePort()
{
    QFETCH(Act, act);
    QFETCH(QStringList, events);
    open();
    m_comm->receive(std::vector<std::uint8_t>(PortLink::RecvBufSize, 0x11));
    // Polled each millisecond, not at QTRY's steps: the stream's quiet time must not end first.
    QVERIFY(WaitUntil([&] { return m_host->events.size() == 1; }, 5000));
    std::vector<std::uint8_t> more(PortLink::RecvBufSize, 0x22);
    for (const std::uint8_t b : {0xAA, 0x00, 0x03}) // left over, waiting for its line
        more.push_back(b);
    m_comm->receive(more);
    QCOMPARE(m_host->events.size(), 2);
    m_host->events.clear();
    perform(act);
    QCOMPARE(m_host->events, events);
    // Shown once: the quiet time that would have shown it again was stopped.
    QVERIFY(WaitUntil([&] { return !m_link->waiting(); }, 5000));
    QVERIFY(DeliverPosted());
    QCOMPARE(m_host->events, events);
}

void TestLink::lineSettingsAtOpen()
{
    // By default Open COM sets the line as it always has: 8N1, the handshaking untouched.
    m_comm->writes.clear();
    QVERIFY(m_link->OpenPort(1, {.baud = 9600}));
    QCOMPARE(m_comm->writesOf({"Settings", "Handshaking"}), QStringList{"Settings=9600,n,8,1"});
    m_comm->writes.clear();
    const hexframe::LineSettings line{
        .baud = 19200, .parity = 'e', .dataBits = 7, .stopTenths = 20, .handshaking = 2};
    QVERIFY(m_link->OpenPort(2, line));
    // Set before the port opens, so that it opens with them, and given whole to the control.
    QCOMPARE(m_comm->writesOf({"Settings", "Handshaking", "PortOpen"}),
             (QStringList{"PortOpen=0", "Settings=19200,e,7,2", "Handshaking=2", "PortOpen=1"}));
    QCOMPARE(m_comm->line(), line);
    QCOMPARE(m_link->BaudRate(), 19200);
    QCOMPARE(m_link->line(), line);
}

void TestLink::queueThatDoesNotDrainStopsAt26()
{
    open();
    m_comm->queueDrains = false;
    std::vector<std::uint8_t> data(40);
    std::iota(data.begin(), data.end(), std::uint8_t(1));
    m_link->WritePort(data.data(), 40);
    QCOMPARE(m_comm->sent, std::vector<std::uint8_t>(data.begin(), data.begin() + 26));
    QCOMPARE(m_comm->writesOf({"OutBufferCount"}), QStringList{"OutBufferCount=0"});
    QVERIFY(m_link->PortOpened());
}

void TestLink::lengthZeroPurgesAndSendsNothing()
{
    open();
    m_link->WritePort(nullptr, 0);
    QCOMPARE(m_comm->writes, QStringList{"OutBufferCount=0"});
    QVERIFY(m_comm->sent.empty());
}

void TestLink::lengthLimit_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("sent");
    QTest::newRow("128 is sent") << 128 << 128;
    QTest::newRow("129 is refused") << 129 << 0;
}

void TestLink::lengthLimit()
{
    QFETCH(int, length);
    QFETCH(int, sent);
    open();
    std::vector<std::uint8_t> data(std::size_t(length), 0x5A);
    m_link->WritePort(data.data(), std::uint16_t(length));
    QCOMPARE(int(m_comm->sent.size()), sent);
    QVERIFY(m_host->events.isEmpty()); // no log line either way
    if (sent == 0)
        QVERIFY(m_comm->writes.isEmpty());
}

void TestLink::nothingWhenPortNotOpened()
{
    m_comm->writes.clear();
    const std::uint8_t data[3] = {1, 2, 3};
    m_link->WritePort(data, 3);
    QVERIFY(m_comm->writes.isEmpty());
    QVERIFY(m_host->events.isEmpty());
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
