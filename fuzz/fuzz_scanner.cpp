// The frame scanner on any bytes: what it finds and counts must not depend on how the bytes
// are cut into chunks. The first byte chooses the header (0 for none) and the chunk sizes.

#include "frame/FrameScanner.h"

#include <cstdlib>
#include <vector>

namespace {

struct Result
{
    std::vector<std::uint8_t> found; // each decided frame's bytes, then 1 for ok or 0 for bad
    hexframe::FrameCounts counts;
};

Result Scan(std::optional<std::uint8_t> header, const std::uint8_t *data, std::size_t size,
            std::size_t chunk)
{
    hexframe::FrameScanner scanner(header);
    Result r;
    for (std::size_t pos = 0; pos < size; pos += chunk) {
        const std::size_t n = size - pos < chunk ? size - pos : chunk;
        scanner.feed(data + pos, n, [&](std::span<const std::uint8_t> frame, bool ok) {
            r.found.insert(r.found.end(), frame.begin(), frame.end());
            r.found.push_back(ok ? 1 : 0);
        });
    }
    r.counts = scanner.counts();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::optional<std::uint8_t> header =
        data[0] == 0 ? std::nullopt : std::optional<std::uint8_t>(data[0]);
    ++data;
    --size;
    const Result whole = Scan(header, data, size, size ? size : 1);
    for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(25)}) {
        const Result cut = Scan(header, data, size, chunk);
        if (cut.found != whole.found || !(cut.counts == whole.counts))
            std::abort();
    }
    // Every byte is accounted for once it is decided: no more frames than the bytes allow.
    const hexframe::FrameCounts &c = whole.counts;
    if (c.ok * hexframe::FrameLength + c.skipped > size || (!header && c.bad != 0))
        std::abort();
    return 0;
}
