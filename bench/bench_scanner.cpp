// The frame scanner on one core: frames found and checked per second, fed the way a serial
// line brings them, in random chunks of 1-64 bytes, one frame in a hundred with a bad
// checksum and one in twenty after a few junk bytes.
//
//   bench_scanner [frames, default 10000000]

#include "BenchCommon.h"
#include "frame/FrameScanner.h"
#include "testsupport/CpuTime.h"

#include <cstdlib>
#include <random>
#include <vector>

using namespace hexframe;

int main(int argc, char **argv)
{
    const long long frames = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    std::mt19937 random(7);
    std::vector<std::uint8_t> stream;
    stream.reserve(std::size_t(frames) * (FrameLength + 1));
    for (long long i = 0; i < frames; ++i) {
        if (random() % 20 == 0)
            for (int j = 0; j < 3; ++j)
                stream.push_back(0x01);
        std::uint8_t frame[FrameLength];
        frame[0] = FrameScanner::DefaultHeader;
        for (std::size_t j = 1; j < ChecksumIndex; ++j)
            frame[j] = std::uint8_t(random() % 0xA0); // below the header byte: no false starts
        frame[ChecksumIndex] = Checksum(frame, ChecksumIndex);
        if (random() % 100 == 0)
            frame[ChecksumIndex] = std::uint8_t(frame[ChecksumIndex] + 1);
        stream.insert(stream.end(), frame, frame + FrameLength);
    }
    std::vector<std::uint16_t> chunks;
    for (std::size_t done = 0; done < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + random() % 64, stream.size() - done);
        chunks.push_back(std::uint16_t(n));
        done += n;
    }

    FrameScanner scanner;
    std::uint64_t checked = 0;
    const double cpu = ThreadCpuSeconds();
    std::size_t pos = 0;
    for (const std::uint16_t n : chunks) {
        scanner.feed(stream.data() + pos, n,
                     [&](std::span<const std::uint8_t>, bool) { ++checked; });
        pos += n;
    }
    const double seconds = ThreadCpuSeconds() - cpu;
    const double perSecond = double(checked) / seconds;
    const FrameCounts &c = scanner.counts();
    bench::Row("scanner",
               bench::Fmt("%.0f frames sent, in 1-64 B chunks: decided ok + bad", double(frames)),
               std::to_string(c.ok) + " + " + std::to_string(c.bad));
    bench::Row("scanner", "frames checked per CPU second", bench::Fmt("%.1f M/s", perSecond / 1e6),
               ">= 10 M/s", perSecond >= 10e6);
    bench::Row("scanner", "CPU per received MB",
               bench::Fmt("%.2f ms", seconds * 1e3 / (double(stream.size()) / 1e6)));
    return 0;
}
