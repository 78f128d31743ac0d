// The repeated sender over the fake control: what each tick sends and how, and what ends the
// repeat for each of its callers (the window's Timer1, a send list row, hexframe-cli send).

#include "session/RepeatedSend.h"
#include "session/TrafficSession.h"
#include "support/FakeComm.h"
#include "support/LaterTicks.h"
#include "support/NoticeLog.h"
#include "support/WaitUntil.h"

#include <QTest>

#include <memory>
#include <vector>

using hexframe::RepeatedSend;
using Ends = hexframe::RepeatedSend::Ends;

Q_DECLARE_METATYPE(hexframe::RepeatedSend::Ends)

namespace {

// The sends, as the number of their first byte, and nothing else.
class SendLog : public NoticeLog
{
public:
    std::vector<int> sends;

private:
    void sent(std::span<const std::uint8_t> frame) override
    {
        sends.push_back(frame.empty() ? -1 : frame[0]);
    }
};

} // namespace

class TestRepeatedSend : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void eachTickSendsTheFrameOfItsTime_data();
    void eachTickSendsTheFrameOfItsTime();
    void whatEndsTheRepeat_data();
    void whatEndsTheRepeat();
    void aStopWhileASendIsHandledHolds();

private:
    std::unique_ptr<FakeComm> m_comm;
    std::unique_ptr<SendLog> m_log;
    std::unique_ptr<hexframe::TrafficSession> m_session;
};

void TestRepeatedSend::init()
{
    m_comm = std::make_unique<FakeComm>();
    m_log = std::make_unique<SendLog>();
    m_session = std::make_unique<hexframe::TrafficSession>(*m_comm, *m_log);
    m_session->configure();
    QVERIFY(m_session->open(1, {.baud = 9600}));
    m_comm->writes.clear();
}

void TestRepeatedSend::cleanup()
{
    m_session.reset();
    m_log.reset();
    m_comm.reset();
}

void TestRepeatedSend::eachTickSendsTheFrameOfItsTime_data()
{
    QTest::addColumn<bool>("purge");
    QTest::newRow("purged first (the window)") << true;
    QTest::newRow("after what the line holds (hexframe-cli)") << false;
}

void TestRepeatedSend::eachTickSendsTheFrameOfItsTime()
{
    QFETCH(bool, purge);
    RepeatedSend repeat(*m_session, Ends::Never);
    repeat.setPurge(purge);
    // The byte fields change between two ticks: the next tick sends what they hold then.
    std::vector<std::uint8_t> fields{1, 2, 3};
    repeat.setFrame([&fields] { return std::span<const std::uint8_t>(fields); });
    int sent = 0;
    connect(&repeat, &RepeatedSend::sent, this, [&] { ++sent; });
    emit repeat.timer().timeout();
    fields[0] = 7;
    emit repeat.timer().timeout();
    QCOMPARE(m_log->sends, (std::vector<int>{1, 7}));
    QCOMPARE(m_comm->sent, (std::vector<std::uint8_t>{1, 2, 3, 7, 2, 3}));
    QCOMPARE(sent, 2);
    QCOMPARE(m_comm->writesOf({"OutBufferCount"}).size(), purge ? 2 : 0);

    // A fixed frame is the sender's own copy; a send of its own goes instead of the session's.
    std::vector<std::uint8_t> frame{9};
    repeat.setFrame(frame);
    frame[0] = 8;
    std::vector<std::uint8_t> seen;
    repeat.setSend([&](std::span<const std::uint8_t> f) { seen.assign(f.begin(), f.end()); });
    repeat.sendNow();
    QCOMPARE(seen, std::vector<std::uint8_t>{9});
    QCOMPARE(m_log->sends.size(), std::size_t(2));
}

void TestRepeatedSend::whatEndsTheRepeat_data()
{
    QTest::addColumn<Ends>("ends");
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("running"); // after the event and one tick
    QTest::addColumn<int>("sends");    // logged, the tick's included

    // The window's Timer1 ticks on through everything but Stop; each tick logs its send.
    QTest::newRow("timer, close") << Ends::Never << "close" << true << 1;
    QTest::newRow("timer, failed write") << Ends::Never << "fail write" << true << 1;
    QTest::newRow("timer, failed open") << Ends::Never << "fail open" << true << 1;
    QTest::newRow("timer, hang-up") << Ends::Never << "hang up" << true << 1;
    // A send list row ends with the port, not with a failed write.
    QTest::newRow("row, close") << Ends::WhenClosed << "close" << false << 0;
    QTest::newRow("row, failed write") << Ends::WhenClosed << "fail write" << true << 1;
    QTest::newRow("row, failed open") << Ends::WhenClosed << "fail open" << false << 0;
    QTest::newRow("row, hang-up") << Ends::WhenClosed << "hang up" << true << 1;
    // hexframe-cli ends with the first send that leaves the port closed.
    QTest::newRow("cli, close") << Ends::WhenWriteFails << "close" << false << 1;
    QTest::newRow("cli, failed write") << Ends::WhenWriteFails << "fail write" << false << 1;
    QTest::newRow("cli, hang-up") << Ends::WhenWriteFails << "hang up" << false << 1;
    QTest::newRow("cli, nothing") << Ends::WhenWriteFails << "" << true << 1;
}

void TestRepeatedSend::whatEndsTheRepeat()
{
    QFETCH(Ends, ends);
    QFETCH(QString, event);
    QFETCH(bool, running);
    QFETCH(int, sends);
    RepeatedSend repeat(*m_session, ends);
    repeat.setFrame(std::vector<std::uint8_t>{5, 6});
    repeat.setInterval(60'000);
    repeat.start();
    QStringList order;
    connect(&repeat, &RepeatedSend::sent, this, [&] { order << "sent"; });
    connect(&repeat, &RepeatedSend::ended, this, [&] { order << "ended"; });

    if (event == "close") {
        m_session->close();
    } else if (event == "fail open") {
        m_comm->failOpen = true;
        QVERIFY(!m_session->open(1, {.baud = 9600}));
    } else if (event == "hang up") {
        m_comm->hangUp();
    } else if (event == "fail write") {
        m_comm->failOutputAt = 0;
    }
    // The next tick comes only while it runs, as the timer gives it.
    if (repeat.running())
        emit repeat.timer().timeout();

    QCOMPARE(repeat.running(), running);
    QCOMPARE(int(m_log->sends.size()), sends);
    QStringList expected;
    if (sends)
        expected << "sent";
    if (!running)
        expected << "ended";
    QCOMPARE(order, expected);
    // A repeat ended by its policy starts again as it first did.
    if (!running) {
        repeat.start();
        QVERIFY(repeat.running());
    }
}

void TestRepeatedSend::aStopWhileASendIsHandledHolds()
{
    // hexframe-cli send --count 3 --interval 1: the third send stops the repeat from its
    // handler, with the next tick maybe already due.
    RepeatedSend repeat(*m_session, Ends::WhenWriteFails);
    repeat.setPurge(false);
    repeat.setFrame(std::vector<std::uint8_t>{1});
    repeat.setInterval(1);
    int sent = 0;
    connect(&repeat, &RepeatedSend::sent, this, [&] {
        if (++sent == 3)
            repeat.stop();
    });
    repeat.sendNow();
    repeat.start();
    QVERIFY(WaitUntil([&] { return sent >= 3; }, 10000));
    QVERIFY(!repeat.running());
    // A timer of its interval, started after it, ticks twice: a tick of the repeat, had it been
    // left running, would have come before.
    QVERIFY(LaterTicks(1));
    QCOMPARE(sent, 3);
    QCOMPARE(m_log->sends.size(), std::size_t(3));
}

QTEST_GUILESS_MAIN(TestRepeatedSend)
#include "tst_repeatedsend.moc"
