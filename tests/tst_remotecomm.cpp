// The control for a port on another machine against a port server of the test's own on
// 127.0.0.1: how an open is confirmed or fails, the line's bytes both ways, the server's
// notices, its flow control and purges, and the server going away.

#include "serial/RemoteAddress.h"
#include "serial/RemoteComm.h"
#include "serial/Telnet.h"
#include "support/FakePortServer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>

using hexframe::RemoteAddress;
using hexframe::RemoteComm;
namespace telnet = hexframe::telnet;
using Bytes = std::vector<std::uint8_t>;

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
    QElapsedTimer t;
    t.start();
    while (m_opened + int(m_openFailures.size()) == 0 && t.elapsed() < timeoutMs)
        QTest::qWait(5);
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
    // Open once only, however many answers come.
    QTest::qWait(20);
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
    QVERIFY(!comm->PortOpen() && !comm->connecting());
    // Told once, and the control opens again afterwards.
    QTest::qWait(400);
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
    QTest::qWait(400);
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
    QVERIFY(comm->InputTime(0) <= now);
    // Nothing more is told of for bytes already read.
    QTest::qWait(30);
    QCOMPARE(events, 1);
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
        QTest::qWait(30);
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
    server.notify(C::FlowControlSuspend, 0);
    QTest::qWait(30);
    comm->setOutput(Bytes{0x11, 0x22});
    comm->flushOutput();
    QTest::qWait(50);
    QVERIFY(server.data.empty());
    QCOMPARE(comm->OutBufferCount(), std::int16_t(2));
    server.notify(C::FlowControlResume, 0);
    QTRY_COMPARE(server.data, (Bytes{0x11, 0x22}));

    // A purge empties what waits here and asks the server to purge too.
    server.notify(C::FlowControlSuspend, 0);
    QTest::qWait(30);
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
    QTest::qWait(50);
    QCOMPARE(server.data, (Bytes{0x11, 0x22})); // 0x33 was purged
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
    QTest::qWait(20);
    QCOMPARE(hangUps.size(), std::size_t(1));
    QCOMPARE(writeErrors, 0);
}

QTEST_GUILESS_MAIN(TestRemoteComm)
#include "tst_remotecomm.moc"
