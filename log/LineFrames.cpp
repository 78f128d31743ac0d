/*
 * Rebuilds the bytes a scanner had seen for one received line, the held tail of earlier lines and
 * then the line itself, and runs a new scanner over them to collect the frames.
 */
#include "log/LineFrames.h"

#include <algorithm>

namespace hexframe {

std::vector<CheckedFrame> FramesEndingIn(const TrafficLog &log, std::size_t row,
                                         const DefinitionPtr &definition)
{
    std::vector<CheckedFrame> frames;
    if (row >= log.size() || log.kind(row) != LineKind::Received)
        return frames;
    const std::size_t held = std::size_t(log.frameMark(row).held);
    std::vector<std::uint8_t> bytes;
    // Walks back from the line before `row`, putting older bytes in front so they stay in order.
    // With 5 held and earlier lines of 2 and 8 bytes, it takes the 2, then the last 3 of the 8.
    for (std::size_t r = row; bytes.size() < held && r-- > 0;) {
        if (log.kind(r) != LineKind::Received)
            continue;
        const std::vector<std::uint8_t> earlier = log.payload(r);
        const std::size_t take = std::min(earlier.size(), held - bytes.size());
        bytes.insert(bytes.begin(), earlier.end() - std::ptrdiff_t(take), earlier.end());
    }
    if (bytes.size() < held)
        return frames;
    const std::vector<std::uint8_t> line = log.payload(row);
    bytes.insert(bytes.end(), line.begin(), line.end());
    FrameScanner scanner(definition);
    scanner.feed(bytes.data(), bytes.size(), [&](std::span<const std::uint8_t> frame, bool ok) {
        frames.push_back({{frame.begin(), frame.end()}, ok, scanner.kind()});
    });
    return frames;
}

} // namespace hexframe
