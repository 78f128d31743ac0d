// The recording: what appending costs the window's thread (at the 1 ms repeat's mix of one
// sent and one received 26-byte line a millisecond, and flat out), how fast the writer's
// thread takes lines to the file, what a line costs on disk, and how long an export takes.
//
//   bench_record [lines exported at most, default 10000000]

#include "BenchCommon.h"
#include "record/Export.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"
#include "testsupport/CpuTime.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace hexframe;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;

double Since(Steady::time_point t)
{
    return std::chrono::duration<double>(Steady::now() - t).count();
}

std::vector<std::uint8_t> Frame(std::uint8_t seed)
{
    std::vector<std::uint8_t> f(26);
    std::iota(f.begin(), f.end(), seed);
    return f;
}

// Per line at the 1 ms repeat, with a real millisecond between ticks so that the writer's
// thread and the caches (cold after each idle millisecond) behave as they would. The thread's
// CPU clock is no use at this scale: reading it is a system call that costs more than an
// append (about 1.7 us on this machine). So each tick's two appends are timed on the
// monotonic clock (a few tens of ns to read), whose time is an upper bound of the CPU time.
void AppendAtTheRepeat(const std::string &folder, int ticks)
{
    RecordingWriter writer(folder + "/repeat", Now(), {});
    const auto send = Frame(0xAA), received = Frame(0x10);
    std::vector<double> wall;
    wall.reserve(std::size_t(ticks));
    auto next = Steady::now();
    for (int i = 0; i < ticks; ++i) {
        const auto t = Steady::now();
        writer.append(LineKind::Send, Now(), send);
        writer.append(LineKind::Received, Now(), received);
        wall.push_back(Since(t) / 2);
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    std::sort(wall.begin(), wall.end());
    const double median = wall[wall.size() / 2];
    bench::Row("record", "append at the 1 ms mix, caller's time per line, median",
               bench::Fmt("%.0f ns", median * 1e9), "<= 1000 ns", median <= 1e-6);
    bench::Row("record", "  the same, p90 / p99",
               bench::Fmt("%.0f", wall[wall.size() * 9 / 10] * 1e9) +
                   bench::Fmt(" / %.0f ns", wall[wall.size() * 99 / 100] * 1e9));
}

void AppendFlatOut(const std::string &folder, long long lines)
{
    const auto send = Frame(0xAA), received = Frame(0x10);
    RecordingWriter writer(folder + "/flat", Now(), {});
    const auto wall = Steady::now();
    const double cpu = ThreadCpuSeconds();
    for (long long i = 0; i < lines; ++i)
        writer.append(i % 2 ? LineKind::Received : LineKind::Send, Now(), i % 2 ? received : send);
    const double appendCpu = ThreadCpuSeconds() - cpu;
    writer.flush();
    const double seconds = Since(wall);
    bench::Row("record",
               bench::Fmt("append flat out, caller's CPU per line (%.0f lines)", double(lines)),
               bench::Fmt("%.0f ns", appendCpu / double(lines) * 1e9), "<= 1000 ns",
               appendCpu / double(lines) <= 1e-6);
    bench::Row("record", "writer end to end, appended to written (lines/s)",
               bench::Fmt("%.2f M/s", double(lines) / seconds / 1e6));
    bench::Row("record", "  lines dropped on the way", std::to_string(writer.droppedLines()));
    const double perLine = double(writer.writtenBytes() - 24) / double(lines);
    bench::Row("record", "file bytes per 26-byte line, seconds into a session",
               bench::Fmt("%.1f B", perLine), "<= 40 B", perLine <= 40);
    std::vector<std::uint8_t> one;
    recording::EncodeRecord(one, 0, LineKind::Received, 7LL * 24 * 3600 * 1'000'000, received);
    bench::Row("record", "  the same, a week into a session",
               bench::Fmt("%.0f B", double(one.size())), "<= 40 B", one.size() <= 40);
}

void Export(const std::string &folder, long long lines)
{
    const std::string recording = folder + "/export.hxrec";
    {
        std::vector<std::uint8_t> bytes;
        const Micros start = Now();
        recording::EncodeHeader(bytes, start);
        std::ofstream out(recording, std::ios::binary);
        const auto send = Frame(0xAA), received = Frame(0x10);
        for (long long i = 0; i < lines; ++i) {
            recording::EncodeRecord(bytes, start, i % 2 ? LineKind::Received : LineKind::Send,
                                    start + i * 500, i % 2 ? received : send);
            if (bytes.size() > (std::size_t(8) << 20)) {
                out.write(reinterpret_cast<const char *>(bytes.data()),
                          std::streamsize(bytes.size()));
                bytes.clear();
            }
        }
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    for (const ExportFormat format : {ExportFormat::Text, ExportFormat::Csv}) {
        const std::string output =
            folder + (format == ExportFormat::Text ? "/out.txt" : "/out.csv");
        const auto wall = Steady::now();
        ExportRecording(recording, output, format);
        const double seconds = Since(wall);
        const bool million = lines == 1'000'000;
        bench::Row("record",
                   bench::Fmt("export %.0f lines to ", double(lines)) +
                       (format == ExportFormat::Text ? ".txt" : ".csv") +
                       bench::Fmt(" (%.0f MB)", double(fs::file_size(output)) / 1e6),
                   bench::Fmt("%.2f s", seconds), million ? "< 1 s" : "",
                   million ? int(seconds < 1) : -1);
        fs::remove(output);
    }
    fs::remove(recording);
}

// What a quiet spell costs a writer into what no sync applies to (a pipe, /dev/null): the
// process's CPU over a second once the sync would have been due, with one line written before.
void QuietUnsyncable(const fs::path &folder)
{
    const fs::path fifo = folder / "quiet.hxrec";
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        return;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    for (const std::string &path : {fifo.string(), std::string("/dev/null")}) {
        hexframe::RecordingWriter writer(hexframe::RecordingWriter::AtPath{path}, 0,
                                         [](const std::system_error &) {});
        const std::uint8_t line[] = {'l', 'i', 'n', 'e'};
        writer.append(hexframe::LineKind::Text, 0, line);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(hexframe::RecordingWriter::SyncIntervalMs + 200));
        const double cpu = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double used = ProcessCpuSeconds() - cpu;
        bench::Row("record",
                   std::string("quiet into ") + (path == fifo.string() ? "a pipe" : "/dev/null") +
                       ", nothing to sync: CPU",
                   bench::Fmt("%.3f %%", 100 * used), "< 33 %", used < 0.33);
    }
    if (reader >= 0)
        ::close(reader);
    fs::remove(fifo);
}

} // namespace

int main(int argc, char **argv)
{
    const long long maxExport = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    const fs::path folder =
        fs::temp_directory_path() / ("bench_record." + std::to_string(getpid()));
    fs::create_directories(folder);
    AppendAtTheRepeat(folder.string(), 3000);
    AppendFlatOut(folder.string(), 2'000'000);
    QuietUnsyncable(folder);
    for (long long lines = 1'000'000; lines <= maxExport; lines *= 10)
        Export(folder.string(), lines);
    fs::remove_all(folder);
}
