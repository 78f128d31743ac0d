#pragma once
// Timer1: a repeating timer with the semantics the send command relies on.
//
// - The interval is an unsigned 32-bit count of milliseconds; 0 never fires.
// - Setting the interval it already has keeps the schedule; a different one restarts it.
// - Enabling a stopped timer starts it: the first tick comes one interval later.
// - Ticks are due at start + n * interval on the monotonic clock, kept by the kernel
//   (a timerfd), so they do not drift however long the handler takes.
// - It fires at most once per tick of that schedule and never catches up: however many
//   ticks fell due while the thread was busy, it fires once, and the next tick comes on the
//   schedule. A burst of catch-up sends would each purge the frame before it off the line.
//
// On Windows (RepeatTimerWin.cpp) the kernel's timer is a high-resolution waitable timer armed
// one tick at a time from the same fixed schedule (docs/windows.md).

#include <QObject>

#include <cstdint>

class QSocketNotifier;
#ifdef _WIN32
class QWinEventNotifier;
#endif

namespace hexframe {

class RepeatTimer : public QObject
{
    Q_OBJECT
public:
    explicit RepeatTimer(QObject *parent = nullptr);
    ~RepeatTimer() override;

    std::uint32_t interval() const { return m_interval; }
    void setInterval(std::uint32_t ms);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // Time to the next tick in ms; -1 when the timer does not run.
    qint64 remainingMs() const;

signals:
    void timeout();

private:
    void arm();
    void onExpired();

#ifdef _WIN32
    void setDue(std::int64_t dueNs);
    void holdPeriod(bool hold);

    void *m_timer = nullptr; // the waitable timer's HANDLE
    QWinEventNotifier *m_notifier = nullptr;
    bool m_coarse = false;     // no high-resolution timer: a 1 ms system period while running
    bool m_periodHeld = false; // timeBeginPeriod(1) in force
    std::int64_t m_startNs = 0, m_nextNs = 0; // the schedule, on the monotonic clock
#else
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
#endif
    std::uint32_t m_interval = 1000;
    bool m_enabled = false;
};

} // namespace hexframe
