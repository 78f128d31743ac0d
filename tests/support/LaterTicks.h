#pragma once
// Runs the event loop until a RepeatTimer of `intervalMs`, started now, has ticked `ticks`
// times, then delivers what was posted: a repeat of that interval that was left running, on the
// same clock, would have ticked before.

#include "serial/RepeatTimer.h"
#include "support/WaitUntil.h"

#include <cstdint>

inline bool LaterTicks(std::uint32_t intervalMs, int ticks = 2)
{
    hexframe::RepeatTimer later;
    int ticked = 0;
    QObject::connect(&later, &hexframe::RepeatTimer::timeout, [&] { ++ticked; });
    later.setInterval(intervalMs);
    later.setEnabled(true);
    return WaitUntil([&] { return ticked >= ticks; }, 5000) && DeliverPosted();
}
