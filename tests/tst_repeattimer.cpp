// The repeat timer's schedule when the window's thread was busy: ticks that fell due meanwhile
// are not replayed, and the schedule goes on where it was.

#include "serial/DeadlineTimer.h"
#include "serial/RepeatTimer.h"
#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <thread>
#include <vector>

using hexframe::RepeatTimer;

class TestRepeatTimer : public QObject
{
    Q_OBJECT
private slots:
    void missedTicksFireOnceThenTheScheduleGoesOn();
    void aDeadlineFiresOnceThroughTheEventLoop();
};

void TestRepeatTimer::missedTicksFireOnceThenTheScheduleGoesOn()
{
    constexpr int interval = 100;
    // Ten ticks fall due, the last half an interval ago: a schedule restarted by the late tick
    // would leave a whole interval to wait, the kept one half of it.
    constexpr int busy = 10 * interval + interval / 2;
    RepeatTimer timer;
    timer.setInterval(interval);
    QElapsedTimer clock;
    std::vector<qint64> ticks; // ms since the timer started
    qint64 dueAfterLateTick = -1;
    connect(&timer, &RepeatTimer::timeout, this, [&] {
        ticks.push_back(clock.elapsed());
        if (ticks.size() == 1)
            dueAfterLateTick = ticks[0] + timer.remainingMs();
    });
    clock.start();
    timer.setEnabled(true);
    // The busy spell is what is under test: the thread runs nothing meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(busy));

    QVERIFY(WaitUntil([&] { return ticks.size() >= 2; }, 10 * interval));
    QCOMPARE(ticks.size(), std::size_t(2));
    // The second tick is the next one of the schedule, not a replayed one: no tick comes
    // before its time, and the first due after the busy spell is at 11 intervals.
    QVERIFY2(ticks[1] >= 11 * interval - 1, qPrintable(QString::number(ticks[1])));
    // The late tick did not restart the schedule: what it left to wait ends on a multiple of
    // the interval from the start, not an interval after the late tick. How close it comes is
    // bench_timer's figure; this tells only the two apart.
    const qint64 offset = dueAfterLateTick % interval;
    QVERIFY2(offset < interval / 4 || offset > interval - interval / 4,
             qPrintable(QStringLiteral("late tick at %1 ms, next due at %2 ms")
                            .arg(ticks[0])
                            .arg(dueAfterLateTick)));
}

void TestRepeatTimer::aDeadlineFiresOnceThroughTheEventLoop()
{
    hexframe::DeadlineTimer timer;
    int fired = 0;
    connect(&timer, &hexframe::DeadlineTimer::timeout, [&] { ++fired; });
    // A moment already past: not from within start(), but at the next pass of the loop.
    timer.start(hexframe::Now() - 1000);
    QCOMPARE(fired, 0);
    QVERIFY(WaitUntil([&] { return fired == 1; }, 5000));
    QVERIFY(!timer.isActive());
    // A new moment replaces the one before; stop() cancels.
    timer.start(hexframe::Now() + 3'600'000'000LL);
    timer.start(hexframe::Now() + 20'000);
    QVERIFY(WaitUntil([&] { return fired == 2; }, 5000));
    timer.start(hexframe::Now() + 10'000);
    timer.stop();
    // A second timer due later: once it has fired, the stopped one's moment has long passed.
    hexframe::DeadlineTimer later;
    bool laterFired = false;
    connect(&later, &hexframe::DeadlineTimer::timeout, [&] { laterFired = true; });
    later.start(hexframe::Now() + 40'000);
    QVERIFY(WaitUntil([&] { return laterFired; }, 5000));
    QVERIFY(DeliverPosted());
    QCOMPARE(fired, 2);
}

QTEST_MAIN(TestRepeatTimer)
#include "tst_repeattimer.moc"
