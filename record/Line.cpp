/*
 * Renders a line's text and its time stamp; a stamp is built in a fixed buffer, the delta appended
 * after the local time.
 */
#include "record/Line.h"

#include "frame/HexByteText.h"

#include <cstdio>
#include <ctime>
#include <iterator>

namespace hexframe {

std::string LineText(LineKind kind, std::span<const std::uint8_t> bytes)
{
    if (kind == LineKind::Text)
        return std::string(bytes.begin(), bytes.end());
    // WriteHexLine writes through an iterator that cannot grow the string, so its full length is
    // set first.
    std::string line(HexLineLength(kind, bytes.size()), '\0');
    WriteHexLine(kind, bytes, line.begin());
    return line;
}

std::string StampText(Micros time, std::optional<Micros> previous)
{
    const auto [second, micros] = Split(time);
    const auto seconds = std::time_t(second);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    int n = std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06d ", local.tm_hour, local.tm_min,
                          local.tm_sec, micros);
    if (previous) {
        const Micros delta = time - *previous;
        // The sign is printed apart from the number: for a delta of -250, -250 / 1000 is 0 and
        // would lose the minus.
        const Micros magnitude = delta < 0 ? -delta : delta;
        n += std::snprintf(stamp + n, sizeof stamp - std::size_t(n), "%c%lld.%03lld ms ",
                           delta < 0 ? '-' : '+', static_cast<long long>(magnitude / 1000),
                           static_cast<long long>(magnitude % 1000));
    }
    return std::string(stamp, std::size_t(n));
}

} // namespace hexframe
