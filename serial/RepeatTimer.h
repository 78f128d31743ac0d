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

#include <QObject>

#include <cstdint>

class QSocketNotifier;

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

    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::uint32_t m_interval = 1000;
    bool m_enabled = false;
};

} // namespace hexframe
