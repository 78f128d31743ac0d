// A port on another machine in the window: Open COM connects without holding the window up,
// Close ends a connect, a refusal is said in the status bar, a server that goes away is a
// failed write and is reconnected after growing pauses, and the Devices dialog refuses an
// address that does not read.

#include "app/DevicesDialog.h"
#include "app/Main.h"
#include "support/Controls.h"
#include "support/FakePortServer.h"
#include "support/WaitUntil.h"
#include "testsupport/ScopedEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

int CountLines(const TForm1 &form, const QString &text)
{
    const hexframe::TrafficLog &lines = ListBox1(form).lines();
    int n = 0;
    for (std::size_t row = 0; row < lines.size(); ++row)
        n += lines.kind(row) == hexframe::LineKind::Text && lines.text(row) == text;
    return n;
}

} // namespace

class TestRemoteWindow : public QObject
{
    Q_OBJECT
private slots:
    void openComConnectsInTheBackground();
    void closeEndsAConnect();
    void aRefusalIsInTheStatusBar();
    void aServerGoneIsReconnected();
    void aFramingErrorPurgesInPlace();
    void whatHappensWhileConnecting();
    void theDevicesDialogRefusesABadAddress();
};

void TestRemoteWindow::openComConnectsInTheBackground()
{
    FakePortServer server;
    const ScopedEnv com1("HEXFRAME_COM1", server.url().toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    // Open COM has returned before the server has answered.
    QVERIFY(!PortShownOpen(form));
    QCOMPARE(StatusPanel(form, 2)->text(),
             QStringLiteral("Connecting to 127.0.0.1:%1").arg(server.port()));
    QVERIFY(!Button(form, "btnSend")->isEnabled());
    QVERIFY(!Button(form, "Button1")->isEnabled());
    QTRY_VERIFY(PortShownOpen(form));
    QCOMPARE(StatusPanel(form, 2)->text(), QStringLiteral("Open"));
    QVERIFY(Button(form, "btnSend")->isEnabled());
    QVERIFY(Button(form, "Button1")->isEnabled());

    // A frame each way, by the described paths.
    QTest::mouseClick(Button(form, "btnSend"), Qt::LeftButton);
    QTRY_COMPARE(server.data.size(), std::size_t(26));
    QCOMPARE(server.data.front(), std::uint8_t(0xAA));
    server.send({0x01, 0xFF, 0xFF, 0x02});
    QTRY_VERIFY(ListBox1(form).lines().size() >= 2);
    const hexframe::TrafficLog &lines = ListBox1(form).lines();
    QCOMPARE(lines.kind(lines.size() - 1), hexframe::LineKind::Received);
    QCOMPARE(ListBox1(form).lineText(int(lines.size() - 1)),
             QStringLiteral("Rece Buffer :  01 FF 02"));
}

void TestRemoteWindow::closeEndsAConnect()
{
    FakePortServer server;
    server.comPort = FakePortServer::ComPort::Silent;
    const ScopedEnv com1("HEXFRAME_COM1", server.url(QStringLiteral("?timeout=0.3")).toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_VERIFY(server.client);
    QTest::mouseClick(Button(form, "btnClose"), Qt::LeftButton);
    QCOMPARE(StatusPanel(form, 2)->text(), QStringLiteral("Closed"));
    QTRY_COMPARE(server.client->state(), QAbstractSocket::UnconnectedState);
    // The connect's time runs out unseen: nothing changes. (Its timer is the control's own,
    // out of the window's sight: a spell past it.)
    QTest::qWait(500);
    QCOMPARE(StatusPanel(form, 2)->text(), QStringLiteral("Closed"));
    QVERIFY(!PortShownOpen(form));
    QVERIFY(!Button(form, "btnSend")->isEnabled());

    // Open COM again, while the first is connecting, starts afresh.
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_COMPARE(server.connections, 2);
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_COMPARE(server.connections, 3);
    QTRY_VERIFY(StatusPanel(form, 2)->text().startsWith(QStringLiteral("Open failed: ")));
    QVERIFY2(StatusPanel(form, 2)->text().contains(QStringLiteral("within 0.3 s")),
             qPrintable(StatusPanel(form, 2)->text()));

    // The window closed while connecting ends the connect too.
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_COMPARE(server.connections, 4);
    QVERIFY(form.close());
    QTRY_COMPARE(server.client->state(), QAbstractSocket::UnconnectedState);
}

void TestRemoteWindow::aRefusalIsInTheStatusBar()
{
    quint16 port = 0;
    {
        FakePortServer gone;
        port = gone.port();
    }
    const ScopedEnv com1("HEXFRAME_COM1", "rfc2217://127.0.0.1:" + std::to_string(port));
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_VERIFY(StatusPanel(form, 2)->text().startsWith(QStringLiteral("Open failed: ")));
    QVERIFY2(StatusPanel(form, 2)->text().endsWith(QStringLiteral("Connection refused")),
             qPrintable(StatusPanel(form, 2)->text()));
    QVERIFY(!PortShownOpen(form));
    QVERIFY(!Button(form, "btnSend")->isEnabled());
    QCOMPARE(ListBox1(form).lines().size(), std::size_t(0));
}

void TestRemoteWindow::aServerGoneIsReconnected()
{
    FakePortServer server;
    const quint16 port = server.port();
    const ScopedEnv com1("HEXFRAME_COM1", server.url().toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    ChooseReconnect(form, true);
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_VERIFY(PortShownOpen(form));
    std::vector<hexframe::Micros> attempts; // when each try started
    connect(&form.session(), &hexframe::TrafficSession::portChanged, this,
            [&attempts](const hexframe::PortState &state) {
                if (state.change == hexframe::PortState::Change::Connecting)
                    attempts.push_back(hexframe::Now());
            });

    // The server goes while the line is idle: awaited at once, then tried at growing pauses,
    // not a spin; nothing was being written, so no write failed.
    server.stopListening();
    server.client->disconnectFromHost();
    QTRY_VERIFY(AwaitingShown(form));
    QCOMPARE(CountLines(form, QStringLiteral("<Error> Failed to write data to port !")), 0);
    QVERIFY(WaitUntil([&] { return attempts.size() >= 3; }, 10000));
    // Each pause at least as long as the one before (a timer never fires early): 0.25 s, then
    // doubling. How long a try takes on a loaded machine is no matter.
    const hexframe::Micros first = attempts[1] - attempts[0], second = attempts[2] - attempts[1];
    QVERIFY2(first >= 240'000 && second >= hexframe::Micros(2) * 240'000,
             qPrintable(QStringLiteral("pauses of %1 and %2 us").arg(first).arg(second)));
    QVERIFY(StatusPanel(form, 2)->text().startsWith(QStringLiteral("Waiting for rfc2217://")));

    // Back where it was: reconnected, and frames go again.
    QVERIFY(server.listenAgain(port));
    QVERIFY(WaitUntil([&] { return PortShownOpen(form); }, 15000));
    QCOMPARE(CountLines(form, QStringLiteral("<Message> reconnected")), 1);
    QVERIFY(!AwaitingShown(form));
    server.data.clear();
    QTest::mouseClick(Button(form, "btnSend"), Qt::LeftButton);
    QTRY_COMPARE(server.data.size(), std::size_t(26));
}

void TestRemoteWindow::aFramingErrorPurgesInPlace()
{
    // The line's reset after a framing error empties both ways on the far side; closing and
    // opening would drop the connection.
    FakePortServer server;
    const ScopedEnv com1("HEXFRAME_COM1", server.url().toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_VERIFY(PortShownOpen(form));
    namespace telnet = hexframe::telnet;
    server.notify(telnet::ComCommand::NotifyLineState, telnet::linestate::Framing);
    QTRY_COMPARE(CountLines(form, QStringLiteral("<Message> 帧错误")), 1);
    QTRY_VERIFY(server.has(telnet::ComCommand::PurgeData, {telnet::purge::Receive}));
    QTRY_VERIFY(server.has(telnet::ComCommand::PurgeData, {telnet::purge::Transmit}));
    QVERIFY(PortShownOpen(form));
    QCOMPARE(server.connections, 1);
    QCOMPARE(server.client->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(StatusPanel(form, 2)->text(), QStringLiteral("Open"));
}

void TestRemoteWindow::whatHappensWhileConnecting()
{
    FakePortServer server;
    const ScopedEnv com1("HEXFRAME_COM1", server.url(QStringLiteral("?timeout=2")).toStdString());
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    namespace telnet = hexframe::telnet;

    // DTR unchecked while the server has not answered yet: the lines are those of Open COM.
    server.holdAnswers = true;
    QTest::mouseClick(Button(form, "btnOpen"), Qt::LeftButton);
    QTRY_VERIFY(server.has(telnet::ComCommand::SetBaudRate, {0x00, 0x00, 0x25, 0x80}));
    form.findChild<QCheckBox *>(QStringLiteral("cbDTR"))->click();
    // A tick of the repeat meanwhile sends nothing: the port is not open yet.
    emit Timer1(form).timeout();
    server.release();
    QTRY_VERIFY(PortShownOpen(form));
    QTRY_VERIFY(server.has(telnet::ComCommand::SetControl, {telnet::control::DtrOn}));
    QVERIFY(!server.has(telnet::ComCommand::SetControl, {telnet::control::DtrOff}));
    QVERIFY(server.data.empty());

    // The server drops the connection and, back, no longer answers: Reconnect Automatically
    // turned off while a try is connecting ends that try.
    ChooseReconnect(form, true);
    server.holdAnswers = true;
    server.client->disconnectFromHost();
    QTRY_COMPARE(server.connections, 2);
    QVERIFY(AwaitingShown(form));
    ChooseReconnect(form, false);
    QVERIFY(!AwaitingShown(form));
    QCOMPARE(StatusPanel(form, 2)->text(), QStringLiteral("Closed"));
    QTRY_COMPARE(server.client->state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(2500); // past the try's own timeout, a timer out of the window's sight
    QVERIFY(!PortShownOpen(form));
    QCOMPARE(StatusPanel(form, 2)->text(), QStringLiteral("Closed"));
    QCOMPARE(server.connections, 2);
}

void TestRemoteWindow::theDevicesDialogRefusesABadAddress()
{
    QTemporaryDir root;
    const hexframe::DeviceMap devices(hexframe::DeviceMap::Environment::Ignored);
    hexframe::DevicesDialog dialog(root.path().toStdString(), devices);
    auto *com2 = dialog.findChild<QComboBox *>(QStringLiteral("deviceCOM2"));
    QVERIFY(com2);
    auto *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    auto *error = dialog.findChild<QLabel *>(QStringLiteral("devicesError"));
    com2->setEditText(QStringLiteral("rfc2217://lab-7"));
    dialog.show();
    ok->click();
    QVERIFY(dialog.isVisible());
    QVERIFY(error->isVisible());
    QVERIFY2(error->text().startsWith(QStringLiteral("COM2: 'rfc2217://lab-7' is not a port "
                                                     "address: no port after the host")),
             qPrintable(error->text()));
    QCOMPARE(error->accessibleName(), error->text());
    com2->setEditText(QStringLiteral("rfc2217://lab-7:7000"));
    ok->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.choices()[1], QStringLiteral("rfc2217://lab-7:7000"));
}

QTEST_MAIN(TestRemoteWindow)
#include "tst_remotewindow.moc"
