// The frame scanner on one core: frames found and checked per second, fed the way a serial
// line brings them, in random chunks of 1-64 bytes, one frame in a hundred with a bad
// checksum and one in twenty after a few junk bytes. For the default frame (the additive sum,
// with its header AA and without a header) and for 26-byte frames that end in a CRC-16/XMODEM
// (most significant bit first) or a CRC-32 (reflected), each with the header AA and without.
// Then framed 26-byte frames: by silence (Modbus RTU's CRC) and stuffed (HDLC's), each goal
// 10 M frames per CPU second. Then Modbus RTU by the kinds of modbus-rtu.toml (no header, a
// CRC-16/MODBUS): reads, their replies of three registers and exceptions in turn, the same
// chunks, a frame in a hundred damaged. Then the cost of reading the fields of a frame by its
// definition.
//
//   bench_scanner [frames, default 10000000]

#include "BenchCommon.h"
#include "frame/FrameScanner.h"
#include "testsupport/CpuTime.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

using namespace hexframe;

namespace {

// A definition of 26-byte frames that end in a CRC, with the header AA or none.
DefinitionPtr CrcFrame(const char *crc, bool header)
{
    std::string text = "version = 1\n";
    if (header)
        text += "[start]\nheader = \"AA\"\n";
    text +=
        "[length]\nfixed = 26\n[checksum]\nkind = \"crc\"\ncrc = \"" + std::string(crc) + "\"\n";
    return std::make_shared<const FrameDefinition>(FrameDefinition::Parse(text));
}

// Feeds `stream` to `scanner` in `chunks`, `passes` times; returns the frames decided. One
// function for every definition, so that each measure times the same code.
std::uint64_t ScanAll(FrameScanner &scanner, const std::vector<std::uint8_t> &stream,
                      const std::vector<std::uint16_t> &chunks, long long passes)
{
    std::uint64_t decided = 0;
    for (long long p = 0; p < passes; ++p) {
        std::size_t pos = 0;
        for (const std::uint16_t c : chunks) {
            scanner.feed(stream.data() + pos, c,
                         [&](std::span<const std::uint8_t>, bool) { ++decided; });
            pos += c;
        }
    }
    return decided;
}

// Scans `frames` frames by `d` (a stream of at most a million, scanned again as often as
// needed) and prints the frames decided and the rate; returns the rate.
double Measure(const char *name, const DefinitionPtr &d, long long frames, double target)
{
    const long long pass = std::min(frames, 1'000'000LL);
    const std::size_t n = d->fixedLength;
    const std::size_t h = d->header.size();
    std::mt19937 random(7);
    std::vector<std::uint8_t> stream;
    stream.reserve(std::size_t(pass) * (n + 1));
    std::vector<std::uint8_t> frame(n);
    for (long long i = 0; i < pass; ++i) {
        if (random() % 20 == 0)
            for (int j = 0; j < 3; ++j)
                stream.push_back(0x01);
        std::copy(d->header.begin(), d->header.end(), frame.begin());
        for (std::size_t j = h; j < n; ++j)
            frame[j] = std::uint8_t(random() % 0xA0); // below the header byte: no false starts
        d->writeChecksum(frame);
        if (random() % 100 == 0)
            frame[n - 1] = std::uint8_t(frame[n - 1] + 1);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::vector<std::uint16_t> chunks;
    for (std::size_t done = 0; done < stream.size();) {
        const std::size_t c = std::min<std::size_t>(1 + random() % 64, stream.size() - done);
        chunks.push_back(std::uint16_t(c));
        done += c;
    }

    FrameScanner scanner(d);
    const long long passes = (frames + pass - 1) / pass;
    const double cpu = ThreadCpuSeconds();
    const std::uint64_t checked = ScanAll(scanner, stream, chunks, passes);
    const double seconds = ThreadCpuSeconds() - cpu;
    const double perSecond = double(checked) / seconds;
    const FrameCounts &counts = scanner.counts();
    bench::Row("scanner",
               std::string(name) +
                   bench::Fmt(", %.0f frames sent: decided ok + bad", double(pass * passes)),
               std::to_string(counts.ok) + " + " + std::to_string(counts.bad));
    bench::Row("scanner", std::string(name) + ": frames checked per CPU second",
               bench::Fmt("%.1f M/s", perSecond / 1e6), bench::Fmt(">= %.0f M/s", target / 1e6),
               perSecond >= target);
    bench::Row(
        "scanner", std::string(name) + ": CPU per received MB",
        bench::Fmt("%.2f ms", seconds * 1e3 / (double(stream.size()) * double(passes) / 1e6)));
    return perSecond;
}

// Framed 26-byte frames (24 bytes and a CRC-16), one in a hundred damaged: by silence, each
// frame a line of its own as the link cuts them; stuffed (HDLC, bytes 7E and 7D escaped as
// they come), in random chunks of 1-64 bytes.
double MeasureFramed(const char *name, const char *text, bool silence, long long frames,
                     double target)
{
    const auto d = std::make_shared<const FrameDefinition>(FrameDefinition::Parse(text));
    const long long pass = std::min(frames, 1'000'000LL);
    std::mt19937 random(5);
    std::vector<std::uint8_t> stream;
    std::vector<std::uint32_t> pieces; // where each read ends
    std::vector<std::uint8_t> frame(26);
    for (long long i = 0; i < pass; ++i) {
        for (std::size_t j = 0; j < 24; ++j)
            frame[j] = std::uint8_t(random());
        d->writeChecksum(frame);
        if (random() % 100 == 0)
            frame[3] = std::uint8_t(frame[3] + 1);
        const std::vector<std::uint8_t> wire = EncodeFrame(d->framing, frame);
        stream.insert(stream.end(), wire.begin(), wire.end());
        if (silence)
            pieces.push_back(std::uint32_t(stream.size()));
    }
    if (!silence) {
        for (std::size_t done = 0; done < stream.size();) {
            done = std::min<std::size_t>(done + 1 + random() % 64, stream.size());
            pieces.push_back(std::uint32_t(done));
        }
    }
    FrameScanner scanner(d);
    std::uint64_t checked = 0;
    const long long passes = (frames + pass - 1) / pass;
    const double cpu = ThreadCpuSeconds();
    for (long long p = 0; p < passes; ++p) {
        std::size_t pos = 0;
        for (const std::uint32_t end : pieces) {
            scanner.feed(stream.data() + pos, end - pos,
                         [&](std::span<const std::uint8_t>, bool) { ++checked; });
            pos = end;
        }
    }
    const double seconds = ThreadCpuSeconds() - cpu;
    const double perSecond = double(checked) / seconds;
    const FrameCounts &counts = scanner.counts();
    bench::Row("scanner",
               std::string(name) +
                   bench::Fmt(", %.0f frames sent: decided ok + bad", double(pass * passes)),
               std::to_string(counts.ok) + " + " + std::to_string(counts.bad));
    bench::Row("scanner", std::string(name) + ": frames checked per CPU second",
               bench::Fmt("%.1f M/s", perSecond / 1e6), bench::Fmt(">= %.0f M/s", target / 1e6),
               perSecond >= target);
    bench::Row(
        "scanner", std::string(name) + ": CPU per received MB",
        bench::Fmt("%.2f ms", seconds * 1e3 / (double(stream.size()) * double(passes) / 1e6)));
    return perSecond;
}

// Modbus RTU frames of three kinds in turn, scanned by the shipped definition's kinds.
void MeasureKinds(long long frames)
{
    const DefinitionPtr d = FrameDefinition::ReadFile(HEXFRAME_FRAMES "/modbus-rtu.toml");
    const long long pass = std::min(frames, 1'000'000LL);
    std::mt19937 random(7);
    std::vector<std::uint8_t> stream;
    for (long long i = 0; i < pass; ++i) {
        std::vector<std::uint8_t> frame;
        switch (i % 3) {
        case 0: frame = {0x01, 0x03, 0x00, std::uint8_t(random() % 100), 0x00, 0x03, 0, 0}; break;
        case 1:
            frame = {0x01, 0x03, 0x06};
            for (int j = 0; j < 6; ++j)
                frame.push_back(std::uint8_t(random()));
            frame.resize(frame.size() + 2);
            break;
        default: frame = {0x01, 0x83, 0x02, 0, 0}; break;
        }
        d->writeChecksum(frame);
        if (random() % 100 == 0)
            frame.back() = std::uint8_t(frame.back() + 1);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::vector<std::uint16_t> chunks;
    for (std::size_t done = 0; done < stream.size();) {
        const std::size_t c = std::min<std::size_t>(1 + random() % 64, stream.size() - done);
        chunks.push_back(std::uint16_t(c));
        done += c;
    }
    FrameScanner scanner(d);
    const long long passes = (frames + pass - 1) / pass;
    const double cpu = ThreadCpuSeconds();
    const std::uint64_t found = ScanAll(scanner, stream, chunks, passes);
    const double seconds = ThreadCpuSeconds() - cpu;
    bench::Row("scanner",
               bench::Fmt("Modbus RTU kinds, %.0f frames sent: found ok", double(pass * passes)),
               std::to_string(scanner.counts().ok));
    bench::Row("scanner", "Modbus RTU kinds: frames found per CPU second",
               bench::Fmt("%.1f M/s", double(found) / seconds / 1e6));
    bench::Row(
        "scanner", "Modbus RTU kinds: CPU per received MB",
        bench::Fmt("%.2f ms", seconds * 1e3 / (double(stream.size()) * double(passes) / 1e6)));
}

// Eight fields of every type read from a 26-byte frame, a million times.
void MeasureDecode()
{
    const FrameDefinition d = FrameDefinition::Parse(R"(version = 1
[start]
header = "AA"
[length]
fixed = 26
[checksum]
kind = "sum8"
[[field]]
name = "state"
offset = 1
type = "u8"
values = { 0 = "idle", 1 = "run", 2 = "alarm" }
[[field]]
name = "offset"
offset = 2
type = "i8"
[[field]]
name = "speed"
offset = 3
type = "u16"
order = "little"
unit = "rpm"
[[field]]
name = "temperature"
offset = 5
type = "i16"
scale = 0.1
unit = "°C"
[[field]]
name = "count"
offset = 7
type = "u32"
[[field]]
name = "position"
offset = 11
type = "i32"
order = "little"
scale = 0.001
add = -10
[[field]]
name = "pressure"
offset = 15
type = "f32"
unit = "bar"
[[field]]
name = "mode"
offset = 19
type = "bits"
bits = { from = 2, count = 3 }
values = { 0 = "off", 5 = "auto" }
)");
    constexpr int Frames = 1'000'000;
    std::mt19937 random(11);
    std::vector<std::uint8_t> frames(std::size_t(Frames) * 26);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = std::uint8_t(random() % 3); // small values: some names found, most not
    double sum = 0;
    const double cpu = ThreadCpuSeconds();
    for (int i = 0; i < Frames; ++i) {
        const std::span<const std::uint8_t> frame(frames.data() + std::size_t(i) * 26, 26);
        for (const Field &f : d.fields) {
            const FieldValue v = d.decode(f, frame);
            sum += v.value + double(v.name.size());
        }
    }
    const double seconds = ThreadCpuSeconds() - cpu;
    bench::Row("scanner", "decode 8 fields of mixed types: CPU per frame",
               bench::Fmt("%.0f ns", seconds * 1e9 / Frames));
    if (sum == 0.5) // keeps the work from being dropped
        std::puts("");
}

} // namespace

int main(int argc, char **argv)
{
    const long long frames = std::max(1LL, argc > 1 ? std::atoll(argv[1]) : 10'000'000);
    Measure("default, header AA", DefaultDefinition(), frames, 29e6);
    Measure("default, no header", DefaultDefinition(std::nullopt), frames, 29e6);
    Measure("CRC-16/XMODEM, header AA", CrcFrame("CRC-16/XMODEM", true), frames, 10e6);
    Measure("CRC-16/XMODEM, no header", CrcFrame("CRC-16/XMODEM", false), frames, 10e6);
    Measure("CRC-32, header AA", CrcFrame("CRC-32", true), frames, 10e6);
    Measure("CRC-32, no header", CrcFrame("CRC-32", false), frames, 10e6);
    MeasureFramed("Modbus RTU by silence, CRC-16/MODBUS",
                  "version = 1\n[framing]\nkind = \"silence\"\nchars = 3.5\n[checksum]\n"
                  "kind = \"crc\"\ncrc = \"CRC-16/MODBUS\"\norder = \"little\"\n",
                  true, frames, 10e6);
    MeasureFramed("HDLC, CRC-16/IBM-SDLC",
                  "version = 1\n[framing]\nkind = \"hdlc\"\n[checksum]\nkind = \"crc\"\n"
                  "crc = \"CRC-16/IBM-SDLC\"\norder = \"little\"\n",
                  false, frames, 10e6);
    MeasureKinds(frames);
    MeasureDecode();
    return 0;
}
