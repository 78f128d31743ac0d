/*
 * Turns the expiry of a kernel timer descriptor into the timeout() signal by way of a socket
 * notifier. The descriptor, the notifier and m_active are switched together by start() and stop(),
 * and an expiry passes through stop() as well.
 */
#include "serial/DeadlineTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace hexframe {

DeadlineTimer::DeadlineTimer(QObject *parent) : QObject(parent)
{
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        std::uint64_t expirations = 0;
        // Setting the timer anew discards an expiry not yet read, so a late activation finds
        // nothing here and emits nothing.
        if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
            return;
        // Stopping comes before the signal so that a slot may call start() without its new moment
        // being cancelled.
        stop();
        emit timeout();
    });
}

DeadlineTimer::~DeadlineTimer()
{
    delete m_notifier;
    ::close(m_fd);
}

void DeadlineTimer::start(Micros due)
{
    // The program's clock is the monotonic one, anchored: the moment is as far from now on
    // both. One already past is due a nanosecond from now.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const Micros ahead = std::max<Micros>(0, due - Now());
    std::int64_t ns = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec + ahead * 1000 + 1;
    itimerspec timing{};
    // The kernel accepts only nanoseconds below a full second: 5.999999 s plus 3 µs gives 6 s and
    // 2001 ns.
    timing.it_value.tv_sec = time_t(ns / 1'000'000'000);
    timing.it_value.tv_nsec = long(ns % 1'000'000'000);
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &timing, nullptr);
    m_active = true;
    m_notifier->setEnabled(true);
}

void DeadlineTimer::stop()
{
    const itimerspec off{};
    timerfd_settime(m_fd, 0, &off, nullptr);
    m_notifier->setEnabled(false);
    m_active = false;
}

} // namespace hexframe
