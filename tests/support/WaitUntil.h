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
