// The loopback plug (loop://): every byte sent comes back through receive events as a device's
// bytes would, paused receive holds them, the modem lines loop, and PortComm opens it for the
// name. Runs on Linux and, under Wine, on Windows, where it is the only port without a device.

#include "serial/DeviceMap.h"
#include "serial/LoopbackComm.h"
#include "serial/PortComm.h"
#include "serial/PortLink.h"
#include "support/FakeHost.h"
#include "support/WaitUntil.h"

#include <QTest>

#include <stdexcept>
#include <vector>

using hexframe::IMSComm;
using hexframe::LoopbackComm;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a link does on each receive event: takes the input.
struct Reader
{
    explicit Reader(IMSComm &comm) : comm(comm)
    {
        comm.setRThreshold(1);
        comm.OnComm = [this] {
            if (this->comm.CommEvent() == hexframe::comEvReceive) {
                ++events;
                const Bytes in = this->comm.Input();
                received.insert(received.end(), in.begin(), in.end());
            }
        };
        comm.OnModemLines = [this] { ++lineReports; };
    }
    IMSComm &comm;
    Bytes received;
    int events = 0;
    int lineReports = 0;
};

} // namespace

Q_DECLARE_METATYPE(std::vector<Bytes>)

class TestLoopback : public QObject
{
    Q_OBJECT
private slots:
    void echoesInOrder_data();
    void echoesInOrder();
    void pausedReceiveHoldsTheEcho();
    void theModemLinesLoop();
    void aClosedPortRefuses();
    void portCommOpensItForItsName();
    void portCommReportsToTheLinkDirectly();
};

void TestLoopback::echoesInOrder_data()
{
    QTest::addColumn<std::vector<Bytes>>("writes");
    QTest::addColumn<int>("events");
    QTest::newRow("a frame") << std::vector<Bytes>{Bytes(26, 0xAA)} << 1;
    // Written byte by byte before the event loop runs: one arrival, as a driver's read is.
    QTest::newRow("a frame byte by byte") << std::vector<Bytes>(26, Bytes{0x55}) << 1;
    QTest::newRow("zero bytes and XON") << std::vector<Bytes>{Bytes{0x00, 0x11, 0x13, 0x00}} << 1;
}

void TestLoopback::echoesInOrder()
{
    QFETCH(std::vector<Bytes>, writes);
    QFETCH(int, events);
    LoopbackComm comm;
    Reader reader(comm);
    comm.setPortOpen(true);
    Bytes sent;
    for (const Bytes &w : writes) {
        comm.setOutput(w);
        sent.insert(sent.end(), w.begin(), w.end());
    }
    QCOMPARE(reader.events, 0); // never from within the write
    QVERIFY(WaitUntil([&] { return reader.received.size() >= sent.size(); }, 5000));
    QVERIFY(DeliverPosted());
    QCOMPARE(reader.received, sent);
    QCOMPARE(reader.events, events);
    QCOMPARE(comm.OutBufferCount(), std::int16_t(0));
}

void TestLoopback::pausedReceiveHoldsTheEcho()
{
    LoopbackComm comm;
    Reader reader(comm);
    comm.setPortOpen(true);
    comm.setReceivePaused(true);
    const Bytes frame(26, 0x42);
    comm.setOutput(frame);
    QVERIFY(DeliverPosted());
    QCOMPARE(reader.events, 0);
    QCOMPARE(comm.InBufferCount(), std::int16_t(26));
    // A close meanwhile drops what waited: the reopened port starts empty.
    comm.setPortOpen(false);
    comm.setPortOpen(true);
    comm.setReceivePaused(false);
    QVERIFY(DeliverPosted());
    QCOMPARE(reader.events, 0);
    QCOMPARE(comm.InBufferCount(), std::int16_t(0));
    // Paused again, the echo is read at the end of the wait, in one piece, and the pause's
    // end brings no event for bytes already taken.
    comm.setReceivePaused(true);
    comm.setOutput(frame);
    QVERIFY(DeliverPosted());
    QCOMPARE(comm.Input(), frame);
    comm.setReceivePaused(false);
    QVERIFY(DeliverPosted());
    QCOMPARE(reader.events, 0);
}

void TestLoopback::theModemLinesLoop()
{
    LoopbackComm comm;
    Reader reader(comm);
    QVERIFY(!comm.modemLines());
    comm.setDTREnable(true);
    comm.setPortOpen(true);
    QCOMPARE(reader.lineReports, 1);
    QCOMPARE(*comm.modemLines(), (hexframe::ModemLines{false, true, true, false}));
    comm.setRTSEnable(true);
    comm.setDTREnable(false);
    QVERIFY(WaitUntil([&] { return reader.lineReports >= 3; }, 5000));
    QCOMPARE(*comm.modemLines(), (hexframe::ModemLines{true, false, false, false}));
    comm.setPortOpen(false);
    QVERIFY(!comm.modemLines());
    // A change queued before the close is not reported after it.
    const int reports = reader.lineReports;
    QVERIFY(DeliverPosted());
    QCOMPARE(reader.lineReports, reports);
}

void TestLoopback::aClosedPortRefuses()
{
    LoopbackComm comm;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, comm.setOutput(Bytes{1}));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, comm.Input());
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, comm.setSettings("9600,x,8,1"));
    QCOMPARE(comm.Settings(), std::string("9600,n,8,1"));
    comm.setPortOpen(true);
    QVERIFY_THROWS_EXCEPTION(std::logic_error, comm.setPortOpen(true));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, comm.setCommPort(2));
}

void TestLoopback::portCommOpensItForItsName()
{
    auto devices = std::make_shared<hexframe::DeviceMap>(hexframe::DeviceMap::Environment::Ignored);
    devices->choose(2, std::string(hexframe::LoopbackDevice));
    hexframe::PortComm comm;
    comm.setDevices(devices);
    comm.setCommPort(2);
    Reader reader(comm);
    comm.setSettings("115200,n,8,1");
    comm.setPortOpen(true);
    QVERIFY(comm.PortOpen());
    QVERIFY(!comm.remote());
    const Bytes frame{0xAA, 0x01, 0x02, 0x03};
    comm.setOutput(frame);
    QVERIFY(WaitUntil([&] { return reader.received.size() >= frame.size(); }, 5000));
    QCOMPARE(reader.received, frame);
    comm.setPortOpen(false);
    QVERIFY(!comm.PortOpen());
}

void TestLoopback::portCommReportsToTheLinkDirectly()
{
    // The link sets PortComm's callbacks once; the control that opens calls them itself, at
    // each open, whichever it is.
    auto devices = std::make_shared<hexframe::DeviceMap>(hexframe::DeviceMap::Environment::Ignored);
    devices->choose(1, std::string(hexframe::LoopbackDevice));
    hexframe::PortComm comm;
    comm.setDevices(devices);
    FakeHost host;
    host.dtr = false; // the lines stay as they are: the open and the close alone are told
    hexframe::PortLink link(comm, host);
    link.configure();
    link.setReadAtOnce(true);
    const std::uint8_t frame[] = {0xAA, 0x01, 0x02};
    for (int open = 0; open < 2; ++open) {
        host.events.clear();
        host.modemLineReports = 0;
        QVERIFY(link.OpenPort(1, {.baud = 115200}));
        QCOMPARE(host.modemLineReports, 1); // the open, once its state is final
        link.WritePort(frame, sizeof frame, false);
        QVERIFY(WaitUntil([&] { return host.events.size() >= 2; }, 5000));
        QCOMPARE(host.events, (QStringList{"state open opened", "rx AA 01 02"}));
        link.ClosePort();
        QCOMPARE(host.modemLineReports, 2);
    }
}

QTEST_GUILESS_MAIN(TestLoopback)
#include "tst_loopback.moc"
