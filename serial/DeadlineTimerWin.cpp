// DeadlineTimer over a Win32 waitable timer: a relative wait taken from the program's clock, so
// that a change of the wall clock moves nothing (absolute due times are wall-clock times).
#include "serial/DeadlineTimer.h"

#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace hexframe {

DeadlineTimer::DeadlineTimer(QObject *parent) : QObject(parent)
{
    m_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_MODIFY_STATE | SYNCHRONIZE);
    if (!m_timer)
        m_timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_MODIFY_STATE | SYNCHRONIZE);
    if (!m_timer)
        throw std::system_error(int(GetLastError()), std::system_category(),
                                "CreateWaitableTimerExW");
    m_notifier = new QWinEventNotifier(m_timer, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QWinEventNotifier::activated, this, [this] {
        if (!m_active)
            return;
        stop();
        emit timeout();
    });
}

DeadlineTimer::~DeadlineTimer()
{
    delete m_notifier;
    CancelWaitableTimer(m_timer);
    CloseHandle(m_timer);
}

void DeadlineTimer::start(Micros due)
{
    // One already past is due 100 ns from now: it still fires through the event loop.
    const Micros ahead = std::max<Micros>(0, due - Now());
    LARGE_INTEGER wait;
    wait.QuadPart = -(std::int64_t(ahead) * 10 + 1);
    SetWaitableTimer(m_timer, &wait, 0, nullptr, nullptr, FALSE);
    m_active = true;
    m_notifier->setEnabled(true);
}

void DeadlineTimer::stop()
{
    CancelWaitableTimer(m_timer);
    m_notifier->setEnabled(false);
    m_active = false;
}

} // namespace hexframe
