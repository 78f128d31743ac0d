// RepeatTimer over a Win32 waitable timer (docs/windows.md, "The repeat timer"). Tick n is due
// at start + n * interval on the monotonic clock; the timer is armed one tick at a time with a
// relative wait taken from that fixed schedule, so a late wake-up does not push the ticks after
// it, and a change of the system's wall clock moves nothing.
#include "serial/RepeatTimer.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <timeapi.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace hexframe {

namespace {

std::int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RepeatTimer::RepeatTimer(QObject *parent) : QObject(parent)
{
    // A synchronization timer (not manual-reset): the wait that reports it resets it, so the
    // notifier cannot fire twice for one tick. High resolution from Windows 10 1803 on; before,
    // the flag is refused and a timer without it runs under a 1 ms system period.
    m_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_MODIFY_STATE | SYNCHRONIZE);
    if (!m_timer) {
        m_coarse = true;
        m_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_MODIFY_STATE | SYNCHRONIZE);
    }
    if (!m_timer)
        throw std::system_error(int(GetLastError()), std::system_category(),
                                "CreateWaitableTimerExW");
    m_notifier = new QWinEventNotifier(m_timer, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QWinEventNotifier::activated, this, [this] { onExpired(); });
}

RepeatTimer::~RepeatTimer()
{
    delete m_notifier;
    CancelWaitableTimer(m_timer);
    holdPeriod(false);
    CloseHandle(m_timer);
}

void RepeatTimer::setInterval(std::uint32_t ms)
{
    if (ms == m_interval)
        return;
    m_interval = ms;
    if (m_enabled)
        arm();
}

void RepeatTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    arm();
}

void RepeatTimer::holdPeriod(bool hold)
{
    if (!m_coarse || hold == m_periodHeld)
        return;
    if (hold)
        timeBeginPeriod(1);
    else
        timeEndPeriod(1);
    m_periodHeld = hold;
}

void RepeatTimer::setDue(std::int64_t dueNs)
{
    // Relative, in units of 100 ns, rounded up so that the wake-up is never early; at least
    // one unit, since 0 would mean "now" and a negative wait is not a wait.
    const std::int64_t ahead = std::max<std::int64_t>(dueNs - MonotonicNs(), 0);
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>((ahead + 99) / 100, 1);
    SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE);
}

void RepeatTimer::arm()
{
    const bool running = m_enabled && m_interval > 0;
    CancelWaitableTimer(m_timer);
    if (running) {
        m_startNs = MonotonicNs();
        m_nextNs = m_startNs + std::int64_t(m_interval) * 1'000'000;
        holdPeriod(true);
        setDue(m_nextNs);
    } else {
        holdPeriod(false);
    }
    m_notifier->setEnabled(running);
}

qint64 RepeatTimer::remainingMs() const
{
    // Win32 cannot read a waitable timer's remaining time back: it is the schedule's.
    if (!m_enabled || m_interval == 0)
        return -1;
    return std::max<std::int64_t>(m_nextNs - MonotonicNs(), 0) / 1'000'000;
}

void RepeatTimer::onExpired()
{
    if (!m_enabled || m_interval == 0)
        return;
    const std::int64_t now = MonotonicNs();
    if (now < m_nextNs) {
        setDue(m_nextNs); // woken before the tick (the clock's granularity): the rest of it
        return;
    }
    // Once, however many ticks fell due since: the next one is the first still ahead.
    const std::int64_t interval = std::int64_t(m_interval) * 1'000'000;
    m_nextNs = m_startNs + ((now - m_startNs) / interval + 1) * interval;
    setDue(m_nextNs);
    emit timeout();
}

} // namespace hexframe
