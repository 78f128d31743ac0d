#pragma once
// Runs the event loop until `done()` holds or `timeoutMs` passes, without the fixed sleeps
// that QTest::qWait puts between its passes (they would hide how the window really keeps up).

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

template <class Predicate> bool WaitUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop until every event posted before the call has been delivered, and the
// descriptors have been polled at least once since: posted events arrive in the order they
// were posted, so a marker posted now comes after them all. What a handler queued for later
// (a check on leaving a field, a notice raised from the event loop) has then happened.
inline bool DeliverPosted()
{
    bool delivered = false;
    QObject marker;
    QMetaObject::invokeMethod(
        &marker, [&] { delivered = true; }, Qt::QueuedConnection);
    return WaitUntil([&] { return delivered; }, 10000);
}
