#pragma once
// The one clock of hexframe's timestamps.
//
// A time is microseconds since the Unix epoch, read from the monotonic clock and anchored to
// the wall clock once, the first time it is asked for (main asks at start). Differences
// between two times are therefore exact, and setting the system clock during a run neither
// reorders lines nor opens a gap between them: the times only drift from the wall clock by
// however far it was set.

#include <cstdint>

namespace hexframe {

using Micros = std::int64_t;

// Now, on the program's clock.
Micros Now();

// A time as whole seconds since the epoch and the microseconds into that second (0..999999),
// also before 1970: the second a time falls in, not the one nearer to zero.
struct SecondsAndMicros
{
    Micros seconds;
    int micros;
};
constexpr SecondsAndMicros Split(Micros time)
{
    Micros seconds = time / 1'000'000;
    Micros micros = time % 1'000'000;
    if (micros < 0) {
        seconds -= 1;
        micros += 1'000'000;
    }
    return {seconds, int(micros)};
}

} // namespace hexframe
