#pragma once
// Showing that something does not happen: rather than sleeping for a while and looking, wait
// for a later event that must happen, and that the unwanted one could not come after.

#include "serial/PortLink.h"
#include "serial/RepeatTimer.h"
#include "support/WaitUntil.h"

#include <QTimer>

#include <cstdint>

// Runs the event loop until every settle wait the link has started by now is over, and its
// read done: a precise timer started now for the longest settle time fires after them all.
inline bool WaitPastSettle()
{
    bool fired = false;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, [&] { fired = true; });
    marker.start(hexframe::PortLink::MaxReadDelayMs);
    return WaitUntil([&] { return fired; }, 10000);
}

// Runs the event loop until a repeat timer started now at `intervalMs` has ticked `ticks`
// times: at least ticks * intervalMs have passed on the monotonic clock, with the event loop
// delivering timer ticks all along, so any other timer due meanwhile has ticked too.
inline bool WaitTicks(std::uint32_t intervalMs, int ticks)
{
    hexframe::RepeatTimer probe;
    int seen = 0;
    QObject::connect(&probe, &hexframe::RepeatTimer::timeout, [&] { ++seen; });
    probe.setInterval(intervalMs);
    probe.setEnabled(true);
    return WaitUntil([&] { return seen >= ticks; }, 10 * int(intervalMs) * ticks + 5000);
}
