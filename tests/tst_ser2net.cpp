// The window against Debian's ser2net on 127.0.0.1, a pseudo-terminal as its serial device
// (with modem lines of a preloaded library's, looped back): the baud rate set on the far side,
// frames both ways, DTR and RTS reaching the server and its modem-state notices reaching the
// status bar, and the server stopped while the port is open (with Port > Reconnect
// Automatically: awaited, and opened again once it is back).

#include "app/Main.h"
#include "app/SequenceDialog.h"
#include "support/Controls.h"
#include "support/EventCount.h"
#include "support/WaitUntil.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/Ser2net.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Everything the device's end has received so far, waiting up to `timeoutMs` for `n` bytes.
std::vector<std::uint8_t> ReadDevice(PtyDevice &device, std::size_t n, int timeoutMs = 5000)
{
    std::vector<std::uint8_t> got;
    WaitUntil(
        [&] {
            std::uint8_t buf[256];
            const std::size_t k = device.readSome(buf, sizeof buf);
            got.insert(got.end(), buf, buf + k);
            return got.size() >= n;
        },
        timeoutMs);
    return got;
}

QString ModemLine(const TForm1 &form, const char *name)
{
    return form.findChild<QLabel *>(QStringLiteral("Modem") + QLatin1String(name))
        ->accessibleName();
}

} // namespace

class TestSer2net : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void theBaudRateIsSetOnTheFarSide();
    void framesBothWays();
    void modemLinesBothWays();
    void theServerStoppedWhileOpen();
    void aServerThatComesBackIsOpenedAgain();

private:
    // Open COM at `baud`; true once the port is open.
    bool open(const QString &baud);

    std::unique_ptr<Ser2net> m_server;
    std::unique_ptr<ScopedEnv> m_com1;
    std::unique_ptr<TForm1> m_form;
};

void TestSer2net::init()
{
    if (!Ser2net::installed())
        QSKIP("ser2net is not installed (scripts/deps.sh installs it)");
    m_server = std::make_unique<Ser2net>(Ser2net::Mode::Rfc2217);
    QVERIFY2(m_server->valid(), qPrintable(m_server->error()));
    m_com1 = std::make_unique<ScopedEnv>("HEXFRAME_COM1", m_server->url().toStdString());
    m_form = std::make_unique<TForm1>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestSer2net::cleanup()
{
    m_form.reset();
    m_com1.reset();
    m_server.reset();
}

bool TestSer2net::open(const QString &baud)
{
    m_form->findChild<QComboBox *>(QStringLiteral("cbBaud"))->setEditText(baud);
    QTest::mouseClick(Button(*m_form, "btnOpen"), Qt::LeftButton);
    return WaitUntil([&] { return PortShownOpen(*m_form); }, 10000);
}

void TestSer2net::theBaudRateIsSetOnTheFarSide()
{
    QVERIFY(open(QStringLiteral("19200")));
    QCOMPARE(m_server->speed(), std::int64_t(19200));
    QCOMPARE(StatusPanel(*m_form, 2)->text(), QStringLiteral("Open"));
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    QVERIFY(open(QStringLiteral("115200")));
    QCOMPARE(m_server->speed(), std::int64_t(115200));
}

void TestSer2net::framesBothWays()
{
    QVERIFY(open(QStringLiteral("9600")));
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    const std::vector<std::uint8_t> sent = ReadDevice(*m_server->device(), 26);
    QCOMPARE(sent.size(), std::size_t(26));
    QCOMPARE(sent.front(), std::uint8_t(0xAA));
    // A frame with a 0xFF in it, which Telnet doubles on the way.
    std::vector<std::uint8_t> frame(26, 0);
    frame[0] = 0xAA;
    frame[1] = 0xFF;
    unsigned sum = 0;
    for (int i = 0; i < 25; ++i)
        sum += frame[std::size_t(i)];
    frame[25] = std::uint8_t(sum);
    QVERIFY(m_server->device()->writeAll(frame.data(), frame.size(), 2000));
    QVERIFY(WaitUntil([&] { return m_form->session().frameCounts().ok == 1; }, 5000));
    const hexframe::TrafficLog &lines = ListBox1(*m_form).lines();
    QCOMPARE(lines.kind(lines.size() - 1), hexframe::LineKind::Received);
    QVERIFY(ListBox1(*m_form)
                .lineText(int(lines.size() - 1))
                .startsWith(QStringLiteral("Rece Buffer :  AA FF 00 ")));
}

void TestSer2net::modemLinesBothWays()
{
    // Open COM sets DTR and clears RTS, as the check boxes have them at start.
    QVERIFY(open(QStringLiteral("9600")));
    QVERIFY(WaitUntil([&] { return m_server->linesLog().contains("DTR=1 RTS=0"); }, 5000));
    // The loop-back makes DSR and DCD follow DTR: the server's notice comes with its next look
    // at the lines (once a second).
    QVERIFY(WaitUntil([&] { return ModemLine(*m_form, "DSR") == QLatin1String("DSR on"); }, 5000));
    QCOMPARE(ModemLine(*m_form, "DCD"), QStringLiteral("DCD on"));
    QCOMPARE(ModemLine(*m_form, "CTS"), QStringLiteral("CTS off"));

    // The boxes are read at Open COM: RTS checked and Open COM again.
    m_form->findChild<QCheckBox *>(QStringLiteral("cbRTS"))->click();
    QVERIFY(open(QStringLiteral("9600")));
    QVERIFY(WaitUntil([&] { return m_server->linesLog().contains("DTR=1 RTS=1"); }, 5000));
    QVERIFY(WaitUntil([&] { return ModemLine(*m_form, "CTS") == QLatin1String("CTS on"); }, 5000));
    // A sequence's step sets a line of the open port (Tools > Run Sequence...).
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("dtr.seq")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("dtr off\n") == 8);
    file.close();
    Find<QAction>(*m_form, QStringLiteral("actionRunSequence"))->trigger();
    auto *dialog = m_form->findChild<hexframe::SequenceDialog *>();
    QVERIFY(dialog && dialog->isVisible());
    QSignalSpy loaded(dialog, &hexframe::SequenceDialog::loaded);
    dialog->load(file.fileName());
    QVERIFY(loaded.wait(10000));
    QSignalSpy finished(dialog, &hexframe::SequenceDialog::finished);
    QTest::mouseClick(Find<QPushButton>(*dialog, QStringLiteral("runSequence")), Qt::LeftButton);
    QVERIFY(!finished.isEmpty() || finished.wait(10000));
    dialog->close();
    QVERIFY(WaitUntil([&] { return m_server->linesLog().contains("DTR=0 RTS=1"); }, 5000));
    QVERIFY(WaitUntil([&] { return ModemLine(*m_form, "DSR") == QLatin1String("DSR off"); }, 5000));
    QCOMPARE(ModemLine(*m_form, "CTS"), QStringLiteral("CTS on"));
}

void TestSer2net::theServerStoppedWhileOpen()
{
    QVERIFY(open(QStringLiteral("9600")));
    const std::size_t before = ListBox1(*m_form).lines().size();
    m_server->stop();
    // Told at once in the status bar, with the line idle; the next send fails as a write on
    // an unplugged adapter does, and closes the port.
    QVERIFY(WaitUntil(
        [&] { return StatusPanel(*m_form, 2)->text().startsWith(QStringLiteral("Gone: ")); },
        5000));
    QVERIFY2(StatusPanel(*m_form, 2)->text().contains(QStringLiteral("the server closed")),
             qPrintable(StatusPanel(*m_form, 2)->text()));
    const hexframe::TrafficLog &lines = ListBox1(*m_form).lines();
    QCOMPARE(lines.size(), before);
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QVERIFY(!PortShownOpen(*m_form));
    QCOMPARE(lines.size(), before + 2);
    QCOMPARE(lines.text(lines.size() - 2),
             QStringLiteral("<Error> Failed to write data to port !"));
    QCOMPARE(lines.kind(lines.size() - 1), hexframe::LineKind::Send);
    QVERIFY2(StatusPanel(*m_form, 2)->text().startsWith(QStringLiteral("Closed, a write failed: ")),
             qPrintable(StatusPanel(*m_form, 2)->text()));
    // And the window is idle: nothing more in the log, and nothing spinning (a descriptor
    // watched once it has gone would be ready at every pass of the event loop; what idling
    // costs is bench_gone's figure).
    const EventCount activations(QEvent::SockAct);
    for (int pass = 0; pass < 10; ++pass)
        QVERIFY(DeliverPosted());
    QVERIFY2(activations.count() < 10, qPrintable(QString::number(activations.count())));
    QCOMPARE(lines.size(), before + 2);
}

void TestSer2net::aServerThatComesBackIsOpenedAgain()
{
    // Port > Reconnect Automatically on: the server stops while the line is idle, and the
    // status bar names what is awaited at once, with no send to fail first. Once the server
    // listens again the port opens by itself and a Send reaches the device.
    auto *reconnect = m_form->findChild<QAction *>(QStringLiteral("actionReconnect"));
    QVERIFY(reconnect);
    reconnect->trigger();
    const auto off = qScopeGuard([this] { ChooseReconnect(*m_form, false); }); // a kept setting
    QVERIFY(reconnect->isChecked());
    QVERIFY(open(QStringLiteral("9600")));
    const hexframe::TrafficLog &lines = ListBox1(*m_form).lines();
    const std::size_t before = lines.size();
    QLabel *status = StatusPanel(*m_form, 2);
    m_server->stop();
    QVERIFY(WaitUntil([&] { return AwaitingShown(*m_form); }, 5000));
    QCOMPARE(status->text(), QStringLiteral("Waiting for ") + m_server->url());
    QCOMPARE(lines.size(), before); // nothing was written, so nothing failed

    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY(WaitUntil(
        [&] {
            return lines.size() > before &&
                   lines.text(lines.size() - 1) == QLatin1String("<Message> reconnected");
        },
        15000));
    QVERIFY(PortShownOpen(*m_form));
    QVERIFY(!AwaitingShown(*m_form));
    QCOMPARE(status->text(), QStringLiteral("Open"));
    std::uint8_t old[256];
    while (m_server->device()->readSome(old, sizeof old) > 0) {
    }
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    const std::vector<std::uint8_t> sent = ReadDevice(*m_server->device(), 26);
    QCOMPARE(sent.size(), std::size_t(26));
    QCOMPARE(sent.front(), std::uint8_t(0xAA));
    QCOMPARE(lines.kind(lines.size() - 1), hexframe::LineKind::Send);
}

QTEST_MAIN(TestSer2net)
#include "tst_ser2net.moc"
