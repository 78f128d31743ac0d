// How exactly a line is cut at silence, on a pseudo-terminal: a peer thread plays a 9600 baud
// 8N1 line (a character every 1042 us, each written as it would end on the wire) and sends
// Modbus RTU requests of 8 bytes with a silence of S between them; the session, over the
// control the window uses, cuts its lines at 3.5 characters (3646 us). For S around the gap,
// the share of the frames found whole (cut from the next) shows where the cut falls and how
// sharp it is: the error of a measured silence is the difference of two reads' wake-up delays.
//
//   bench_silence [frames at each silence, default 200]

#include "BenchCommon.h"
#include "clock/Clock.h"
#include "frame/FrameDefinition.h"
#include "serial/PortComm.h"
#include "session/SessionLog.h"
#include "session/TrafficSession.h"
#include "testsupport/PtyDevice.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <time.h>
#include <vector>

using namespace hexframe;

namespace {

class CountingLog : public SessionLog
{
public:
    void appendReceived(Micros, std::span<const std::uint8_t>, FrameMark,
                        const RecordPlace &) override
    {
        ++m_lines;
    }
    void appendSend(Micros, std::span<const std::uint8_t>, const RecordPlace &) override {}
    void appendNotice(Micros, std::span<const std::uint8_t>, const RecordPlace &) override {}
    std::size_t lineCount() const override { return m_lines; }

private:
    std::size_t m_lines = 0;
};

void SleepUntil(const timespec &at)
{
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

timespec Plus(timespec t, long long ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = std::max(10, argc > 1 ? std::atoi(argv[1]) : 200);
    PtyDevice peer;
    if (!peer.valid())
        return 1;
    PortComm comm;
    CountingLog log;
    TrafficSession session(comm, log);
    session.configure();
    session.setDefinition(std::make_shared<const FrameDefinition>(FrameDefinition::Parse(
        "version = 1\n[framing]\nkind = \"silence\"\nchars = 3.5\n[checksum]\nkind = \"crc\"\n"
        "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n")));
    if (!session.open(1, {.baud = 9600}))
        return 1;
    const std::vector<std::uint8_t> request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    constexpr long long CharNs = 1'041'667; // 10 bits at 9600 baud
    constexpr long long GapNs = 3'645'833;
    for (const long long offsetUs : {-800, -400, -200, -100, 0, 100, 200, 400, 800}) {
        session.setFrameCheck(false);
        session.setFrameCheck(true);
        const long long silenceNs = GapNs + offsetUs * 1000;
        std::atomic<bool> done{false};
        std::thread line([&] {
            timespec at;
            clock_gettime(CLOCK_MONOTONIC, &at);
            at = Plus(at, 20'000'000);
            for (int f = 0; f < frames; ++f) {
                for (std::size_t i = 0; i < request.size(); ++i) {
                    // Each byte written as its last bit ends; the first after the silence.
                    at = Plus(at, i == 0 && f > 0 ? silenceNs + CharNs : CharNs);
                    SleepUntil(at);
                    peer.writeAll(&request[i], 1);
                }
            }
            done = true;
        });
        while (!done)
            bench::Idle(5);
        line.join();
        bench::Idle(50); // the last line's gap passes
        const FrameCounts &counts = session.frameCounts();
        bench::Row("silence",
                   bench::Fmt("9600 8N1, silence %+.0f us off the gap: frames found whole",
                              double(offsetUs)),
                   bench::Fmt("%.1f %%", 100.0 * double(counts.ok) / frames));
        bench::Row("silence", "  lines that were no whole frame",
                   bench::Fmt("%.0f", double(counts.bad)));
    }
    session.close();
    return 0;
}
