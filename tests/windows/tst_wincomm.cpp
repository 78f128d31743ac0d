// The Win32 serial control against a device on a real driver: Wine's COM1, which
// scripts/windows-test.sh points at a pseudo-terminal whose far end is pty_peer (it echoes, and
// tells the baud rate the line was given). The modem lines come from the ptylines library
// preloaded into Wine: DTR and RTS as set reach its log, and read back looped (CTS follows RTS,
// DSR and DCD follow DTR).

#include "serial/IMSComm.h"
#include "serial/WinComm.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QTest>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using hexframe::WinComm;

namespace {

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

QString PeerDir()
{
    return qEnvironmentVariable("HEXFRAME_PEER_DIR");
}

QByteArray PeerFile(const char *name)
{
    QFile file(PeerDir() + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 PeerBaud()
{
    return PeerFile("baud").trimmed().toLongLong();
}

// What reached the device since `from` bytes.
QByteArray ReceivedSince(qsizetype from)
{
    return PeerFile("received").mid(from);
}

// The modem lines as the device side last had them set ("DTR=1 RTS=0").
QByteArray LastLines()
{
    const QList<QByteArray> lines = PeerFile("lines").trimmed().split('\n');
    return lines.isEmpty() ? QByteArray() : lines.last().trimmed();
}

QByteArray Bytes(const std::vector<std::uint8_t> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = std::uint8_t(seed + i * 7);
    return bytes;
}

// A control on COM1 that collects what arrives, as the link would on each receive event.
struct Port
{
    Port()
    {
        comm.setRThreshold(1);
        comm.OnComm = [this] {
            events.push_back(comm.CommEvent());
            if (comm.CommEvent() == hexframe::comEvReceive && !paused) {
                const std::vector<std::uint8_t> in = comm.Input();
                received.append(Bytes(in));
            }
        };
        comm.OnModemLines = [this] { ++lineReports; };
    }
    WinComm comm;
    QByteArray received;
    std::vector<std::int16_t> events;
    int lineReports = 0;
    bool paused = false;
};

} // namespace

class TestWinComm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void opensAtTheRate_data();
    void opensAtTheRate();
    void writesAndReadsBack_data();
    void writesAndReadsBack();
    void drivesDtrAndRts_data();
    void drivesDtrAndRts();
    void pausedReceiveWaitsInTheDriver();
    void aSecondOpenIsRefused();
    void anUnpluggedDeviceIsAHangUp();
    void aPortThatIsNotThereFails();
};

void TestWinComm::initTestCase()
{
    if (PeerDir().isEmpty() || PeerFile("ready").isEmpty())
        QSKIP("needs the device that scripts/windows-test.sh puts behind Wine's COM1");
}

void TestWinComm::opensAtTheRate_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("settings");
    QTest::newRow("1200") << 1200 << "1200,n,8,1";
    QTest::newRow("9600 even parity") << 9600 << "9600,e,7,1";
    QTest::newRow("57600 two stop bits") << 57600 << "57600,n,8,2";
    QTest::newRow("115200") << 115200 << "115200,n,8,1";
}

void TestWinComm::opensAtTheRate()
{
    QFETCH(int, baud);
    QFETCH(QString, settings);
    Port port;
    port.comm.setCommPort(1);
    port.comm.setSettings(settings.toStdString());
    port.comm.setPortOpen(true);
    QVERIFY(port.comm.PortOpen());
    QCOMPARE(port.comm.driverBaudRate(), qint64(baud));
    // The device side of the line has the rate too: it got there through the driver.
    QTRY_COMPARE(PeerBaud(), qint64(baud));
    // A Settings write on the open port goes to the line at once.
    port.comm.setSettings("4800,n,8,1");
    QCOMPARE(port.comm.driverBaudRate(), qint64(4800));
    QTRY_COMPARE(PeerBaud(), qint64(4800));
    port.comm.setPortOpen(false);
    QVERIFY(!port.comm.PortOpen());
    QCOMPARE(port.comm.driverBaudRate(), qint64(-1));
}

void TestWinComm::writesAndReadsBack_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("one byte") << Bytes({0xAA});
    // Zero bytes and the XON and XOFF characters are data on a line without flow control.
    QTest::newRow("zeros, XON, XOFF") << Bytes({0x00, 0x11, 0x13, 0x00, 0xFF, 0x0D, 0x0A, 0x1A});
    QTest::newRow("a frame") << Bytes(Pattern(26, 0xAA));
    // More than one write hands the driver, and more than a pseudo-terminal's buffer holds.
    QTest::newRow("a stream") << Bytes(Pattern(10000, 3));
}

void TestWinComm::writesAndReadsBack()
{
    QFETCH(QByteArray, frame);
    Port port;
    port.comm.setSettings("115200,n,8,1");
    port.comm.setPortOpen(true);
    const qsizetype before = PeerFile("received").size();
    const auto *data = reinterpret_cast<const std::uint8_t *>(frame.constData());
    port.comm.setOutput({data, std::size_t(frame.size())});
    QTRY_COMPARE_WITH_TIMEOUT(ReceivedSince(before).size(), frame.size(), 10000);
    QCOMPARE(ReceivedSince(before), frame);
    // The device echoes: the same bytes come back, in order, through receive events.
    QTRY_COMPARE_WITH_TIMEOUT(port.received.size(), frame.size(), 10000);
    QCOMPARE(port.received, frame);
    QVERIFY(std::find(port.events.begin(), port.events.end(), hexframe::comEvReceive) !=
            port.events.end());
    QCOMPARE(port.comm.OutBufferCount(), std::int16_t(0));
    QCOMPARE(port.comm.InBufferCount(), std::int16_t(0));
}

void TestWinComm::drivesDtrAndRts_data()
{
    QTest::addColumn<bool>("dtr");
    QTest::addColumn<bool>("rts");
    QTest::newRow("neither") << false << false;
    QTest::newRow("DTR") << true << false;
    QTest::newRow("RTS") << false << true;
    QTest::newRow("both") << true << true;
}

void TestWinComm::drivesDtrAndRts()
{
    QFETCH(bool, dtr);
    QFETCH(bool, rts);
    const auto expected = [](bool d, bool r) {
        return QByteArray("DTR=") + (d ? "1" : "0") + " RTS=" + (r ? "1" : "0");
    };
    Port port;
    port.comm.setDTREnable(dtr);
    port.comm.setRTSEnable(rts);
    port.comm.setPortOpen(true);
    QTRY_COMPARE(LastLines(), expected(dtr, rts));
    // The lines read back as the looped cable has them.
    QTRY_VERIFY(port.comm.modemLines().has_value() && port.comm.modemLines()->dsr == dtr &&
                port.comm.modemLines()->cts == rts);
    QCOMPARE(port.comm.modemLines()->dcd, dtr);

    // Changed while open: the device sees it, and the control reports the lines that follow.
    const int reports = port.lineReports;
    port.comm.setDTREnable(!dtr);
    port.comm.setRTSEnable(!rts);
    QTRY_COMPARE(LastLines(), expected(!dtr, !rts));
    QTRY_VERIFY(port.lineReports > reports && port.comm.modemLines() &&
                port.comm.modemLines()->dsr == !dtr && port.comm.modemLines()->cts == !rts);
    // A Settings write keeps the lines as they are now, not as they were at the open.
    port.comm.setSettings("19200,n,8,1");
    QTRY_COMPARE(PeerBaud(), qint64(19200));
    QCOMPARE(LastLines(), expected(!dtr, !rts));
}

void TestWinComm::pausedReceiveWaitsInTheDriver()
{
    Port port;
    port.comm.setSettings("115200,n,8,1");
    port.comm.setPortOpen(true);
    port.comm.setReceivePaused(true);
    port.paused = true;
    const qsizetype before = PeerFile("received").size();
    const QByteArray frame = Bytes(Pattern(26, 0x55));
    const auto *data = reinterpret_cast<const std::uint8_t *>(frame.constData());
    port.comm.setOutput({data, std::size_t(frame.size())});
    QTRY_COMPARE(ReceivedSince(before).size(), frame.size());
    // The echo is back in the driver, yet no receive event comes while paused.
    QTRY_COMPARE(port.comm.InBufferCount(), std::int16_t(frame.size()));
    QVERIFY(DeliverPosted());
    QVERIFY(std::find(port.events.begin(), port.events.end(), hexframe::comEvReceive) ==
            port.events.end());
    // Read at the end of the wait, in one piece.
    port.comm.setReceivePaused(false);
    port.paused = false;
    QCOMPARE(Bytes(port.comm.Input()), frame);
    QCOMPARE(port.comm.InBufferCount(), std::int16_t(0));
}

void TestWinComm::aSecondOpenIsRefused()
{
    Port first;
    first.comm.setPortOpen(true);
    Port second;
    std::string refusal;
    try {
        second.comm.setPortOpen(true);
    } catch (const std::system_error &e) {
        refusal = e.what();
    }
    if (UnderWine())
        QEXPECT_FAIL("", "Wine does not hold a serial port's share mode: a second open succeeds",
                     Abort);
    QVERIFY2(refusal.find("in use by another program") != std::string::npos, refusal.c_str());
    QVERIFY(!second.comm.PortOpen());
    // The first still works.
    const QByteArray frame = Bytes({0x01, 0x02, 0x03});
    const qsizetype before = PeerFile("received").size();
    first.comm.setOutput({reinterpret_cast<const std::uint8_t *>(frame.constData()), 3});
    QTRY_COMPARE(ReceivedSince(before), frame);
    // Once it is closed the port is free again.
    first.comm.setPortOpen(false);
    second.comm.setPortOpen(true);
    QVERIFY(second.comm.PortOpen());
}

void TestWinComm::anUnpluggedDeviceIsAHangUp()
{
    Port port;
    std::vector<std::string> writeErrors;
    port.comm.OnWriteError = [&](const std::system_error &e) {
        writeErrors.emplace_back(e.what());
    };
    port.comm.setDTREnable(true);
    port.comm.setPortOpen(true);
    QTRY_VERIFY(port.comm.modemLines().has_value());
    const QByteArray frame = Bytes(Pattern(26, 0x10));
    const auto *data = reinterpret_cast<const std::uint8_t *>(frame.constData());
    port.comm.setOutput({data, std::size_t(frame.size())});
    QTRY_COMPARE(port.received, frame);
    const QByteArray replugged = PeerFile("replugged");

    // The device goes (its pseudo-terminal is closed under the open port).
    QFile request(PeerDir() + QStringLiteral("/hangup"));
    QVERIFY(request.open(QIODevice::WriteOnly));
    request.close();
    QTRY_VERIFY_WITH_TIMEOUT(port.comm.hungUp(), 10000);
    QVERIFY(port.comm.PortOpen()); // until the owner closes it
    QVERIFY(!port.comm.modemLines());
    try {
        port.comm.setOutput({data, std::size_t(frame.size())});
        QFAIL("a write to a device that hung up was taken");
    } catch (const std::system_error &e) {
        QVERIFY2(std::string(e.what()).find("the device hung up") != std::string::npos, e.what());
    }
    QVERIFY(writeErrors.empty()); // nothing was queued when it went

    // Plugged in again: the port opens anew and works.
    port.comm.setPortOpen(false);
    QVERIFY(!port.comm.hungUp());
    QTRY_VERIFY(PeerFile("replugged") != replugged);
    port.received.clear();
    port.comm.setPortOpen(true);
    port.comm.setOutput({data, std::size_t(frame.size())});
    QTRY_COMPARE(port.received, frame);
}

void TestWinComm::aPortThatIsNotThereFails()
{
    Port port;
    port.comm.setCommPort(42);
    try {
        port.comm.setPortOpen(true);
        QFAIL("COM42 opened");
    } catch (const std::system_error &e) {
        QVERIFY2(std::string(e.what()).find("Cannot open COM42 (\\\\.\\COM42)") !=
                     std::string::npos,
                 e.what());
    }
    QVERIFY(!port.comm.PortOpen());
    QVERIFY(!port.comm.modemLines());
}

QTEST_GUILESS_MAIN(TestWinComm)
#include "tst_wincomm.moc"
