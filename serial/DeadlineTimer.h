#pragma once
// A one-shot timer for a moment on the program's clock (clock/Clock.h), kept by the kernel (a
// timerfd on the monotonic clock, absolute), so that a schedule of moments does not drift
// and each comes within the scheduler's latency rather than a millisecond's rounding. It
// fires through the event loop, never from within start(), also for a moment already past.

#include "clock/Clock.h"

#include <QObject>

class QSocketNotifier;
#ifdef _WIN32
class QWinEventNotifier;
#endif

namespace hexframe {

class DeadlineTimer : public QObject
{
    Q_OBJECT
public:
    explicit DeadlineTimer(QObject *parent = nullptr);
    ~DeadlineTimer() override;

    // Fires once at `due` (replacing any moment set before).
    void start(Micros due);
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
#ifdef _WIN32
    void *m_timer = nullptr; // a waitable timer's HANDLE (DeadlineTimerWin.cpp)
    QWinEventNotifier *m_notifier = nullptr;
#else
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
#endif
    bool m_active = false;
};

} // namespace hexframe
