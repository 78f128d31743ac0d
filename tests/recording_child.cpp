// The process the crash test kills: records a 26-byte line every millisecond and tells its
// parent on stdout, as "<line number> <CLOCK_MONOTONIC ns>\n", once each line has been
// appended, so that the parent knows what the writer had been given when the kill came.
//   recording_child <folder>

#include "record/RecordingWriter.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

using namespace hexframe;

namespace {

long long MonotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    RecordingWriter writer(argv[1], Now(), [](const std::system_error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        _exit(3);
    });
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (unsigned long long line = 0;; ++line) {
        std::uint8_t frame[26] = {0xAA};
        std::memcpy(frame + 1, &line, sizeof line);
        writer.append(LineKind::Send, Now(), frame);
        char report[64];
        const int n = std::snprintf(report, sizeof report, "%llu %lld\n", line, MonotonicNs());
        if (::write(STDOUT_FILENO, report, std::size_t(n)) != n)
            return 4;
        next.tv_nsec += 1'000'000;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
