// Times in the window: each line's time and the time since the line before, shown on request;
// the device's reply times in ReplyPanel; and the two View options that change how the log
// follows and fills the window.

#include "app/LogView.h"
#include "app/Main.h"
#include "app/StatusPanels.h"
#include "log/ReplyTimes.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <thread>

using hexframe::Micros;
using hexframe::ReplyTimes;

namespace {

// 2026-12-16 15:42:18.123456 UTC.
constexpr Micros Moment = 1'797'435'738'123'456;

const QString SendLine = QStringLiteral(
    "Send:AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 98 ");

QAction *Action(const TForm1 &form, const char *name)
{
    return Find<QAction>(form, QString::fromLatin1(name));
}

QString ReplyText(const TForm1 &form)
{
    return Find<QLabel>(form, "ReplyPanel")->text();
}

} // namespace

class TestTimestamps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replyTimes_data();
    void replyTimes();
    void replyTimesOfAWeek();
    void timestampsBeforeEachLine();
    void replyPanelSinceOpenOrClear();
    void replyPanelMeasuresTheDevice();
    void sendLineIsWhenTheDeviceGetsTheFrame_data();
    void sendLineIsWhenTheDeviceGetsTheFrame();
    void followNewLines();
    void logFillsWindow();
    void optionsKeptBetweenRuns();

private:
    FakeComm *m_comm = nullptr;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<Pty> m_pty;
};

void TestTimestamps::initTestCase()
{
    // Times are shown in local time: make it one every machine agrees on.
    setenv("TZ", "UTC", 1);
    tzset();
}

void TestTimestamps::init()
{
    m_comm = ShowWithFake(m_form);
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form, m_comm));
}

void TestTimestamps::cleanup()
{
    m_form.reset();
    m_pty.reset();
}

void TestTimestamps::replyTimes_data()
{
    // Events: "s<µs>" a send at that time, "r<µs>" a received line whose first byte came then.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("median");
    QTest::addColumn<qint64>("max");
    QTest::newRow("none yet") << QStringList{} << 0LL << 0LL << 0LL << 0LL;
    QTest::newRow("bytes with no send before them are no reply")
        << QStringList{"r10", "s100", "r150"} << 1LL << 50LL << 50LL << 50LL;
    QTest::newRow("only the first line after a send")
        << QStringList{"s0", "r300", "r400", "s1000", "r1200"} << 2LL << 200LL << 200LL << 300LL;
    QTest::newRow("a chunk read before the send it is logged after")
        << QStringList{"s1000", "r900", "r1500"} << 1LL << 500LL << 500LL << 500LL;
    QTest::newRow("a second send before the reply restarts the wait")
        << QStringList{"s0", "s500", "r700"} << 1LL << 200LL << 200LL << 200LL;
    QTest::newRow("median of an odd count")
        << QStringList{"s0", "r5", "s10", "r30", "s40", "r41"} << 3LL << 1LL << 5LL << 20LL;
    QTest::newRow("20 ms replies, to within a bucket")
        << QStringList{"s0", "r20000", "s30000", "r50003", "s60000", "r80001"} << 3LL << 20001LL
        << 20001LL << 20003LL;
}

void TestTimestamps::replyTimes()
{
    QFETCH(QStringList, events);
    QFETCH(qint64, count);
    QFETCH(qint64, last);
    QFETCH(qint64, median);
    QFETCH(qint64, max);
    ReplyTimes replies;
    for (const QString &e : events) {
        const Micros t = e.mid(1).toLongLong();
        if (e.startsWith('s'))
            replies.sent(t);
        else
            replies.received(t);
    }
    QCOMPARE(qint64(replies.count()), count);
    QCOMPARE(replies.last(), last);
    QCOMPARE(replies.max(), max);
    // Above 1024 µs a bucket is 1/1024 of its value wide.
    QVERIFY2(std::abs(replies.median() - median) <= std::max<qint64>(0, median / 1024),
             qPrintable(QString::number(replies.median())));
}

void TestTimestamps::replyTimesOfAWeek()
{
    // A week of replies in a fixed histogram: the median of a skewed spread, a long outlier
    // kept exactly as the max, and a reset that forgets all of it.
    ReplyTimes replies;
    Micros t = 0;
    for (int i = 0; i < 100'000; ++i) {
        const Micros reply = i % 10 == 0 ? 90'000 : 20'000 + i % 7; // 10 % slow
        replies.sent(t);
        replies.received(t + reply);
        t += 1'000'000;
    }
    replies.sent(t);
    replies.received(t + 7LL * 24 * 3600 * 1'000'000);
    QCOMPARE(replies.count(), std::uint64_t(100'001));
    QCOMPARE(replies.max(), 7LL * 24 * 3600 * 1'000'000);
    QVERIFY2(std::abs(replies.median() - 20'003) <= 20,
             qPrintable(QString::number(replies.median())));
    // 10 % of the replies (and the outlier) are slow: the 89th percentile is a fast one, the
    // 91st a slow one.
    QVERIFY2(std::abs(replies.percentile(0.89) - 20'006) <= 20,
             qPrintable(QString::number(replies.percentile(0.89))));
    QVERIFY2(std::abs(replies.percentile(0.91) - 90'000) <= 90,
             qPrintable(QString::number(replies.percentile(0.91))));
    QCOMPARE(replies.percentile(1.0), replies.max());
    QVERIFY(replies.percentile(0.0) >= 20'000 && replies.percentile(0.0) <= 20'020);
    replies.reset();
    QCOMPARE(replies.count(), std::uint64_t(0));
    QCOMPARE(replies.median(), Micros(0));
    replies.received(5);
    QCOMPARE(replies.count(), std::uint64_t(0)); // the send before the reset is forgotten
}

void TestTimestamps::timestampsBeforeEachLine()
{
    hexframe::LogView &log = ListBox1(*m_form);
    QVERIFY(!Action(*m_form, "actionTimestamps")->isChecked()); // off: the described look
    m_comm->clock = Moment;
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    m_comm->clock = Moment + 12'345;
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    m_comm->clock = Moment + 12'345 - 2'000'500; // a line timed before the one above it
    m_comm->receive({0xAA, 0x00});
    QTRY_COMPARE(log.count(), 3);
    QCOMPARE(log.lineText(1), SendLine);

    Action(*m_form, "actionTimestamps")->trigger();
    QCOMPARE(log.lineText(0), QStringLiteral("15:42:18.123456 ") + SendLine);
    QCOMPARE(log.lineText(1), QStringLiteral("15:42:18.135801 +12.345 ms ") + SendLine);
    QCOMPARE(log.lineText(2), QStringLiteral("15:42:16.135301 -2000.500 ms Rece Buffer :  AA 00"));

    // A screen reader reads the row as it is shown.
    QAccessible::setActive(true);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&log);
    QVERIFY(list && list->child(1));
    QCOMPARE(list->child(1)->text(QAccessible::Name), log.lineText(1));
    QAccessible::setActive(false);

    Action(*m_form, "actionTimestamps")->trigger();
    QCOMPARE(log.lineText(0), SendLine);
}

void TestTimestamps::replyPanelSinceOpenOrClear()
{
    QCOMPARE(ReplyText(*m_form), QString()); // empty until a reply is seen
    m_comm->clock = Moment;
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    m_comm->clock = Moment + 4'250;
    m_comm->receive({0xAA});
    QTRY_COMPARE(ReplyText(*m_form), QStringLiteral("reply 4.250 ms (median 4.250, max 4.250)"));

    // Clear starts afresh, and so does Open COM; a reply then counts from the next send.
    QTest::mouseClick(Button(*m_form, "Button3"), Qt::LeftButton);
    QCOMPARE(ReplyText(*m_form), QString());
    QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
    QVERIFY(PressOpen(*m_form, m_comm));
    m_comm->clock += 1000;
    m_comm->receive({0xAA});
    QTRY_COMPARE(ListBox1(*m_form).count(), 2);
    QVERIFY(DeliverPosted());
    QCOMPARE(ReplyText(*m_form), QString());
}

void TestTimestamps::replyPanelMeasuresTheDevice()
{
    // The real control, and a device that answers each frame 20 ms after it has it. The
    // device notes when each answer left (on the same clock): how late a loaded machine wakes
    // it is the device's own delay, which the window must see as it is.
    QVERIFY(ShowOnPty(m_form, m_pty));
    constexpr int Frames = 15;
    std::atomic<bool> stop = false;
    const int master = m_pty->master();
    std::vector<Micros> answered; // read only after the device has ended
    std::thread device([&] {
        std::vector<std::uint8_t> got;
        while (!stop && answered.size() < std::size_t(Frames)) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[64];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                return;
            got.insert(got.end(), buf, buf + n);
            while (got.size() >= 26) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (::write(master, got.data(), 26) != 26)
                    return;
                answered.push_back(hexframe::Now());
                got.erase(got.begin(), got.begin() + 26);
            }
        }
    });
    hexframe::LogView &log = ListBox1(*m_form);
    for (int i = 0; i < Frames; ++i) {
        const qint64 rows = log.count();
        QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
        if (!WaitUntil([&] { return log.count() >= rows + 2; }, 5000))
            break;
    }
    stop = true;
    device.join();
    QCOMPARE(log.count(), qint64(2 * Frames));
    QCOMPARE(answered.size(), std::size_t(Frames));
    // Nothing on screen counts the replies: the session does.
    QTRY_COMPARE(m_form->session().replyTimes().count(), std::uint64_t(Frames));
    std::vector<Micros> delays;
    for (int i = 0; i < Frames; ++i) {
        QCOMPARE(log.lines().kind(2 * std::size_t(i)), hexframe::LineKind::Send);
        delays.push_back(answered[std::size_t(i)] - log.lines().time(2 * std::size_t(i)));
    }
    std::nth_element(delays.begin(), delays.begin() + Frames / 2, delays.end());
    const double deviceMedian = double(delays[Frames / 2]) / 1000.0;
    // The median the reply panel shows.
    QTRY_COMPARE(ReplyText(*m_form),
                 hexframe::StatusPanels::ReplyTimesText(m_form->session().replyTimes()));
    const QString text = ReplyText(*m_form);
    const qsizetype at = text.indexOf(QLatin1String("(median "));
    QVERIFY2(at >= 0, qPrintable(text));
    bool read = false;
    const double median =
        text.mid(at + 8, text.indexOf(QLatin1Char(','), at) - at - 8).toDouble(&read);
    QVERIFY2(read, qPrintable(text));
    QVERIFY2(deviceMedian >= 20.0, qPrintable(QString::number(deviceMedian)));
    QVERIFY2(
        std::abs(median - deviceMedian) < 1.0,
        qPrintable(QStringLiteral("window %1 ms, device %2 ms").arg(median).arg(deviceMedian)));
}

void TestTimestamps::sendLineIsWhenTheDeviceGetsTheFrame_data()
{
    QTest::addColumn<bool>("timer");
    QTest::newRow("Send") << false;
    QTest::newRow("Timer") << true;
}

void TestTimestamps::sendLineIsWhenTheDeviceGetsTheFrame()
{
    // The window as it ships (its own control, not the tests' choice of one) on a
    // pseudo-terminal. The device notes, on the same clock, when the first byte of each frame
    // reached it; each "Send:" line's time (the return of the write that handed the frame
    // over) must be that moment, not one a fixed time before or after it. The median of the
    // differences is compared, so a device woken late now and then does not count.
    QFETCH(bool, timer);
    m_form.reset();
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->valid());
    m_form = std::make_unique<TForm1>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    QVERIFY(PressOpen(*m_form));
    constexpr int Frames = 9;
    std::atomic<bool> stop = false;
    std::atomic<int> frames = 0;
    const int master = m_pty->master();
    std::vector<Micros> reached; // read only after the device has ended
    std::thread device([&] {
        std::size_t got = 0;
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const Micros now = hexframe::Now();
            std::uint8_t buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                return;
            for (std::size_t at = got; at < got + std::size_t(n); ++at)
                if (at % 26 == 0)
                    reached.push_back(now);
            got += std::size_t(n);
            frames = int(got / 26);
        }
    });
    hexframe::LogView &log = ListBox1(*m_form);
    if (timer) {
        Field(*m_form, "Edit26")->setText(QStringLiteral("30"));
        QTest::mouseClick(Button(*m_form, "Button1"), Qt::LeftButton);
        WaitUntil([&] { return frames >= Frames; }, 10000);
        QTest::mouseClick(Button(*m_form, "Button2"), Qt::LeftButton);
    } else {
        for (int i = 0; i < Frames; ++i) {
            QTest::mouseClick(Button(*m_form, "btnSend"), Qt::LeftButton);
            if (!WaitUntil([&] { return frames > i; }, 5000))
                break;
        }
    }
    const int sent = int(log.count());
    WaitUntil([&] { return frames >= sent; }, 5000);
    stop = true;
    device.join();
    QVERIFY(sent >= Frames);
    QCOMPARE(int(reached.size()), sent);
    std::vector<Micros> late;
    for (int i = 0; i < sent; ++i) {
        QCOMPARE(log.lines().kind(std::size_t(i)), hexframe::LineKind::Send);
        late.push_back(reached[std::size_t(i)] - log.lines().time(std::size_t(i)));
    }
    std::nth_element(late.begin(), late.begin() + sent / 2, late.end());
    const Micros median = late[std::size_t(sent / 2)];
    QVERIFY2(median > -5'000 && median < 50'000,
             qPrintable(QStringLiteral("the device had each frame %1 ms after its line")
                            .arg(double(median) / 1000.0)));
}

void TestTimestamps::followNewLines()
{
    hexframe::LogView &log = ListBox1(*m_form);
    const auto receiveRows = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const qint64 rows = log.count();
            m_comm->receive({std::uint8_t(i)});
            QVERIFY(WaitUntil([&] { return log.count() > rows; }, 5000));
        }
        QVERIFY(DeliverPosted());
    };
    // Off: received lines leave the view on its first rows, as described.
    receiveRows(log.fullRows() + 5);
    QCOMPARE(log.topIndex(), 0);

    // On: the view that shows the newest line keeps it in view; the selection stays put.
    Action(*m_form, "actionFollowNewLines")->trigger();
    log.setItemIndex(log.count() - 1);
    const qint64 selected = log.itemIndex();
    receiveRows(7);
    QTRY_COMPARE(log.topIndex(), log.count() - log.fullRows());
    QCOMPARE(log.itemIndex(), selected);

    // Scrolled up by the operator, it stays where it was put.
    log.verticalScrollBar()->setValue(2);
    receiveRows(3);
    QCOMPARE(log.topIndex(), 2);
}

void TestTimestamps::logFillsWindow()
{
    hexframe::LogView &log = ListBox1(*m_form);
    QWidget *client = log.parentWidget();
    const QRect described(0, TForm1::LogTop, TForm1::ClientWidth, TForm1::LogHeight);
    QCOMPARE(log.geometry(), described);
    Action(*m_form, "actionLogFillsWindow")->trigger();
    QCOMPARE(log.geometry(), described); // at the described size, the same 257 pixels

    const int menu = m_form->height() - client->height();
    m_form->resize(900, 700 + menu);
    QTRY_COMPARE(client->height(), 700);
    QCOMPARE(log.geometry(),
             QRect(0, TForm1::LogTop, 900, 700 - TForm1::StatusHeight - TForm1::LogTop));
    Action(*m_form, "actionLogFillsWindow")->trigger();
    QCOMPARE(log.geometry(),
             QRect(0, 700 - TForm1::StatusHeight - TForm1::LogHeight, 900, TForm1::LogHeight));
}

void TestTimestamps::optionsKeptBetweenRuns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("hexframe.conf"));
    const char *options[] = {"actionTimestamps", "actionFollowNewLines", "actionLogFillsWindow"};
    {
        QSettings settings(file, QSettings::IniFormat);
        m_form->useSettings(&settings);
        for (const char *name : options)
            QVERIFY(!Action(*m_form, name)->isChecked());
        Action(*m_form, "actionTimestamps")->trigger();
        Action(*m_form, "actionLogFillsWindow")->trigger();
        m_form->useSettings(nullptr);
    }
    TForm1 next(std::make_unique<FakeComm>());
    QSettings settings(file, QSettings::IniFormat);
    next.useSettings(&settings);
    QVERIFY(Action(next, "actionTimestamps")->isChecked());
    QVERIFY(ListBox1(next).timestampsShown());
    QVERIFY(!Action(next, "actionFollowNewLines")->isChecked());
    QVERIFY(!ListBox1(next).followNewLines());
    QVERIFY(Action(next, "actionLogFillsWindow")->isChecked());
    // Read before the window is shown: it fills the window once the window is shown and grows.
    next.show();
    QVERIFY(QTest::qWaitForWindowExposed(&next));
    QWidget *client = ListBox1(next).parentWidget();
    next.resize(900, 700 + next.height() - client->height());
    QTRY_COMPARE(client->height(), 700);
    QCOMPARE(ListBox1(next).geometry(),
             QRect(0, TForm1::LogTop, 900, 700 - TForm1::StatusHeight - TForm1::LogTop));
    next.useSettings(nullptr);
}

QTEST_MAIN(TestTimestamps)
#include "tst_timestamps.moc"
