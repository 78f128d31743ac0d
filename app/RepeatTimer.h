#pragma once
// Timer1: a repeating timer with the semantics the send command relies on.
//
// - The interval is an unsigned 32-bit count of milliseconds; 0 never fires.
// - Setting the interval it already has keeps the schedule; a different one restarts it.
// - Enabling a stopped timer starts it: the first tick comes one interval later.
// - Ticks are due at start + n * interval on the monotonic clock, kept by the kernel
//   (a timerfd), so they do not drift however long the handler takes. Ticks that fall due
//   while the thread is busy are not lost: they follow at once, one event-loop pass apart,
//   up to a bound (MaxBacklog) past which the oldest are dropped rather than let a
//   handler that is slower than the interval pile up work without end.

#include <QObject>

#include <cstdint>

class QSocketNotifier;

namespace hexframe {

class RepeatTimer : public QObject
{
    Q_OBJECT
public:
    static constexpr std::uint64_t MaxBacklog = 100;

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
    void fireBacklog();

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::uint32_t m_interval = 1000;
    bool m_enabled = false;
    std::uint64_t m_backlog = 0;
    bool m_backlogQueued = false;
    std::uint64_t m_generation = 0; // bumps on every restart, so stale backlog calls do nothing
};

} // namespace hexframe
