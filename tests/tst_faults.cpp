// Faults on pseudo-terminals: the device vanishing mid-repeat and coming back, a device that
// never reads, another program wanting the port, and a flood into a large log.

#include "app/LogView.h"
#include "app/Main.h"
#include "frame/SendFrame.h"
#include "serial/RepeatTimer.h"
#include "serial/TMSComm.h"
#include "support/Controls.h"
#include "support/EventCount.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"
#include "testsupport/ScopedEnv.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <thread>

namespace {

using hexframe::FrameLength;

const QString WriteFailed = QStringLiteral("<Error> Failed to write data to port !");

int CountLines(const hexframe::LogView &log, const QString &text)
{
    int n = 0;
    for (qint64 row = 0; row < log.count(); ++row)
        n += log.lineText(row) == text;
    return n;
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void deviceVanishesWhileRepeatingAndComesBack();
    void deviceThatNeverReads();
    void anotherProgramWantsThePort();
    void floodIntoALargeLog();
    void floodWhileTheWindowIsHeldUp();

private:
    // COM1 is a stable path (a symbolic link) to the current pseudo-terminal, as
    // /dev/serial/by-id is to a USB adapter.
    void plugIn();
    void open();
    std::unique_ptr<QTemporaryDir> m_dir;
    std::string m_link;
    std::optional<ScopedEnv> m_com1;
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<TForm1> m_form;
    hexframe::PortComm *m_control = nullptr; // the window's
};

void TestFaults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_link = m_dir->filePath(QStringLiteral("serial-by-id")).toStdString();
    m_com1.emplace("HEXFRAME_COM1", m_link);
    plugIn();
    m_control = MakeWindow(m_form);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestFaults::cleanup()
{
    m_form.reset();
    m_pty.reset();
    m_com1.reset();
    m_dir.reset(); // the link with it
}

void TestFaults::plugIn()
{
    m_pty = std::make_unique<Pty>(nullptr); // COM1 names the link, not the device
    QVERIFY(m_pty->valid());
    std::filesystem::remove(m_link);
    std::filesystem::create_symlink(m_pty->path(), m_link);
}

void TestFaults::open()
{
    QTest::mouseClick(Button(*m_form, "btnOpen"), Qt::LeftButton);
    QVERIFY(PortShownOpen(*m_form));
}

void TestFaults::deviceVanishesWhileRepeatingAndComesBack()
{
    open();
    Field(*m_form, "Edit26")->setText(QStringLiteral("10"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    QVERIFY(m_pty->read(5 * FrameLength, 2000).size() >= 5 * FrameLength);

    m_pty->closeMaster(); // unplugged
    hexframe::LogView &log = ListBox1(*m_form);
    QVERIFY(WaitUntil([&] { return CountLines(log, WriteFailed) > 0; }, 2000));
    QVERIFY(!PortShownOpen(*m_form));
    QVERIFY(!m_control->PortOpen());
    QVERIFY(Timer1(*m_form).isEnabled()); // a failed write leaves the timer running
    QVERIFY(Button(*m_form, "btnSend")->isEnabled());
    const QString status = StatusPanel(*m_form, 2)->text();
    QVERIFY2(status.startsWith(QStringLiteral("Closed, a write failed: ")) &&
                 status.contains(QStringLiteral("hung up")),
             qPrintable(status));

    // The sends go on being logged, and nothing spins meanwhile: a notifier is activated for
    // each of the timer's ticks, not at every pass of the event loop (what the spell costs is
    // bench_gone's figure).
    const qint64 lines = log.count();
    const EventCount activations(QEvent::SockAct);
    QVERIFY(WaitUntil([&] { return log.count() > lines + 10; }, 5000)); // sends still logged
    const qint64 sends = log.count() - lines;
    QVERIFY2(activations.count() <= 3 * sends + 10,
             qPrintable(
                 QStringLiteral("%1 activations in %2 sends").arg(activations.count()).arg(sends)));
    QCOMPARE(CountLines(log, WriteFailed), 1); // reported once
    QVERIFY(log.lineText(log.count() - 1).startsWith(QStringLiteral("Send:")));

    // The device is back at the same path: Open COM takes it, frames flow again.
    plugIn();
    open();
    const std::vector<std::uint8_t> got = m_pty->read(3 * FrameLength, 2000);
    QVERIFY(got.size() >= 3 * FrameLength);
    QVERIFY(std::equal(got.begin(), got.begin() + 26, Frame(*m_form).begin()));
    QCOMPARE(StatusPanel(*m_form, 2)->text(), QStringLiteral("Open"));
}

void TestFaults::deviceThatNeverReads()
{
    open();
    Field(*m_form, "Edit26")->setText(QStringLiteral("1"));
    QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
    // Each frame first purges what the device left unread, so nothing piles up anywhere:
    // sends go on, nothing fails, the queue never holds more than a frame.
    int maxQueued = 0;
    QVERIFY(WaitUntil(
        [&] {
            maxQueued = std::max<int>(maxQueued, m_control->OutBufferCount());
            return ListBox1(*m_form).count() >= 300;
        },
        5000));
    QVERIFY(PortShownOpen(*m_form));
    QCOMPARE(CountLines(ListBox1(*m_form), WriteFailed), 0);
    QVERIFY2(maxQueued <= 26, qPrintable(QString::number(maxQueued)));
    QCOMPARE(m_control->lostOutput(), std::uint64_t(0));
    // The device still gets whole frames when it finally reads.
    const std::vector<std::uint8_t> got = m_pty->read(26, 500);
    QVERIFY(got.size() >= 26);
}

void TestFaults::anotherProgramWantsThePort()
{
    const auto flockTry = [&] {
        return QProcess::execute(
            QStringLiteral("flock"),
            {QStringLiteral("-n"), QString::fromStdString(m_pty->path()), QStringLiteral("true")});
    };
    open();
    QCOMPARE(flockTry(), 1); // held: another program that locks is refused
    hexframe::TMSComm second;
    QVERIFY_THROWS_EXCEPTION(std::system_error,
                             second.setPortOpen(true)); // so is a second hexframe
    QTest::mouseClick(Button(*m_form, "btnClose"), Qt::LeftButton);
    QCOMPARE(flockTry(), 0);

    // Another program holds it first: Open COM fails quietly and says why in the status bar.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-n"), QString::fromStdString(m_pty->path()), QStringLiteral("-c"),
                  QStringLiteral("echo locked; sleep 1")});
    QVERIFY(WaitUntil([&] { return holder.canReadLine(); }, 5000)); // it has the lock
    QCOMPARE(flockTry(), 1);
    QTest::mouseClick(Button(*m_form, "btnOpen"), Qt::LeftButton);
    QVERIFY(!PortShownOpen(*m_form));
    QVERIFY2(StatusPanel(*m_form, 2)->text().contains(QStringLiteral("in use by another program")),
             qPrintable(StatusPanel(*m_form, 2)->text()));
    QVERIFY(holder.waitForFinished(5000)); // the other program lets go
    QTest::mouseClick(Button(*m_form, "btnOpen"), Qt::LeftButton);
    QVERIFY(PortShownOpen(*m_form));
}

void TestFaults::floodIntoALargeLog()
{
    open();
    hexframe::LogView &log = ListBox1(*m_form);
    const std::uint8_t frame[26] = {0xAA};
    for (int i = 0; i < 1'000'000; ++i)
        log.appendSend(0, frame, 26);
    log.setItemIndex(log.count() - 1);
    const qint64 before = log.count();

    std::vector<std::uint8_t> data(1 << 20);
    std::mt19937 random(3);
    for (auto &b : data)
        b = std::uint8_t(random());
    std::thread device([&] { m_pty->write(data); });
    std::size_t received = 0;
    qint64 counted = before;
    QVERIFY(WaitUntil(
        [&] {
            for (; counted < log.count(); ++counted)
                received += log.lines().payload(std::size_t(counted)).size();
            return received >= data.size();
        },
        60000));
    device.join();
    std::vector<std::uint8_t> got;
    for (qint64 row = before; row < log.count(); ++row) {
        const auto bytes = log.lines().payload(std::size_t(row));
        got.insert(got.end(), bytes.begin(), bytes.end());
    }
    QVERIFY(got == data);
    QCOMPARE(log.itemIndex(), before - 1); // received lines never moved the selection
}

void TestFaults::floodWhileTheWindowIsHeldUp()
{
    // A loaded machine holds the window's thread up now and then; the device's bytes wait in
    // the driver meanwhile, which holds the device back, and none is lost.
    open();
    hexframe::LogView &log = ListBox1(*m_form);
    const qint64 before = log.count();
    std::vector<std::uint8_t> data(16 << 20);
    std::mt19937 random(5);
    for (auto &b : data)
        b = std::uint8_t(random());
    std::atomic<bool> flooding = true;
    // Held up for 150 ms after every 50 ms of running (a repeating timer would fire again at
    // once after each hold-up, and the window would never run).
    QTimer stall;
    stall.setSingleShot(true);
    int stallsDuringFlood = 0;
    QObject::connect(&stall, &QTimer::timeout, [&] {
        stallsDuringFlood += flooding ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stall.start();
    });
    stall.start(50);
    bool written = false;
    std::thread device([&] {
        written = m_pty->writeAll(data.data(), data.size(), 10000);
        flooding = false;
    });
    std::size_t received = 0;
    qint64 counted = before;
    auto count = [&] {
        for (; counted < log.count(); ++counted)
            received += log.lines().payload(std::size_t(counted)).size();
        return received;
    };
    WaitUntil([&] { return !flooding && count() >= data.size(); }, 120000);
    device.join();
    stall.stop();
    WaitUntil([&] { return count() >= data.size(); }, 2000); // what the last hold-up kept back
    QVERIFY(written);
    QVERIFY2(stallsDuringFlood >= 2, qPrintable(QString::number(stallsDuringFlood)));
    std::vector<std::uint8_t> got;
    for (qint64 row = before; row < log.count(); ++row) {
        QVERIFY2(log.lineText(row).startsWith(QStringLiteral("Rece Buffer :")),
                 qPrintable(log.lineText(row))); // no overflow notice, nothing else
        const auto bytes = log.lines().payload(std::size_t(row));
        got.insert(got.end(), bytes.begin(), bytes.end());
    }
    QCOMPARE(got.size(), data.size());
    QVERIFY(got == data);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
