/*
 * Runs a repeating tick on a Linux timerfd watched from the Qt event loop. Both setters lead to
 * arm(), which programs the kernel timer and switches the notifier to match. When the descriptor
 * turns readable, onExpired() drains it and emits timeout().
 */
#include "serial/RepeatTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace hexframe {

RepeatTimer::RepeatTimer(QObject *parent) : QObject(parent)
{
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { onExpired(); });
}

RepeatTimer::~RepeatTimer()
{
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    ::close(m_fd);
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

void RepeatTimer::arm()
{
    // Left all zero, this disarms the timer.
    itimerspec timing{};
    const bool running = m_enabled && m_interval > 0;
    if (running) {
        // Split because tv_nsec must stay below one second: 1500 ms gives 1 s and 500,000,000 ns.
        timing.it_interval.tv_sec = time_t(m_interval / 1000);
        timing.it_interval.tv_nsec = long(m_interval % 1000) * 1'000'000L;
        timing.it_value = timing.it_interval;
    }
    timerfd_settime(m_fd, 0, &timing, nullptr); // relative: the first tick one interval from now
    m_notifier->setEnabled(running);
}

qint64 RepeatTimer::remainingMs() const
{
    itimerspec timing{};
    if (!m_enabled || m_interval == 0 || timerfd_gettime(m_fd, &timing) != 0)
        return -1;
    // Rounds down, so under 1 ms left reads as 0.
    return qint64(timing.it_value.tv_sec) * 1000 + timing.it_value.tv_nsec / 1'000'000;
}

void RepeatTimer::onExpired()
{
    // The count of expirations since the last read tells how many ticks were missed; they
    // are dropped, not replayed.
    std::uint64_t expirations = 0;
    // Reading resets the count, without which the descriptor would stay readable; a re-arm since
    // the wake-up makes it fail with EAGAIN, and no tick is emitted.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0)
        return;
    emit timeout();
}

} // namespace hexframe
