// The serial control over a real pseudo-terminal: opening, settings, bytes both ways, counts
// and purges, exclusive use, and the other end going away. The modem-line thread, which a
// pseudo-terminal cannot drive (it has no lines), runs here over a device of the test's own.

#include "serial/LineSettings.h"
#include "serial/ModemWatch.h"
#include "serial/PortLink.h"
#include "serial/TMSComm.h"
#include "support/EventCount.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"
#include "testsupport/ScopedEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>

using namespace hexframe;

Q_DECLARE_METATYPE(hexframe::ModemState)
Q_DECLARE_METATYPE(hexframe::LineSettings)

namespace {

int ThreadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// CTS, DSR, DCD and RI as 0 or 1, so that the tables below read as the lines' bits.
ModemState Lines(int cts, int dsr, int dcd, int ri, std::uint32_t rings = 0)
{
    return {{cts != 0, dsr != 0, dcd != 0, ri != 0}, rings};
}

// A device with modem lines for the watch's thread. Its wait is a blocking read of a pipe:
// the test writes the outcome it wants the wait to return, and the watch's interrupt ends
// the read as it ends the driver's wait (a pipe read, like the ioctl, would be restarted
// after the signal had the handler been installed with SA_RESTART).
class PipeModem
{
public:
    PipeModem() { QCOMPARE(::pipe2(m_pipe, O_CLOEXEC), 0); }
    ~PipeModem()
    {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    PipeModem(const PipeModem &) = delete;
    PipeModem &operator=(const PipeModem &) = delete;

    ModemDevice device()
    {
        return {[this] { return wait(); },
                [this](ModemState &state) {
                    const std::lock_guard lock(m_mutex);
                    if (m_readError == 0)
                        state = m_state;
                    return m_readError;
                }};
    }
    void set(const ModemState &state)
    {
        const std::lock_guard lock(m_mutex);
        m_state = state;
    }
    void failReads(int error)
    {
        const std::lock_guard lock(m_mutex);
        m_readError = error;
    }
    // Ends the wait the thread is in (or its next): 0 says a line changed, else the errno.
    void wake(int outcome)
    {
        QCOMPARE(::write(m_pipe[1], &outcome, sizeof outcome), ssize_t(sizeof outcome));
    }
    // Blocks, without the event loop, until the thread has begun its `n`th wait: everything
    // it did before (the read after the last wake, and any report) is done by then.
    bool waitForWait(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_waits >= n; });
    }
    int waits()
    {
        const std::lock_guard lock(m_mutex);
        return m_waits;
    }
    int interrupted()
    {
        const std::lock_guard lock(m_mutex);
        return m_interrupted;
    }

private:
    int wait()
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_waits;
            m_changed.notify_all();
        }
        int outcome = 0;
        const ssize_t n = ::read(m_pipe[0], &outcome, sizeof outcome);
        const int result = n == ssize_t(sizeof outcome) ? outcome : n < 0 ? errno : EIO;
        const std::lock_guard lock(m_mutex);
        if (result == EINTR)
            ++m_interrupted;
        return result;
    }

    int m_pipe[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    ModemState m_state;
    int m_readError = 0;
    int m_waits = 0;
    int m_interrupted = 0;
};

// What a watch reported, and on which thread.
struct Reports
{
    std::vector<std::pair<ModemWatch::Report, ModemState>> got;
    bool offThread = false;
    ModemWatch::Handler handler()
    {
        return [this](ModemWatch::Report report, const ModemState &state) {
            offThread =
                offThread || QThread::currentThread() != QCoreApplication::instance()->thread();
            got.emplace_back(report, state);
        };
    }
};

} // namespace

class TestTMSComm : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void devicePathMapping();
    void opensAtTheBaudRate_data();
    void opensAtTheBaudRate();
    void settingsRejected_data();
    void settingsRejected();
    void bytesBothWays();
    void receiveEventOncePerArrival();
    void eachByteKeepsTheTimeOfItsRead();
    void flushHandsTheQueueOverAtOnce();
    void pausedReceiveLeavesBytesInTheDriver();
    void fullInputBufferLeavesTheRestInTheDriver();
    void countsAndPurges();
    void outputQueueHoldsWhatTheDriverCannotTake();
    void secondOpenRefused();
    void missingDeviceNamesPathAndReason();
    void lineSettingsReachTheDriver_data();
    void lineSettingsReachTheDriver();
    void typedLineRejected_data();
    void typedLineRejected();
    void pathThatIsNoTerminal_data();
    void pathThatIsNoTerminal();
    void closedPortRefusesReadsAcceptsPurges();
    void hangUpStopsWatchingAndWritesFail();
    void queuedBytesTheLineRefusesAreReported_data();
    void queuedBytesTheLineRefusesAreReported();
    void reportForAPortClosedMeanwhileIsDropped_data();
    void reportForAPortClosedMeanwhileIsDropped();

    void noModemLinesOnAPseudoTerminal();
    void openAndCloseManyTimes();
    void modemWatchReportsWhatChanged_data();
    void modemWatchReportsWhatChanged();
    void modemWatchEndsByItself_data();
    void modemWatchEndsByItself();
    void modemWatchStopInterruptsTheWait();
    void modemWatchStartsAndStopsManyTimes();
    void modemWatchDropsReportsQueuedBeforeStop_data();
    void modemWatchDropsReportsQueuedBeforeStop();

private:
    void openComm(const std::string &settings = "9600,n,8,1");
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<TMSComm> m_comm;
    std::vector<std::int16_t> m_events;
};

void TestTMSComm::init()
{
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->valid());
    m_comm = std::make_unique<TMSComm>();
    m_events.clear();
    m_comm->OnComm = [this] { m_events.push_back(m_comm->CommEvent()); };
    m_comm->setRThreshold(1);
}

void TestTMSComm::cleanup()
{
    m_comm.reset();
    m_pty.reset();
}

void TestTMSComm::openComm(const std::string &settings)
{
    m_comm->setCommPort(1);
    m_comm->setSettings(settings);
    m_comm->setPortOpen(true);
}

void TestTMSComm::devicePathMapping()
{
    // The environment wins, then the choice, then /dev/ttyS<n-1>.
    ScopedEnv com3("HEXFRAME_COM3", std::nullopt);
    DeviceMap devices;
    QCOMPARE(devices.path(1), m_pty->path()); // HEXFRAME_COM1 names the pty
    QCOMPARE(devices.path(3), std::string("/dev/ttyS2"));
    devices.choose(3, "/dev/ttyACM0");
    QCOMPARE(devices.path(3), std::string("/dev/ttyACM0"));
    com3.set("/dev/ttyUSB0");
    QCOMPARE(devices.path(3), std::string("/dev/ttyUSB0"));
    QCOMPARE(devices.fromEnvironment(3), std::string("/dev/ttyUSB0"));
    QCOMPARE(devices.chosen(3), std::string("/dev/ttyACM0"));
    QCOMPARE(devices.path(7), std::string("/dev/ttyS6")); // beyond COM4: the default alone
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, devices.choose(5, "/dev/ttyUSB1"));

    // Maps share nothing; one that ignores the environment opens what it was given.
    QCOMPARE(DeviceMap().chosen(3), std::string());
    DeviceMap given(DeviceMap::Environment::Ignored);
    QCOMPARE(given.path(3), std::string("/dev/ttyS2"));
    given.choose(1, "/dev/null");
    QCOMPARE(given.path(1), std::string("/dev/null"));

    // The control opens what its map says: here COM2, which only this map names.
    ScopedEnv com2("HEXFRAME_COM2", std::nullopt);
    auto mine = std::make_shared<DeviceMap>();
    mine->choose(2, m_pty->path());
    m_comm->setDevices(mine);
    m_comm->setCommPort(2);
    m_comm->setPortOpen(true);
    QVERIFY(m_comm->PortOpen());
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_comm->setDevices(nullptr));
}

void TestTMSComm::opensAtTheBaudRate_data()
{
    // classic: what a program that reads the line with tcgetattr and cfgetospeed sees. A
    // custom rate can only show there as the flag that says "custom".
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("baud");
    QTest::addColumn<uint>("classic");
    QTest::newRow("19200 standard") << "19200,n,8,1" << 19200 << uint(B19200);
    QTest::newRow("9600 standard") << "9600,n,8,1" << 9600 << uint(B9600);
    QTest::newRow("115200 standard") << "115200,n,8,1" << 115200 << uint(B115200);
    QTest::newRow("250000 custom") << "250000,n,8,1" << 250000 << uint(CBAUDEX);
    QTest::newRow("31250 custom") << "31250,e,7,2" << 31250 << uint(CBAUDEX);
}

void TestTMSComm::opensAtTheBaudRate()
{
    QFETCH(QString, settings);
    QFETCH(int, baud);
    QFETCH(uint, classic);
    openComm(settings.toStdString());
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(int(TtyBaudRate(m_pty->master())), baud); // seen on the other end
    termios seen{};
    QCOMPARE(tcgetattr(m_pty->master(), &seen), 0);
    QCOMPARE(uint(cfgetospeed(&seen)), classic);
    QCOMPARE(uint(cfgetispeed(&seen)), classic);
    // Settings written while open take effect at once.
    m_comm->setSettings("4800,n,8,1");
    QCOMPARE(int(TtyBaudRate(m_pty->master())), 4800);
}

void TestTMSComm::settingsRejected_data()
{
    QTest::addColumn<QString>("settings");
    QTest::newRow("empty") << "";
    QTest::newRow("three fields") << "9600,n,8";
    QTest::newRow("baud 0") << "0,n,8,1";
    QTest::newRow("negative baud") << "-5,n,8,1";
    QTest::newRow("baud not a number") << "abc,n,8,1";
    QTest::newRow("baud too large") << "9999999999,n,8,1";
    QTest::newRow("parity q") << "9600,q,8,1";
    QTest::newRow("nine data bits") << "9600,n,9,1";
    QTest::newRow("three stop bits") << "9600,n,8,3";
    QTest::newRow("space inside") << "9600, n,8,1";
}

void TestTMSComm::settingsRejected()
{
    QFETCH(QString, settings);
    openComm("19200,n,8,1");
    try {
        m_comm->setSettings(settings.toStdString());
        QFAIL("accepted");
    } catch (const std::invalid_argument &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains("'" + settings + "'"), e.what());
    }
    QCOMPARE(QString::fromStdString(m_comm->Settings()), QStringLiteral("19200,n,8,1"));
    QCOMPARE(int(TtyBaudRate(m_pty->master())), 19200);
}

void TestTMSComm::bytesBothWays()
{
    openComm();
    const std::vector<std::uint8_t> frame = {0xAA, 0x00, 0x03, 0xFF, 0x0A, 0x0D};
    for (std::uint8_t b : frame)
        m_comm->setOutput(std::span<const std::uint8_t>(&b, 1));
    QCOMPARE(m_pty->read(frame.size()), frame); // raw: no CR/LF translation

    QVERIFY(m_pty->write({0x01, 0x00, 0x0D, 0x0A, 0x7F}));
    QTRY_VERIFY(!m_events.empty());
    QCOMPARE(m_events.front(), std::int16_t(comEvReceive));
    QCOMPARE(m_comm->Input(), (std::vector<std::uint8_t>{0x01, 0x00, 0x0D, 0x0A, 0x7F}));
    QCOMPARE(m_comm->InBufferCount(), std::int16_t(0));
}

void TestTMSComm::receiveEventOncePerArrival()
{
    openComm();
    QVERIFY(m_pty->write({'A'}));
    QTRY_COMPARE(m_events.size(), std::size_t(1));
    // Nobody reads: no further event for the same byte. On a pseudo-terminal the control's
    // events come from its read notifier and from calls it queues (a pty has no line-error
    // counters to poll), so once the queued calls have run and the descriptor has been polled
    // again, a second event would be in.
    QVERIFY(DeliverPosted());
    QCOMPARE(m_events.size(), std::size_t(1));
    QVERIFY(m_pty->write({'B'}));
    QTRY_COMPARE(m_events.size(), std::size_t(2));
    QCOMPARE(m_comm->Input(), (std::vector<std::uint8_t>{'A', 'B'}));
}

void TestTMSComm::eachByteKeepsTheTimeOfItsRead()
{
    // Bytes read before a wait keep the time of that read, not of the Input() that takes
    // them; bytes of a later read keep the later time.
    openComm();
    QVERIFY(m_pty->write({1, 2, 3}));
    QTRY_COMPARE(m_events.size(), std::size_t(1));
    const hexframe::Micros firstEvent = hexframe::Now();
    // A gap between the two arrivals: the clock has moved on.
    QVERIFY(WaitUntil([&] { return hexframe::Now() > firstEvent; }, 1000));
    const hexframe::Micros secondWrite = hexframe::Now();
    QVERIFY(m_pty->write({4, 5}));
    QTRY_COMPARE(m_events.size(), std::size_t(2));
    // The settle wait, as it were: Input() comes later than the read.
    const hexframe::Micros secondEvent = hexframe::Now();
    QVERIFY(WaitUntil([&] { return hexframe::Now() > secondEvent; }, 1000));
    const hexframe::Micros taken = hexframe::Now();
    QCOMPARE(m_comm->Input(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    QVERIFY(m_comm->inputTime(0) <= firstEvent);
    QCOMPARE(m_comm->inputTime(2), m_comm->inputTime(0));
    QVERIFY(m_comm->inputTime(3) >= secondWrite);
    QVERIFY(m_comm->inputTime(4) < taken);
}

void TestTMSComm::flushHandsTheQueueOverAtOnce()
{
    openComm();
    const std::uint8_t frame[3] = {0xAA, 0x00, 0x03};
    for (const std::uint8_t b : frame)
        m_comm->setOutput(std::span<const std::uint8_t>(&b, 1));
    const hexframe::Micros before = hexframe::Now();
    const hexframe::Micros handed = m_comm->flushOutput();
    QVERIFY(handed >= before && handed <= hexframe::Now());
    // In the driver now, with no event loop pass: the other end reads it straight away.
    std::uint8_t got[3] = {};
    QCOMPARE(::read(m_pty->master(), got, 3), ssize_t(3));
    QVERIFY(std::equal(got, got + 3, frame));
    QCOMPARE(m_comm->OutBufferCount(), std::int16_t(0));
}

void TestTMSComm::pausedReceiveLeavesBytesInTheDriver()
{
    openComm();
    m_comm->setReceivePaused(true);
    QVERIFY(m_pty->write({1, 2, 3}));
    // The bytes are in the driver (its queue, counted through a descriptor of the test's own),
    // and the event loop has polled the control's since: no event.
    const int queue = ::open(m_pty->path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    QVERIFY(queue >= 0);
    const auto queued = [&] {
        int n = 0;
        return ::ioctl(queue, FIONREAD, &n) == 0 ? n : -1;
    };
    const bool inTheDriver = WaitUntil([&] { return queued() == 3; }, 2000);
    ::close(queue);
    QVERIFY(inTheDriver);
    QVERIFY(DeliverPosted() && DeliverPosted());
    QVERIFY(m_events.empty());
    // Counting and reading still take what the driver holds.
    QCOMPARE(m_comm->InBufferCount(), std::int16_t(3));
    QCOMPARE(m_comm->Input(), (std::vector<std::uint8_t>{1, 2, 3}));
    m_comm->setReceivePaused(false);
    QVERIFY(m_pty->write({4}));
    QTRY_COMPARE(m_events.size(), std::size_t(1));
}

void TestTMSComm::fullInputBufferLeavesTheRestInTheDriver()
{
    // Nobody reads while the device sends more than the input buffer holds: the buffer fills,
    // the rest waits in the driver, which holds the device back, and once reading starts
    // again every byte arrives, in order, with no overflow.
    openComm();
    std::vector<std::uint8_t> data(4 * TMSComm::InBufferSize);
    std::mt19937 random(7);
    for (auto &b : data)
        b = std::uint8_t(random());
    std::size_t sent = 0;
    // The device writes until the line takes no more with the input buffer full (the driver is
    // full too).
    WaitUntil(
        [&] {
            const ssize_t n = ::write(m_pty->master(), data.data() + sent, data.size() - sent);
            sent += std::size_t(std::max<ssize_t>(n, 0));
            return sent == data.size() ||
                   (n <= 0 && m_comm->InBufferCount() == TMSComm::InBufferSize);
        },
        10000);
    QCOMPARE(m_comm->InBufferCount(), std::int16_t(TMSComm::InBufferSize));
    QVERIFY2(sent < data.size(), "the line never held the device back");

    std::vector<std::uint8_t> got;
    WaitUntil(
        [&] {
            const std::vector<std::uint8_t> bytes = m_comm->Input();
            got.insert(got.end(), bytes.begin(), bytes.end());
            if (sent < data.size()) {
                const ssize_t n = ::write(m_pty->master(), data.data() + sent, data.size() - sent);
                sent += std::size_t(std::max<ssize_t>(n, 0));
            }
            return got.size() >= data.size();
        },
        20000);
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
    QVERIFY(std::find(m_events.begin(), m_events.end(), comEventRxOver) == m_events.end());

    // A full buffer emptied by a purge, or by a close and an open (as the reset after a
    // framing error does), receives again.
    for (const bool reopen : {false, true}) {
        const std::vector<std::uint8_t> block(TMSComm::InBufferSize, 0x5A);
        std::size_t at = 0;
        WaitUntil(
            [&] {
                const ssize_t n = ::write(m_pty->master(), block.data(), block.size() - at);
                at = (at + std::size_t(std::max<ssize_t>(n, 0))) % block.size();
                return n <= 0 && m_comm->InBufferCount() == TMSComm::InBufferSize;
            },
            10000);
        QCOMPARE(m_comm->InBufferCount(), std::int16_t(TMSComm::InBufferSize));
        if (reopen) {
            m_comm->setPortOpen(false);
            m_comm->setPortOpen(true);
        } else {
            m_comm->setInBufferCount(0);
        }
        m_events.clear();
        QVERIFY(m_pty->write({1, 2, 3}));
        QTRY_COMPARE(m_events.size(), std::size_t(1));
        QCOMPARE(m_comm->Input(), (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

void TestTMSComm::countsAndPurges()
{
    openComm();
    QVERIFY(m_pty->write({1, 2, 3, 4, 5}));
    QTRY_COMPARE(m_comm->InBufferCount(), std::int16_t(5));
    m_comm->setInBufferCount(0);
    QCOMPARE(m_comm->InBufferCount(), std::int16_t(0));
    QVERIFY(m_comm->Input().empty());
    QCOMPARE(m_comm->OutBufferCount(), std::int16_t(0)); // a pty takes bytes at once
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_comm->setInBufferCount(3));
}

void TestTMSComm::outputQueueHoldsWhatTheDriverCannotTake()
{
    openComm();
    // Written bytes wait in the queue until the event loop hands them to the driver.
    std::vector<std::uint8_t> block(4096, 0x55);
    m_comm->setOutput(block);
    QCOMPARE(m_comm->OutBufferCount(), std::int16_t(4096));
    QTRY_COMPARE(m_comm->OutBufferCount(), std::int16_t(0));
    // The device reads nothing: the driver fills (about 16 KB on a pty), then the queue.
    int writes = 0;
    while (m_comm->OutBufferCount() == 0 && writes < 64) {
        m_comm->setOutput(block);
        ++writes;
        QVERIFY(DeliverPosted()); // the event loop hands the driver what it takes
    }
    QVERIFY(m_comm->OutBufferCount() > 0);
    QVERIFY(writes > 1);
    // Past the queue's size the rest is refused with 1010, raised from the event loop.
    for (int i = 0; i < 8; ++i)
        m_comm->setOutput(block);
    QCOMPARE(m_comm->OutBufferCount(), std::int16_t(TMSComm::OutBufferSize));
    QVERIFY(m_comm->lostOutput() > 0);
    QTRY_VERIFY(std::find(m_events.begin(), m_events.end(), comEventTxFull) != m_events.end());
    m_comm->setOutBufferCount(0);
    QCOMPARE(m_comm->OutBufferCount(), std::int16_t(0));

    // Once the device reads, queued bytes flow out by themselves.
    m_comm->setOutput(std::vector<std::uint8_t>(100, 0x66));
    std::size_t drained = 0;
    QTRY_VERIFY((drained += m_pty->read(1u << 20, 10).size(), m_comm->OutBufferCount() == 0));
    QVERIFY(drained > 0);
}

void TestTMSComm::secondOpenRefused()
{
    openComm();
    TMSComm second;
    second.setCommPort(1);
    try {
        second.setPortOpen(true);
        QFAIL("second open succeeded");
    } catch (const std::system_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QString::fromStdString(m_pty->path())),
                 e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains("in use"), e.what());
    }
    QVERIFY(!second.PortOpen());
    QVERIFY(m_comm->PortOpen());
    // Once the first lets go, the second gets it.
    m_comm->setPortOpen(false);
    second.setPortOpen(true);
    QVERIFY(second.PortOpen());
}

void TestTMSComm::lineSettingsReachTheDriver_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("handshaking");
    QTest::addColumn<int>("cflag"); // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB, CRTSCTS
    QTest::addColumn<bool>("xonXoff");
    QTest::newRow("8N1 without flow control, as Open COM does by default")
        << "9600,n,8,1" << 0 << int(CS8) << false;
    QTest::newRow("7E2 with RTS/CTS")
        << "9600,e,7,2" << 2 << int(CS7 | PARENB | CSTOPB | CRTSCTS) << false;
    QTest::newRow("5O1 with XON/XOFF") << "9600,o,5,1" << 1 << int(CS5 | PARENB | PARODD) << true;
    QTest::newRow("mark parity") << "9600,m,8,1" << 0 << int(CS8 | PARENB | PARODD | CMSPAR)
                                 << false;
    QTest::newRow("space parity, 6 bits, both handshakes")
        << "9600,s,6,2" << 3 << int(CS6 | PARENB | CMSPAR | CSTOPB | CRTSCTS) << true;
}

void TestTMSComm::lineSettingsReachTheDriver()
{
    QFETCH(QString, settings);
    QFETCH(int, handshaking);
    QFETCH(int, cflag);
    QFETCH(bool, xonXoff);
    const tcflag_t mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    // What the driver is asked for.
    hexframe::LineSettings asked = hexframe::ParseSettings(settings.toStdString());
    asked.handshaking = std::int16_t(handshaking);
    QCOMPARE(int(hexframe::LineFlags(asked).cflag & mask), cflag);
    QCOMPARE((hexframe::LineFlags(asked).iflag & (IXON | IXOFF)) == (IXON | IXOFF), xonXoff);

    // What the other end of the line sees. A pseudo-terminal is always 8 bits without parity
    // (its driver puts CS8 back and takes PARENB away); the rest it keeps as set.
    m_comm->setHandshaking(std::int16_t(handshaking));
    openComm(settings.toStdString());
    termios seen{};
    QCOMPARE(tcgetattr(m_pty->master(), &seen), 0);
    const tcflag_t kept = PARODD | CMSPAR | CSTOPB | CRTSCTS;
    QCOMPARE(int(seen.c_cflag & kept), int(tcflag_t(cflag) & kept));
    QCOMPARE((seen.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), xonXoff);
    QCOMPARE(int(m_comm->Handshaking()), handshaking);
    // Changed while open, it reaches the driver at once.
    m_comm->setHandshaking(0);
    QCOMPARE(tcgetattr(m_pty->master(), &seen), 0);
    QCOMPARE(seen.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(seen.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_comm->setHandshaking(4));
    // The whole line, given typed while open, reaches the driver at once.
    asked.baud = 19200;
    m_comm->setLine(asked);
    QCOMPARE(m_comm->line(), asked);
    QCOMPARE(tcgetattr(m_pty->master(), &seen), 0);
    QCOMPARE(int(seen.c_cflag & kept), int(tcflag_t(cflag) & kept));
    QCOMPARE((seen.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), xonXoff);
    QCOMPARE(int(TtyBaudRate(m_pty->master())), 19200);
}

void TestTMSComm::typedLineRejected_data()
{
    // Refused as the Settings text that says them would be, or for the handshaking.
    QTest::addColumn<hexframe::LineSettings>("line");
    QTest::addColumn<QString>("message");
    const auto words = [](const char *text, const char *why) {
        return QStringLiteral("Invalid port settings '%1': %2").arg(text, why);
    };
    QTest::newRow("baud 0") << hexframe::LineSettings{.baud = 0}
                            << words("0,n,8,1", "the baud rate must be a positive whole number");
    QTest::newRow("parity q") << hexframe::LineSettings{.parity = 'q'}
                              << words("9600,q,8,1", "parity must be n, e, o, m or s");
    QTest::newRow("parity in capitals") << hexframe::LineSettings{.parity = 'E'}
                                        << words("9600,E,8,1", "parity must be n, e, o, m or s");
    QTest::newRow("nine data bits") << hexframe::LineSettings{.dataBits = 9}
                                    << words("9600,n,9,1", "data bits must be 5, 6, 7 or 8");
    QTest::newRow("1.2 stop bits") << hexframe::LineSettings{.stopTenths = 12}
                                   << words("9600,n,8,1.2", "stop bits must be 1, 1.5 or 2");
    QTest::newRow("handshaking 4")
        << hexframe::LineSettings{.handshaking = 4} << QStringLiteral("Invalid handshaking 4");
}

void TestTMSComm::typedLineRejected()
{
    QFETCH(hexframe::LineSettings, line);
    QFETCH(QString, message);
    openComm("19200,n,8,1");
    try {
        m_comm->setLine(line);
        QFAIL("accepted");
    } catch (const std::invalid_argument &e) {
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    QCOMPARE(m_comm->line(), hexframe::LineSettings{.baud = 19200});
    QCOMPARE(int(TtyBaudRate(m_pty->master())), 19200);
}

void TestTMSComm::pathThatIsNoTerminal_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/null") << "null";
    QTest::newRow("a plain file") << "file";
    QTest::newRow("a FIFO") << "fifo";
}

void TestTMSComm::pathThatIsNoTerminal()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::string path = "/dev/null";
    if (kind == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("plain")).toStdString();
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("fifo")) {
        path = dir.filePath(QStringLiteral("fifo")).toStdString();
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
    }
    const ScopedEnv com2("HEXFRAME_COM2", path);
    m_comm->setCommPort(2);
    try {
        m_comm->setPortOpen(true);
        QFAIL("opened what is no serial port");
    } catch (const std::system_error &e) {
        const QString what = QString::fromUtf8(e.what());
        const QString expected = QStringLiteral("Cannot open COM2 (%1): not a serial port: ")
                                     .arg(QString::fromStdString(path));
        QVERIFY2(what.startsWith(expected), e.what());
        QCOMPARE(e.code().value(), ENOTTY);
    }
    QVERIFY(!m_comm->PortOpen());
}

void TestTMSComm::missingDeviceNamesPathAndReason()
{
    const ScopedEnv com2("HEXFRAME_COM2", "/dev/hexframe-no-such-device");
    m_comm->setCommPort(2);
    try {
        m_comm->setPortOpen(true);
        QFAIL("opened a missing device");
    } catch (const std::system_error &e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.contains("COM2 (/dev/hexframe-no-such-device)"), e.what());
        QVERIFY2(what.contains("No such file or directory"), e.what());
    }
    QVERIFY(!m_comm->PortOpen());
}

void TestTMSComm::closedPortRefusesReadsAcceptsPurges()
{
    QVERIFY_THROWS_EXCEPTION(std::logic_error, m_comm->InBufferCount());
    QVERIFY_THROWS_EXCEPTION(std::logic_error, m_comm->Input());
    std::uint8_t b = 1;
    QVERIFY_THROWS_EXCEPTION(std::logic_error,
                             m_comm->setOutput(std::span<const std::uint8_t>(&b, 1)));
    m_comm->setInBufferCount(0);
    m_comm->setOutBufferCount(0);
    m_comm->setDTREnable(true); // remembered for the next open
    QVERIFY(m_comm->DTREnable());
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, m_comm->setCommPort(0));
    openComm();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, m_comm->setCommPort(2));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, m_comm->setPortOpen(true));
    m_comm->setRTSEnable(true); // no modem lines on a pty: accepted as a no-op
}

void TestTMSComm::hangUpStopsWatchingAndWritesFail()
{
    openComm();
    QVERIFY(m_pty->write({9}));
    QTRY_COMPARE(m_events.size(), std::size_t(1));
    m_pty->closeMaster();
    QTRY_VERIFY(m_comm->hungUp());

    // A descriptor still watched after a hang-up is ready all the time: that would burn a
    // whole core (what it costs is bench_gone's figure). Polled again and again, no notifier
    // is activated.
    const EventCount activations(QEvent::SockAct);
    for (int pass = 0; pass < 10; ++pass)
        QVERIFY(DeliverPosted());
    QCOMPARE(activations.count(), 0);

    std::uint8_t b = 1;
    QVERIFY_THROWS_EXCEPTION(std::system_error,
                             m_comm->setOutput(std::span<const std::uint8_t>(&b, 1)));
    QVERIFY_THROWS_EXCEPTION(std::system_error, m_comm->setOutBufferCount(0));
    QVERIFY(m_comm->PortOpen()); // the owner closes it
    m_comm->setPortOpen(false);
    QVERIFY(!m_comm->PortOpen());
}

void TestTMSComm::queuedBytesTheLineRefusesAreReported_data()
{
    QTest::addColumn<int>("bytes");
    // Receive paused (a read is settling), so only the write can notice the other end is gone.
    QTest::newRow("a frame queued while a read settles") << 26;
    // The driver is full and the queue holds the rest when the other end goes.
    QTest::newRow("a queue the driver could not take") << 2 * 16000;
}

void TestTMSComm::queuedBytesTheLineRefusesAreReported()
{
    QFETCH(int, bytes);
    openComm();
    std::vector<int> errors;
    m_comm->OnWriteError = [&](const std::system_error &e) {
        errors.push_back(e.code().value());
        QVERIFY2(std::string(e.what()).find(m_pty->path()) != std::string::npos, e.what());
    };
    m_comm->setReceivePaused(true);
    const std::vector<std::uint8_t> half(std::size_t(bytes) / (bytes > 26 ? 2 : 1), 0x55);
    m_comm->setOutput(half);
    if (bytes > 26) {
        QTRY_VERIFY(m_comm->OutBufferCount() < 16000); // the driver took what it could
        m_comm->setOutput(half);
        QVERIFY(m_comm->OutBufferCount() > 0);
    }
    m_pty->closeMaster();
    QTRY_COMPARE(errors.size(), std::size_t(1));
    QCOMPARE(errors[0], EIO);
    QVERIFY(m_comm->hungUp());
    QVERIFY(m_comm->lostOutput() > 0);
    QCoreApplication::processEvents(); // a second report would be waiting by now
    QCOMPARE(errors.size(), std::size_t(1));
}

void TestTMSComm::reportForAPortClosedMeanwhileIsDropped_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("closed") << false;
    QTest::newRow("closed and opened on another device") << true;
}

void TestTMSComm::reportForAPortClosedMeanwhileIsDropped()
{
    // The report waits for the event loop; the owner may close the port, or open another,
    // before it comes. It is about a port that is no longer there: nobody hears of it.
    QFETCH(bool, reopen);
    openComm();
    int reports = 0;
    m_comm->OnWriteError = [&](const std::system_error &) { ++reports; };
    m_comm->setReceivePaused(true);
    const std::uint8_t frame[3] = {1, 2, 3};
    m_comm->setOutput(frame);
    m_pty->closeMaster();
    QCOMPARE(m_comm->InBufferCount(), 0); // the read notices the hang-up: report queued
    QVERIFY(m_comm->hungUp());
    m_comm->setPortOpen(false);
    std::unique_ptr<Pty> other;
    if (reopen) {
        other = std::make_unique<Pty>();
        QVERIFY(other->valid());
        m_comm->setPortOpen(true);
        QVERIFY(m_comm->PortOpen());
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(reports, 0);
}

void TestTMSComm::noModemLinesOnAPseudoTerminal()
{
    // Open and close each tell the owner once, whatever the device; a device without lines
    // says nothing in between, not even at a hang-up: its lines were never known.
    int calls = 0;
    m_comm->OnModemLines = [&] { ++calls; };
    QVERIFY(!m_comm->modemLines());
    const int threads = ThreadCount();
    openComm();
    QCOMPARE(calls, 1);
    QVERIFY(!m_comm->modemLines());
    QCOMPARE(ThreadCount(), threads); // nothing to watch: no thread
    QVERIFY(m_pty->write({1}));
    QTRY_COMPARE(m_events.size(), std::size_t(1));
    m_pty->closeMaster();
    QTRY_VERIFY(m_comm->hungUp());
    QVERIFY(DeliverPosted());
    QCOMPARE(calls, 1);
    QVERIFY(!m_comm->modemLines());
    m_comm->setPortOpen(false);
    QCOMPARE(calls, 2);
    QVERIFY(!m_comm->modemLines());
    m_comm->setPortOpen(false); // already closed: no second word of it
    QCOMPARE(calls, 2);
}

void TestTMSComm::openAndCloseManyTimes()
{
    int calls = 0;
    m_comm->OnModemLines = [&] { ++calls; };
    const int threads = ThreadCount();
    for (int i = 0; i < 200; ++i) {
        openComm();
        m_comm->setPortOpen(false);
    }
    QCOMPARE(calls, 400);
    QCOMPARE(ThreadCount(), threads);
}

void TestTMSComm::modemWatchReportsWhatChanged_data()
{
    QTest::addColumn<ModemState>("before");
    QTest::addColumn<ModemState>("after");
    QTest::addColumn<bool>("reported");
    QTest::newRow("CTS rises") << Lines(0, 0, 0, 0) << Lines(1, 0, 0, 0) << true;
    QTest::newRow("DSR falls") << Lines(1, 1, 1, 0) << Lines(1, 0, 1, 0) << true;
    QTest::newRow("DCD rises") << Lines(0, 1, 0, 0) << Lines(0, 1, 1, 0) << true;
    QTest::newRow("RI rises") << Lines(0, 0, 0, 0) << Lines(0, 0, 0, 1, 0) << true;
    QTest::newRow("a ring over before the read")
        << Lines(0, 1, 1, 0, 4) << Lines(0, 1, 1, 0, 5) << true;
    QTest::newRow("woken, nothing changed")
        << Lines(1, 1, 0, 0, 2) << Lines(1, 1, 0, 0, 2) << false;
}

void TestTMSComm::modemWatchReportsWhatChanged()
{
    QFETCH(ModemState, before);
    QFETCH(ModemState, after);
    QFETCH(bool, reported);
    PipeModem modem;
    modem.set(before);
    Reports reports;
    ModemWatch watch(reports.handler());
    watch.start(modem.device(), before);
    QVERIFY(modem.waitForWait(1));
    modem.set(after);
    modem.wake(0);
    QVERIFY(modem.waitForWait(2));
    QVERIFY(reports.got.empty()); // not before the owner's event loop runs
    QVERIFY(DeliverPosted());
    QCOMPARE(reports.got.size(), std::size_t(reported ? 1 : 0));
    if (reported) {
        QCOMPARE(reports.got[0].first, ModemWatch::Report::Changed);
        QCOMPARE(reports.got[0].second, after);
    }
    QVERIFY(!reports.offThread);
    watch.stop();
    QCOMPARE(modem.interrupted(), 1);
}

void TestTMSComm::modemWatchEndsByItself_data()
{
    QTest::addColumn<int>("waitError");
    QTest::addColumn<int>("readError");
    QTest::addColumn<int>("report");
    QTest::newRow("hang-up in the wait") << EIO << 0 << int(ModemWatch::Report::Gone);
    QTest::newRow("lines unreadable after a wake") << 0 << EIO << int(ModemWatch::Report::Gone);
    QTest::newRow("wait refused: EINVAL") << EINVAL << 0 << int(ModemWatch::Report::CannotWait);
    QTest::newRow("wait refused: ENOTTY") << ENOTTY << 0 << int(ModemWatch::Report::CannotWait);
}

void TestTMSComm::modemWatchEndsByItself()
{
    QFETCH(int, waitError);
    QFETCH(int, readError);
    QFETCH(int, report);
    PipeModem modem;
    const ModemState known = Lines(1, 1, 0, 0);
    modem.set(known);
    Reports reports;
    ModemWatch watch(reports.handler());
    watch.start(modem.device(), known);
    QVERIFY(modem.waitForWait(1));
    modem.failReads(readError);
    modem.wake(waitError);
    QTRY_COMPARE(reports.got.size(), std::size_t(1));
    QCOMPARE(int(reports.got[0].first), report);
    QCOMPARE(reports.got[0].second, known); // the lines as last known
    QVERIFY(watch.started());
    watch.stop();
    // The thread had ended: no interrupt was needed, and it never waited again.
    QCOMPARE(modem.interrupted(), 0);
    QCOMPARE(modem.waits(), 1);
    QVERIFY(!watch.started());
}

void TestTMSComm::modemWatchStopInterruptsTheWait()
{
    PipeModem modem;
    Reports reports;
    {
        ModemWatch watch(reports.handler());
        // The owner read the lines before the thread began: what changed since is reported.
        modem.set(Lines(0, 0, 1, 0));
        watch.start(modem.device(), Lines(0, 0, 0, 0));
        QVERIFY(modem.waitForWait(1)); // asleep in the wait
        watch.stop();
        QCOMPARE(modem.interrupted(), 1);
        QVERIFY(!watch.started());
        QVERIFY(DeliverPosted());
        QVERIFY(reports.got.empty()); // queued before the stop, so dropped

        // Destroying a watch that waits stops it the same way.
        watch.start(modem.device(), Lines(0, 0, 1, 0));
        QVERIFY(modem.waitForWait(2));
    }
    QCOMPARE(modem.interrupted(), 2);
}

void TestTMSComm::modemWatchStartsAndStopsManyTimes()
{
    // Stopping straight after the start catches the thread anywhere: before its first wait,
    // or in it. Neither hangs, and no thread outlives its stop.
    PipeModem modem;
    Reports reports;
    ModemWatch watch(reports.handler());
    const int threads = ThreadCount();
    for (int i = 0; i < 200; ++i) {
        watch.start(modem.device(), {});
        watch.stop();
    }
    QCOMPARE(ThreadCount(), threads);
    QVERIFY(DeliverPosted());
    QVERIFY(reports.got.empty());
}

void TestTMSComm::modemWatchDropsReportsQueuedBeforeStop_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("stopped") << false;
    QTest::newRow("stopped and started again") << true;
}

void TestTMSComm::modemWatchDropsReportsQueuedBeforeStop()
{
    QFETCH(bool, restart);
    PipeModem modem;
    Reports reports;
    ModemWatch watch(reports.handler());
    watch.start(modem.device(), {});
    QVERIFY(modem.waitForWait(1));
    const ModemState changed = Lines(1, 0, 0, 0);
    modem.set(changed);
    modem.wake(0);
    QVERIFY(modem.waitForWait(2)); // the report is queued, not yet delivered
    watch.stop();
    if (restart) {
        watch.start(modem.device(), changed);
        QVERIFY(modem.waitForWait(3));
    }
    QVERIFY(DeliverPosted());
    QVERIFY(reports.got.empty());
    if (!restart)
        return;
    // The new watch reports its own changes.
    const ModemState later = Lines(1, 1, 0, 0);
    modem.set(later);
    modem.wake(0);
    QTRY_COMPARE(reports.got.size(), std::size_t(1));
    QCOMPARE(reports.got[0].second, later);
}

QTEST_GUILESS_MAIN(TestTMSComm)
#include "tst_tmscomm.moc"
