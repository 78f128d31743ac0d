#include "clock/Clock.h"

#include <chrono>

namespace hexframe {

namespace {

Micros MonotonicMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

Micros WallMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Micros Now()
{
    // Wall clock minus monotonic clock, taken once (thread-safe as any function-local static).
    static const Micros anchor = WallMicros() - MonotonicMicros();
    return MonotonicMicros() + anchor;
}

} // namespace hexframe
