// The control for a port on another machine against a port server of the test's own on
// 127.0.0.1: how an open is confirmed or fails, the line's bytes both ways, the server's
// notices, its flow control and purges, and the server going away; no byte lost from the
// connect on, whatever comes when (bytes on accept, behind a full input buffer, beside the
// last confirmation, before the end), and a flood of notices parsed but told coalesced.

#include "serial/RemoteAddress.h"
#include "serial/RemoteComm.h"
#include "serial/Telnet.h"
#include "support/FakePortServer.h"
#include "support/WaitUntil.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <memory>
#include <optional>

using hexframe::RemoteAddress;
using hexframe::RemoteComm;
namespace telnet = hexframe::telnet;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Runs the event loop until none of the control's timers runs (whatever one of them was to
// tell has been told) and what it posted has been delivered: nothing is left that could come
// later.
bool Settled(const RemoteComm &comm)
{
    const auto idle = [&] {
        const QList<QTimer *> timers = comm.findChildren<QTimer *>();
        return std::none_of(timers.begin(), timers.end(),
                            [](const QTimer *timer) { return timer->isActive(); });
    };
    return WaitUntil(idle, 10000) && DeliverPosted() && idle();
}
} // namespace

class TestRemoteComm : public QObject
{
    Q_OBJECT
private slots:
    void addresses_data();
    void addresses();

    void anOpenIsConfirmed();
    void anOpenFails_data();
    void anOpenFails();
    void closeEndsAConnect();
    void bytesBothWays_data();
    void bytesBothWays();
    void theServersNotices_data();
    void theServersNotices();
    void flowControlAndPurges();
    void theServerGoingAwayIsAHangUp();

    void bytesOnAccept_data();
    void bytesOnAccept();
    void aFullBufferReadsOnOnceRead_data();
    void aFullBufferReadsOnOnceRead();
    void aResetIsNoticedWithTheBufferFull();
    void aFrameAtTheLastConfirmation_data();
    void aFrameAtTheLastConfirmation();
    void noticesAreCoalesced_data();
    void noticesAreCoalesced();

private:
    // A control whose COM1 is `url`; its OnOpened failures are kept.
    std::unique_ptr<RemoteComm> makeComm(const QString &url);
    bool openAndWait(RemoteComm &comm, int timeoutMs = 5000);

    std::vector<std::string> m_openFailures;
    int m_opened = 0;
};

void TestRemoteComm::addresses_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("hostPort"); // empty: refused
    QTest::addColumn<bool>("socket");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("error");
    QTest::newRow("rfc2217") << "rfc2217://lab-7.example:7000"
                             << "lab-7.example:7000" << false << 5000 << "";
    QTest::newRow("socket, a timeout") << "socket://10.0.0.2:4001?timeout=0.5"
                                       << "10.0.0.2:4001" << true << 500 << "";
    QTest::newRow("IPv6") << "rfc2217://[::1]:2217"
                          << "[::1]:2217" << false << 5000 << "";
    QTest::newRow("no port") << "rfc2217://host"
                             << "" << false << 0 << "no port";
    QTest::newRow("port 0") << "socket://host:0"
                            << "" << false << 0 << "not a port number";
    QTest::newRow("port too big") << "socket://host:65536"
                                  << "" << false << 0 << "not a port number";
    QTest::newRow("IPv6 unbracketed") << "rfc2217://::1:2217"
                                      << "" << false << 0 << "IPv6 address goes in brackets";
    QTest::newRow("no host") << "socket://:4001"
                             << "" << false << 0 << "no host";
    QTest::newRow("a path in the host") << "socket://host/x:1"
                                        << "" << false << 0 << "not a host name";
    QTest::newRow("unknown option") << "rfc2217://h:1?logging=debug"
                                    << "" << false << 0 << "unknown option 'logging=debug'";
    QTest::newRow("timeout not a number") << "rfc2217://h:1?timeout=soon"
                                          << "" << false << 0 << "not a number of seconds";
    QTest::newRow("timeout too long") << "rfc2217://h:1?timeout=601"
                                      << "" << false << 0 << "not a number of seconds";
}

void TestRemoteComm::addresses()
{
    QFETCH(QString, device);
    QFETCH(QString, hostPort);
    QFETCH(bool, socket);
    QFETCH(int, timeoutMs);
    QFETCH(QString, error);
    QVERIFY(hexframe::IsRemoteDevice(device.toStdString()));
    std::string why;
    const std::optional<RemoteAddress> address =
        hexframe::ParseRemoteAddress(device.toStdString(), &why);
    if (hostPort.isEmpty()) {
        QVERIFY(!address);
        QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
        return;
    }
    QVERIFY2(address, why.c_str());
    QCOMPARE(QString::fromStdString(address->hostPort()), hostPort);
    QCOMPARE(address->kind == RemoteAddress::Kind::Socket, socket);
    QCOMPARE(address->timeoutMs, timeoutMs);
}

std::unique_ptr<RemoteComm> TestRemoteComm::makeComm(const QString &url)
{
    auto devices = std::make_shared<hexframe::DeviceMap>(hexframe::DeviceMap::Environment::Ignored);
    devices->choose(1, url.toStdString());
    auto comm = std::make_unique<RemoteComm>();
    comm->setDevices(devices);
    comm->setRThreshold(1); // as the link configures it: an event for each arrival
    m_openFailures.clear();
    m_opened = 0;
    comm->OnOpened = [this](const std::exception *failure) {
        if (failure)
            m_openFailures.emplace_back(failure->what());
        else
            ++m_opened;
    };
    return comm;
}

bool TestRemoteComm::openAndWait(RemoteComm &comm, int timeoutMs)
{
    comm.setPortOpen(true);
    if (comm.PortOpen() || !comm.connecting())
        return false; // never open at once
    WaitUntil([&] { return m_opened + int(m_openFailures.size()) > 0; }, timeoutMs);
    return m_opened == 1 && comm.PortOpen() && !comm.connecting();
}

void TestRemoteComm::anOpenIsConfirmed()
{
    FakePortServer server;
    const auto comm = makeComm(server.url());
    comm->setSettings("19200,e,7,2");
    comm->setHandshaking(hexframe::comRTS);
    QVERIFY(openAndWait(*comm));
    QVERIFY(m_openFailures.empty());
    using C = telnet::ComCommand;
    QVERIFY(server.has(C::SetBaudRate, {0x00, 0x00, 0x4B, 0x00}));
    QVERIFY(server.has(C::SetDataSize, {7}));
    QVERIFY(server.has(C::SetParity, {telnet::parity::Even}));
    QVERIFY(server.has(C::SetStopSize, {telnet::stopsize::Two}));
    QVERIFY(server.has(C::SetControl, {telnet::control::FlowHardware}));
    // The lines follow as they change.
    comm->setDTREnable(true);
    comm->setRTSEnable(false);
    QTRY_VERIFY(server.has(C::SetControl, {telnet::control::DtrOn}));
    QTRY_VERIFY(server.has(C::SetControl, {telnet::control::RtsOff}));
    // Open once only, however many answers come: a byte the server sends after its answers
    // comes after them.
    server.send({0x5A});
    QTRY_COMPARE(comm->InBufferCount(), std::int16_t(1));
    QVERIFY(Settled(*comm));
    QCOMPARE(m_opened, 1);
}

void TestRemoteComm::anOpenFails_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nobody listens") << "refused"
                                    << "Connection refused";
    QTest::newRow("the option refused") << "option"
                                        << "refused the COM port option (RFC 2217)";
    QTest::newRow("another baud rate set") << "baud"
                                           << "the server set 9600 baud, not 19200";
    QTest::newRow("a baud rate reply of 3 bytes") << "baud3"
                                                  << "malformed reply to the baud rate (3 bytes, "
                                                     "not 4)";
    QTest::newRow("an empty baud rate reply") << "baud0"
                                              << "malformed reply to the baud rate (0 bytes, "
                                                 "not 4)";
    QTest::newRow("a silent server") << "silent"
                                     << "did not take the COM port option (RFC 2217) within 0.3 s";
    QTest::newRow("a raw port asked for RFC 2217") << "raw"
                                                   << "within 0.3 s";
}

void TestRemoteComm::anOpenFails()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    std::optional<FakePortServer> server(std::in_place);
    if (what == QLatin1String("option"))
        server->comPort = FakePortServer::ComPort::Refuse;
    else if (what == QLatin1String("baud"))
        server->baudReply = 9600;
    else if (what == QLatin1String("baud3"))
        server->baudValue = Bytes{0x00, 0x4B, 0x00};
    else if (what == QLatin1String("baud0"))
        server->baudValue = Bytes{};
    else if (what == QLatin1String("silent") || what == QLatin1String("raw"))
        server->comPort = FakePortServer::ComPort::Silent;
    if (what == QLatin1String("raw"))
        server->telnetMode = false; // a raw server hands the client's negotiation to its line
    QString url = QStringLiteral("rfc2217://127.0.0.1:%1?timeout=0.3").arg(server->port());
    if (what == QLatin1String("refused"))
        server.reset();
    const auto comm = makeComm(url);
    comm->setSettings("19200,n,8,1");
    QVERIFY(!openAndWait(*comm));
    QCOMPARE(m_openFailures.size(), std::size_t(1));
    const QString failure = QString::fromStdString(m_openFailures[0]);
    QVERIFY2(failure.startsWith(QStringLiteral("Cannot open COM1 (") + url + "): "),
             qPrintable(failure));
    QVERIFY2(failure.contains(reason), qPrintable(failure));
    QVERIFY2(!failure.contains(QLatin1String(" 0 baud")), qPrintable(failure));
    QVERIFY(!comm->PortOpen() && !comm->connecting());
    // Told once, and the control opens again afterwards.
    QVERIFY(Settled(*comm));
    QCOMPARE(m_openFailures.size(), std::size_t(1));
    QCOMPARE(m_opened, 0);
}

void TestRemoteComm::closeEndsAConnect()
{
    FakePortServer server;
    server.comPort = FakePortServer::ComPort::Silent;
    const auto comm = makeComm(server.url(QStringLiteral("?timeout=0.2")));
    comm->setPortOpen(true);
    QVERIFY(comm->connecting());
    QCOMPARE(QString::fromStdString(comm->connectingTo()),
             QStringLiteral("127.0.0.1:%1").arg(server.port()));
    QTRY_VERIFY(server.client);
    comm->setPortOpen(false);
    QVERIFY(!comm->connecting() && !comm->PortOpen());
    QTRY_COMPARE(server.client->state(), QAbstractSocket::UnconnectedState);
    // Neither an open nor the timeout's failure comes for a connect that was ended.
    QVERIFY(Settled(*comm));
    QCOMPARE(m_opened, 0);
    QVERIFY(m_openFailures.empty());
}

void TestRemoteComm::bytesBothWays_data()
{
    QTest::addColumn<bool>("telnetMode");
    QTest::addColumn<QByteArray>("wire"); // what the client writes for 01 FF 02
    QTest::newRow("rfc2217: 0xFF doubled") << true << QByteArray("\x01\xFF\xFF\x02", 4);
    QTest::newRow("socket: as it is") << false << QByteArray("\x01\xFF\x02", 3);
}

void TestRemoteComm::bytesBothWays()
{
    QFETCH(bool, telnetMode);
    QFETCH(QByteArray, wire);
    FakePortServer server;
    server.telnetMode = telnetMode;
    const auto comm = makeComm(server.url());
    int events = 0;
    comm->OnComm = [&] { events += comm->CommEvent() == hexframe::comEvReceive; };
    QVERIFY(openAndWait(*comm));
    const std::size_t before = server.raw.size();
    comm->setOutput(Bytes{0x01, 0xFF, 0x02});
    QCOMPARE(comm->OutBufferCount(), std::int16_t(3));
    comm->flushOutput();
    QTRY_COMPARE(server.data, (Bytes{0x01, 0xFF, 0x02}));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(server.raw.data() + before),
                        qsizetype(server.raw.size() - before)),
             wire);

    server.send(telnetMode ? Bytes{0xAA, 0xFF, 0xFF, 0x55} : Bytes{0xAA, 0xFF, 0x55});
    QTRY_COMPARE(events, 1);
    QCOMPARE(comm->InBufferCount(), std::int16_t(3));
    const hexframe::Micros now = hexframe::Now();
    QCOMPARE(comm->Input(), (Bytes{0xAA, 0xFF, 0x55}));
    QVERIFY(comm->inputTime(0) <= now);
    // Nothing more is told of for bytes already read: the next arrival is the next event.
    QVERIFY(Settled(*comm));
    QCOMPARE(events, 1);
    server.send({0x66});
    QTRY_COMPARE(events, 2);
    QCOMPARE(comm->Input(), Bytes{0x66});
}

void TestRemoteComm::theServersNotices_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("event"); // 0: none
    QTest::addColumn<QString>("lines");
    using C = telnet::ComCommand;
    QTest::newRow("framing") << int(C::NotifyLineState) << 0x08 << 1004 << "";
    QTest::newRow("parity") << int(C::NotifyLineState) << 0x04 << 1009 << "";
    QTest::newRow("overrun") << int(C::NotifyLineState) << 0x02 << 1008 << "";
    QTest::newRow("CTS and DSR") << int(C::NotifyModemState) << 0x30 << 0 << "CTS DSR";
    QTest::newRow("DCD and RI") << int(C::NotifyModemState) << 0xC0 << 0 << "DCD RI";
}

void TestRemoteComm::theServersNotices()
{
    QFETCH(int, command);
    QFETCH(int, value);
    QFETCH(int, event);
    QFETCH(QString, lines);
    FakePortServer server;
    const auto comm = makeComm(server.url());
    std::vector<int> events;
    int lineReports = 0;
    comm->OnComm = [&] { events.push_back(comm->CommEvent()); };
    comm->OnModemLines = [&] { ++lineReports; };
    QVERIFY(openAndWait(*comm));
    QTRY_COMPARE(lineReports, 1); // the open's
    QVERIFY(!comm->modemLines()); // none known before the server tells
    server.notify(telnet::ComCommand(command), std::uint8_t(value));
    if (event) {
        QTRY_COMPARE(events, std::vector<int>{event});
        QCOMPARE(lineReports, 1);
        return;
    }
    QTRY_COMPARE(lineReports, 2);
    QVERIFY(events.empty());
    const std::optional<hexframe::ModemLines> got = comm->modemLines();
    QVERIFY(got);
    QStringList on;
    if (got->cts)
        on << "CTS";
    if (got->dsr)
        on << "DSR";
    if (got->dcd)
        on << "DCD";
    if (got->ri)
        on << "RI";
    QCOMPARE(on.join(' '), lines);
    // The same lines again change nothing.
    server.notify(telnet::ComCommand(command), std::uint8_t(value & 0xB0));
    if (!(value & 0x40)) {
        server.send({0x7E}); // after the notice on the line
        QTRY_COMPARE(comm->InBufferCount(), std::int16_t(1));
        QVERIFY(Settled(*comm));
        QCOMPARE(lineReports, 2);
    }
}

void TestRemoteComm::flowControlAndPurges()
{
    FakePortServer server;
    const auto comm = makeComm(server.url());
    QVERIFY(openAndWait(*comm));
    using C = telnet::ComCommand;
    // The server asks for a pause: what is queued waits, and goes when it resumes.
    // (A byte the server sends after a notice tells that the notice has been read.)
    const auto through = [&] {
        server.send({0x7E});
        return WaitUntil([&] { return comm->InBufferCount() == 1; }, 5000) &&
               comm->Input() == Bytes{0x7E};
    };
    server.notify(C::FlowControlSuspend, 0);
    QVERIFY(through());
    comm->setOutput(Bytes{0x11, 0x22});
    comm->flushOutput();
    // A command goes while the data waits: had the data gone, it would have come first.
    comm->setDTREnable(true);
    QTRY_VERIFY(server.has(C::SetControl, {telnet::control::DtrOn}));
    QVERIFY(server.data.empty());
    QCOMPARE(comm->OutBufferCount(), std::int16_t(2));
    server.notify(C::FlowControlResume, 0);
    QTRY_COMPARE(server.data, (Bytes{0x11, 0x22}));

    // A purge empties what waits here and asks the server to purge too.
    server.notify(C::FlowControlSuspend, 0);
    QVERIFY(through());
    comm->setOutput(Bytes{0x33});
    comm->setOutBufferCount(0);
    QCOMPARE(comm->OutBufferCount(), std::int16_t(0));
    QTRY_VERIFY(server.has(C::PurgeData, {telnet::purge::Transmit}));
    server.send({0x44, 0x55});
    QTRY_COMPARE(comm->InBufferCount(), std::int16_t(2));
    comm->setInBufferCount(0);
    QCOMPARE(comm->InBufferCount(), std::int16_t(0));
    QTRY_VERIFY(server.has(C::PurgeData, {telnet::purge::Receive}));
    server.notify(C::FlowControlResume, 0);
    QVERIFY(through());
    comm->setOutput(Bytes{0x66}); // goes at once: it would follow 0x33 had that stayed
    comm->flushOutput();
    QTRY_COMPARE(server.data.size(), std::size_t(3));
    QCOMPARE(server.data, (Bytes{0x11, 0x22, 0x66})); // 0x33 was purged
}

void TestRemoteComm::theServerGoingAwayIsAHangUp()
{
    FakePortServer server;
    const auto comm = makeComm(server.url());
    std::vector<std::string> hangUps;
    int writeErrors = 0;
    int lineReports = 0;
    Bytes received;
    comm->OnComm = [&] {
        if (comm->CommEvent() == hexframe::comEvReceive) {
            const Bytes in = comm->Input();
            received.insert(received.end(), in.begin(), in.end());
        }
    };
    comm->OnWriteError = [&](const std::system_error &) { ++writeErrors; };
    comm->OnHangUp = [&](const std::system_error &e) {
        QVERIFY(!received.empty()); // told after the bytes that came before it
        hangUps.emplace_back(e.what());
    };
    comm->OnModemLines = [&] { ++lineReports; };
    QVERIFY(openAndWait(*comm));
    QTRY_COMPARE(lineReports, 1);
    // Its last bytes still arrive, then it is gone.
    server.send({0x01, 0x02});
    server.client->disconnectFromHost();
    QTRY_COMPARE(hangUps.size(), std::size_t(1));
    QVERIFY2(QString::fromStdString(hangUps[0]).contains("the server closed the connection"),
             hangUps[0].c_str());
    QCOMPARE(writeErrors, 0); // nothing was being written
    QVERIFY(comm->hungUp());
    QCOMPARE(lineReports, 2);  // the lines are unknown now
    QVERIFY(comm->PortOpen()); // until the owner closes it
    QCOMPARE(received, (Bytes{0x01, 0x02}));
    QVERIFY_THROWS_EXCEPTION(std::system_error, comm->setOutput(Bytes{0x01}));
    comm->setPortOpen(false);
    QVERIFY(!comm->PortOpen());
    QVERIFY(Settled(*comm));
    QCOMPARE(hangUps.size(), std::size_t(1));
    QCOMPARE(writeErrors, 0);
}

namespace {

Bytes Pattern(std::size_t n, std::size_t seed = 0)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = std::uint8_t((i + seed) * 7 + (i + seed) / 251);
    return bytes;
}

// What the client must send for `data` over Telnet: every 0xFF doubled.
Bytes Escaped(const Bytes &data)
{
    Bytes out;
    telnet::EncodeData(data, out);
    return out;
}

// An owner as the link is: it heeds nothing before the open is told, reads every byte it is
// told of, and closes the port at the failed write that tells of a hang-up.
struct Reader
{
    RemoteComm &comm;
    bool opened = false;
    Bytes received;
    std::size_t receivedAtHangUp = 0;
    int hangUps = 0;
    std::vector<int> events;

    explicit Reader(RemoteComm &c) : comm(c)
    {
        comm.OnComm = [this] {
            if (!opened)
                return;
            events.push_back(comm.CommEvent());
            if (comm.CommEvent() == hexframe::comEvReceive)
                take();
        };
        comm.OnHangUp = [this](const std::system_error &) {
            ++hangUps;
            receivedAtHangUp = received.size();
            comm.setPortOpen(false);
        };
    }
    void take()
    {
        const Bytes in = comm.Input();
        received.insert(received.end(), in.begin(), in.end());
    }
};

} // namespace

void TestRemoteComm::bytesOnAccept_data()
{
    QTest::addColumn<bool>("telnetMode");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("beforeTheClientRuns"); // sent, and closed, before the client's loop
    QTest::addColumn<int>("kept");                 // of them, what the reader gets
    for (const int size : {1, 26, 30000, 32767, 40000, 70000, 200000}) {
        for (const bool closes : {false, true}) {
            for (const bool early : {false, true}) {
                QTest::addRow("socket, %d bytes%s%s", size, closes ? ", then closed" : "",
                              early ? ", before the client runs" : "")
                    << false << size << closes << early << size;
            }
        }
        // Over RFC 2217 the bytes come before the negotiation's answers, which must be read:
        // what is more than the input buffer and the held bytes hold is lost (an overrun).
        const int most = int(RemoteComm::InBufferSize + RemoteComm::HeldSize);
        QTest::addRow("rfc2217, %d bytes", size)
            << true << size << false << false << std::min(size, most);
    }
}

void TestRemoteComm::bytesOnAccept()
{
    QFETCH(bool, telnetMode);
    QFETCH(int, size);
    QFETCH(bool, closes);
    QFETCH(bool, beforeTheClientRuns);
    QFETCH(int, kept);
    FakePortServer server;
    server.telnetMode = telnetMode;
    const Bytes sent = Pattern(std::size_t(size));
    const Bytes got(sent.begin(), sent.begin() + kept);
    server.onAccept = telnetMode ? Escaped(sent) : sent;
    server.closeOnAccept = closes;
    const auto comm = makeComm(server.url());
    Reader reader(*comm);
    comm->OnOpened = [&reader, onOpened = comm->OnOpened](const std::exception *failure) {
        onOpened(failure);
        reader.opened = failure == nullptr;
    };
    comm->setPortOpen(true);
    if (beforeTheClientRuns) {
        // The server takes the connection, writes it all and closes before the client's event
        // loop has seen any of it: the connect, the bytes and the end come to it at once.
        QVERIFY(server.waitForClient(5000));
        while (server.client->bytesToWrite() > 0)
            QVERIFY(server.client->waitForBytesWritten(5000));
        if (closes && server.client->state() != QAbstractSocket::UnconnectedState)
            QVERIFY(server.client->waitForDisconnected(5000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_opened + int(m_openFailures.size()) > 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(reader.received.size() >= got.size() || reader.hangUps > 0, 10000);
    QVERIFY(Settled(*comm));
    QVERIFY2(m_openFailures.empty(), m_openFailures.empty() ? "" : m_openFailures[0].c_str());
    QCOMPARE(m_opened, 1);
    QCOMPARE(reader.received.size(), got.size());
    QVERIFY(reader.received == got);
    const bool overrun = std::find(reader.events.begin(), reader.events.end(),
                                   int(hexframe::comEventRxOver)) != reader.events.end();
    QCOMPARE(overrun, kept < size);
    if (closes) {
        // The bytes, then the hang-up.
        QTRY_COMPARE(reader.hangUps, 1);
        QCOMPARE(reader.receivedAtHangUp, sent.size());
    } else {
        QCOMPARE(reader.hangUps, 0);
        QVERIFY(comm->PortOpen());
    }
}

void TestRemoteComm::aFullBufferReadsOnOnceRead_data()
{
    QTest::addColumn<bool>("telnetMode");
    QTest::addColumn<bool>("purge"); // the full buffer emptied with InBufferCount = 0
    QTest::newRow("socket, read") << false << false;
    QTest::newRow("socket, purged") << false << true;
    QTest::newRow("rfc2217, read") << true << false;
    QTest::newRow("rfc2217, purged") << true << true;
}

void TestRemoteComm::aFullBufferReadsOnOnceRead()
{
    QFETCH(bool, telnetMode);
    QFETCH(bool, purge);
    FakePortServer server;
    server.telnetMode = telnetMode;
    const auto comm = makeComm(server.url());
    int events = 0;
    comm->OnComm = [&] { events += comm->CommEvent() == hexframe::comEvReceive; };
    QVERIFY(openAndWait(*comm));
    // More than the input buffer and the socket's own buffer hold: the rest waits in TCP.
    const Bytes flood = Pattern(300000);
    server.send(telnetMode ? Escaped(flood) : flood);
    QTRY_COMPARE(comm->InBufferCount(), std::int16_t(RemoteComm::InBufferSize));
    QVERIFY(events >= 1);
    QVERIFY(Settled(*comm));
    QCOMPARE(comm->InBufferCount(), std::int16_t(RemoteComm::InBufferSize)); // never more
    Bytes received;
    if (purge) {
        // Emptied, what waits in the socket with it: what the server sends next comes.
        comm->setInBufferCount(0);
        QCOMPARE(comm->InBufferCount(), std::int16_t(0));
        const Bytes marker = Pattern(26, 99);
        // The purge takes what waits; what was still in TCP comes after it, then the marker.
        server.send(telnetMode ? Escaped(marker) : marker);
        WaitUntil(
            [&] {
                const Bytes in = comm->Input();
                received.insert(received.end(), in.begin(), in.end());
                return received.size() >= marker.size() &&
                       std::equal(marker.begin(), marker.end(), received.end() - 26);
            },
            10000);
        QVERIFY(received.size() >= marker.size());
        QVERIFY(std::equal(marker.begin(), marker.end(), received.end() - 26));
        return;
    }
    // The server has said all it had and closed. Read whenever told: everything comes, in
    // order, and only then the server's end.
    server.client->disconnectFromHost();
    QVERIFY(Settled(*comm));
    QCOMPARE(comm->InBufferCount(), std::int16_t(RemoteComm::InBufferSize));
    int hangUps = 0;
    std::size_t receivedAtHangUp = 0;
    comm->OnComm = [&] {
        if (comm->CommEvent() == hexframe::comEvReceive) {
            const Bytes in = comm->Input();
            received.insert(received.end(), in.begin(), in.end());
        }
    };
    comm->OnHangUp = [&](const std::system_error &) {
        ++hangUps;
        receivedAtHangUp = received.size();
    };
    const Bytes first = comm->Input();
    received.insert(received.end(), first.begin(), first.end());
    QTRY_VERIFY_WITH_TIMEOUT(hangUps > 0, 10000);
    QCOMPARE(received.size(), flood.size());
    QVERIFY(received == flood);
    QCOMPARE(receivedAtHangUp, flood.size());
    QVERIFY(Settled(*comm));
    QCOMPARE(hangUps, 1);
}

void TestRemoteComm::aResetIsNoticedWithTheBufferFull()
{
    // Nobody reads: the input buffer is full, and the server resets the connection. It is
    // told (a hang-up) once what came before it has been read, and nothing hangs.
    FakePortServer server;
    server.telnetMode = false;
    const auto comm = makeComm(server.url());
    int hangUps = 0;
    comm->OnHangUp = [&](const std::system_error &) { ++hangUps; };
    QVERIFY(openAndWait(*comm));
    server.send(Pattern(40000));
    QTRY_COMPARE(comm->InBufferCount(), std::int16_t(RemoteComm::InBufferSize));
    server.client->abort();
    // Read as the buffer is told of: the rest comes, then the hang-up.
    std::size_t received = 0;
    WaitUntil(
        [&] {
            if (hangUps == 0)
                received += comm->Input().size();
            return hangUps > 0;
        },
        10000);
    QCOMPARE(hangUps, 1);
    QVERIFY(comm->hungUp());
    QVERIFY(received >= std::size_t(RemoteComm::InBufferSize));
}

void TestRemoteComm::aFrameAtTheLastConfirmation_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("purgeFirst");  // as the window's Send: the queue emptied first
    QTest::addColumn<bool>("deviceFirst"); // the device's bytes ahead of the last answer
    for (const bool purge : {false, true}) {
        for (const bool first : {false, true}) {
            const char *how = purge ? ", purge first" : "";
            const char *device = first ? ", device's bytes first" : "";
            QTest::addRow("in the server's turn%s%s", how, device) << "server" << purge << first;
            QTest::addRow("as soon as the port reads open%s%s", how, device)
                << "open" << purge << first;
            QTest::addRow("when the open is told%s%s", how, device) << "told" << purge << first;
            QTest::addRow("at the first modem lines%s%s", how, device) << "lines" << purge << first;
        }
    }
}

void TestRemoteComm::aFrameAtTheLastConfirmation()
{
    QFETCH(QString, when);
    QFETCH(bool, purgeFirst);
    QFETCH(bool, deviceFirst);
    FakePortServer server;
    // What a port server sends as the settings are done: its first notices and the device's
    // first bytes, in the same write as the last answer (the device's bytes before it or
    // after it, as the two happened to come).
    const Bytes device = Pattern(26, 5);
    server.withLastAnswer = FakePortServer::Notice(telnet::ComCommand::NotifyModemState, 0x30);
    const Bytes escaped = Escaped(device);
    Bytes &bytes = deviceFirst ? server.beforeLastAnswer : server.withLastAnswer;
    bytes.insert(bytes.end(), escaped.begin(), escaped.end());
    const auto comm = makeComm(server.url());
    Bytes frame = Pattern(26, 1);
    frame[3] = 0xFF; // doubled on the way
    bool written = false;
    std::vector<std::string> errors;
    const auto write = [&] {
        if (written)
            return;
        written = true;
        try {
            if (purgeFirst)
                comm->setOutBufferCount(0);
            for (const std::uint8_t b : frame) {
                comm->setOutput(std::span<const std::uint8_t>(&b, 1));
                if (comm->OutBufferCount() >= 26)
                    break;
            }
            comm->flushOutput();
        } catch (const std::exception &e) {
            errors.emplace_back(e.what());
        }
    };
    Bytes received;
    comm->OnComm = [&] {
        if (comm->CommEvent() == hexframe::comEvReceive) {
            const Bytes in = comm->Input();
            received.insert(received.end(), in.begin(), in.end());
        }
    };
    QTimer poll;
    if (when == QLatin1String("server")) {
        // The server's answer written, and in the same turn of the event loop the client
        // writes: the first moment it may.
        server.lastAnswered = [&] {
            QTRY_VERIFY(comm->PortOpen());
            write();
        };
    } else if (when == QLatin1String("open")) {
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (comm->PortOpen())
                write();
        });
        poll.start(0);
    } else if (when == QLatin1String("told")) {
        comm->OnOpened = [&write, onOpened = comm->OnOpened](const std::exception *failure) {
            onOpened(failure);
            if (!failure)
                write();
        };
    } else {
        comm->OnModemLines = [&] {
            if (comm->PortOpen())
                write();
        };
    }
    QVERIFY(openAndWait(*comm));
    QTRY_VERIFY(written);
    QVERIFY2(errors.empty(), errors.empty() ? "" : errors[0].c_str());
    QTRY_COMPARE(server.data, frame);
    QTRY_COMPARE(received, device);
    const std::optional<hexframe::ModemLines> lines = comm->modemLines();
    QVERIFY(lines && lines->cts && lines->dsr && !lines->dcd);
}

void TestRemoteComm::noticesAreCoalesced_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("count");
    using C = telnet::ComCommand;
    QTest::newRow("line state: framing") << int(C::NotifyLineState) << 200000;
    QTest::newRow("modem state") << int(C::NotifyModemState) << 200000;
}

void TestRemoteComm::noticesAreCoalesced()
{
    QFETCH(int, command);
    QFETCH(int, count);
    using C = telnet::ComCommand;
    const bool lineState = C(command) == C::NotifyLineState;
    FakePortServer server;
    const auto comm = makeComm(server.url());
    std::vector<int> events;
    int framing = 0;
    int lineReports = 0;
    bool lastSeen = false;
    bool answeredDuringTheFlood = false;
    bool asked = false;
    const auto askTheLoop = [&] {
        // A queued call while the flood runs is answered before it is over.
        if (std::exchange(asked, true))
            return;
        QMetaObject::invokeMethod(
            this, [&] { answeredDuringTheFlood = !lastSeen; }, Qt::QueuedConnection);
    };
    comm->OnComm = [&] {
        const int code = comm->CommEvent();
        events.push_back(code);
        if (code == hexframe::comEventFrame) {
            ++framing;
            askTheLoop();
            // As the link resets a remote port at a framing error: both ways purged.
            comm->setInBufferCount(0);
            comm->setOutBufferCount(0);
        }
        if (code == hexframe::comEventRxParity)
            lastSeen = true;
    };
    comm->OnModemLines = [&] {
        ++lineReports;
        const std::optional<hexframe::ModemLines> lines = comm->modemLines();
        if (lines && lines->dcd)
            lastSeen = true;
        else if (lines)
            askTheLoop();
    };
    QVERIFY(openAndWait(*comm));
    QTRY_COMPARE(lineReports, 1); // the open's
    const std::size_t purgesBefore = server.commands.size();
    // The flood, then a notice of another kind that ends it.
    Bytes flood;
    for (int i = 0; i < count; ++i) {
        const Bytes n = FakePortServer::Notice(
            C(command), lineState ? telnet::linestate::Framing
                                  : std::uint8_t(i % 2 ? telnet::modemstate::Cts : 0));
        flood.insert(flood.end(), n.begin(), n.end());
    }
    const Bytes last = lineState
                           ? FakePortServer::Notice(C::NotifyLineState, telnet::linestate::Parity)
                           : FakePortServer::Notice(C::NotifyModemState, telnet::modemstate::Dcd);
    flood.insert(flood.end(), last.begin(), last.end());
    const std::uint64_t before = comm->noticesTaken();
    QElapsedTimer took;
    took.start();
    server.send(flood);
    QTRY_VERIFY_WITH_TIMEOUT(lastSeen, 30000);
    const auto ms = double(took.elapsed());
    // Every notice parsed, in order.
    QTRY_COMPARE(comm->noticesTaken() - before, std::uint64_t(count + 1));
    QVERIFY(answeredDuringTheFlood);
    // At most one event of a kind (one report of the lines) per short interval, not one a
    // notice; a purge only for each event told.
    const int bound = int(ms / 5) + 4;
    if (lineState) {
        QVERIFY2(framing >= 1 && framing <= bound,
                 qPrintable(QStringLiteral("%1 framing events in %2 ms").arg(framing).arg(ms)));
        QCOMPARE(std::count(events.begin(), events.end(), int(hexframe::comEventRxParity)), 1);
        // Every purge asked for has gone once a byte written after them has arrived.
        QVERIFY(Settled(*comm));
        comm->setOutput(Bytes{0x42});
        comm->flushOutput();
        QTRY_VERIFY(!server.data.empty() && server.data.back() == 0x42);
        const std::size_t purges = server.commands.size() - purgesBefore;
        QVERIFY2(purges <= std::size_t(2 * framing + 2), qPrintable(QString::number(purges)));
    } else {
        QVERIFY2(lineReports >= 2 && lineReports <= bound,
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(lineReports).arg(ms)));
        const std::optional<hexframe::ModemLines> lines = comm->modemLines();
        QVERIFY(lines && lines->dcd && !lines->cts && !lines->dsr && !lines->ri);
        QVERIFY(events.empty());
    }
    QVERIFY(comm->PortOpen() && !comm->hungUp());
}

QTEST_GUILESS_MAIN(TestRemoteComm)
#include "tst_remotecomm.moc"
