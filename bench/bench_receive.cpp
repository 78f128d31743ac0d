// Receiving through the real control on a pseudo-terminal, into the real window's log.
//   (a) the peer writes 10 MB as fast as it can;
//   (b) the peer writes 26 bytes every 2 ms for 30 s;
//   (c) frames at a steady pace with the frame check off or on (see --check below);
//   (d) the flood of (a) while the window's thread is held up for 150 ms after every 100 ms
//       of running (a loaded machine, a slow disk), three times.
// Prints throughput, CPU of the window's thread, bytes lost, the longest stretch without
// event processing and memory growth per MB received.
//
//   bench_receive [MB for (a), default 10] [seconds for (b), default 30]
//   bench_receive --check on|off MB      (c) alone, for counting instructions

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "frame/FrameScanner.h"
#include "testsupport/CpuTime.h"
#include "testsupport/Find.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

// View > Follow New Lines, checked or not.
void FollowNewLines(TForm1 &form, bool on)
{
    Find<QAction>(form, QStringLiteral("actionFollowNewLines"))->setChecked(on);
}

struct Run
{
    double seconds = 0, cpu = 0, longestGapMs = 0;
    long long shown = 0, rssGrowth = 0;
    bool intact = false;
};

// Runs the event loop until the log holds `total` received bytes (or `timeoutMs` passes),
// while the peer runs `feed` on its own thread.
template <class Feed>
Run Receive(TForm1 &form, const std::vector<std::uint8_t> &data, Feed feed, int timeoutMs,
            int tickMs = 1, int holdUpMs = 0)
{
    hexframe::LogView &log = *Find<hexframe::LogView>(form, "ListBox1");
    log.clear();
    Run run;
    const long long rssBefore = bench::ResidentBytes();
    const double cpuBefore = ThreadCpuSeconds();
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    qint64 counted = 0;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestGapMs = std::max(run.longestGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        for (; counted < log.count(); ++counted)
            run.shown += qint64(log.lines().payload(std::size_t(counted)).size());
        if (run.shown >= qint64(data.size()) || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    ticker.start(tickMs);
    QTimer holdUp;
    holdUp.setSingleShot(true);
    QObject::connect(&holdUp, &QTimer::timeout, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(holdUpMs));
        holdUp.start();
    });
    if (holdUpMs > 0)
        holdUp.start(100);
    std::thread peer(feed);
    loop.exec();
    peer.join();
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = ThreadCpuSeconds() - cpuBefore;
    run.rssGrowth = bench::ResidentBytes() - rssBefore;
    std::vector<std::uint8_t> got;
    got.reserve(data.size());
    for (qint64 row = 0; row < log.count(); ++row) {
        const auto bytes = log.lines().payload(std::size_t(row));
        got.insert(got.end(), bytes.begin(), bytes.end());
    }
    run.intact = got == data;
    return run;
}

void Report(const char *name, const Run &r, std::size_t bytes)
{
    const double mb = double(bytes) / 1e6;
    const std::string n = name;
    bench::Row("receive", n + ": throughput", bench::Fmt("%.2f MB/s", mb / r.seconds));
    bench::Row("receive", n + ": CPU of the window's thread", bench::Fmt("%.3f s/MB", r.cpu / mb));
    bench::Row("receive", n + ": CPU share of one core",
               bench::Fmt("%.2f %%", 100 * r.cpu / r.seconds));
    bench::Row("receive", n + ": bytes lost or changed",
               r.intact ? "0"
                        : std::to_string(std::max<long long>(0, qint64(bytes) - r.shown)) +
                              " (or changed)",
               "0", r.intact);
    bench::Row("receive", n + ": longest stretch without event processing",
               bench::Fmt("%.1f ms", r.longestGapMs));
    bench::Row("receive", n + ": resident memory growth per MB",
               bench::Fmt("%.0f KB", double(r.rssGrowth) / 1024 / mb));
}

// Frames, one in a hundred bad, `mb` of them in 2048-byte chunks `paceMs` apart: each chunk
// is one event, one read and one line, however busy the machine, so that runs with the frame
// check off and on do the same work but for the check.
Run ReceiveFrames(TForm1 &form, PtyPeer &peer, double mb, int paceMs)
{
    std::mt19937 random(2);
    std::vector<std::uint8_t> framed;
    for (std::size_t f = 0; framed.size() < std::size_t(mb * 1e6); ++f) {
        std::uint8_t frame[hexframe::FrameLength] = {0xAA};
        for (std::size_t j = 1; j < hexframe::ChecksumIndex; ++j)
            frame[j] = std::uint8_t(random());
        frame[hexframe::ChecksumIndex] =
            std::uint8_t(hexframe::Checksum(frame, hexframe::ChecksumIndex) + (f % 100 == 0));
        framed.insert(framed.end(), frame, frame + hexframe::FrameLength);
    }
    const auto paced = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0, n = 0; at < framed.size(); at += 2048, ++n) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(paceMs * n));
            peer.writeAll(framed.data() + at, std::min<std::size_t>(2048, framed.size() - at));
        }
    };
    return Receive(form, framed, paced, 600'000, 100);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PtyPeer peer;
    QApplication app(argc, argv);

    // bench_receive --check on|off MB: frames at a steady pace with the frame check as given,
    // nothing else. scripts/bench.sh counts the instructions of such runs with callgrind,
    // which, unlike the clock on a shared machine, gives the same count every time.
    if (argc == 4 && std::string(argv[1]) == "--check") {
        TForm1 form;
        OpenCom1(form);
        Find<QAction>(form, QStringLiteral("actionFrameCheck"))
            ->setChecked(std::string(argv[2]) == "on");
        const Run r = ReceiveFrames(form, peer, std::atof(argv[3]), 100);
        const hexframe::FrameCounts &c = form.session().frameCounts();
        std::printf("check %s: %s, frames %llu ok %llu bad\n", argv[2],
                    r.intact ? "intact" : "NOT intact", (unsigned long long)c.ok,
                    (unsigned long long)c.bad);
        return r.intact ? 0 : 1;
    }
    // bench_receive --stream SECONDS [follow]: the steady stream below alone, unwatched, for a
    // profiler to look at (perf record -g -p ...).
    if (argc >= 3 && std::string(argv[1]) == "--stream") {
        TForm1 form;
        OpenCom1(form);
        FollowNewLines(form, argc > 3 && std::string(argv[3]) == "follow");
        const std::size_t frames = std::size_t(std::atof(argv[2]) * 500);
        std::vector<std::uint8_t> steady(frames * 26, 0x5A);
        const Run r = Receive(
            form, steady,
            [&] {
                const auto start = std::chrono::steady_clock::now();
                for (std::size_t f = 0; f < frames; ++f) {
                    std::this_thread::sleep_until(start + std::chrono::milliseconds(2 * (f + 1)));
                    peer.writeAll(steady.data() + f * 26, 26);
                }
            },
            int(std::atof(argv[2]) * 1000) + 10'000, 100);
        std::printf("stream: %.2f %% of a core, %.3f s/MB, %s\n", 100 * r.cpu / r.seconds,
                    r.cpu / (double(steady.size()) / 1e6), r.intact ? "intact" : "NOT intact");
        return 0;
    }
    const double floodMb = argc > 1 ? std::atof(argv[1]) : 10;
    const double steadySeconds = argc > 2 ? std::atof(argv[2]) : 30;

    TForm1 form;
    OpenCom1(form);

    std::mt19937 random(1);
    std::vector<std::uint8_t> flood(std::size_t(floodMb * 1e6));
    for (auto &b : flood)
        b = std::uint8_t(random());
    const Run a = Receive(
        form, flood, [&] { peer.writeAll(flood.data(), flood.size()); }, 600'000);
    Report("(a) flood", a, flood.size());
    const double floodRate = double(flood.size()) / 1e6 / a.seconds;
    const double floodCpu = a.cpu / (double(flood.size()) / 1e6);
    bench::Row("receive", "(a) flood: throughput against its target",
               bench::Fmt("%.2f MB/s", floodRate), ">= 10 MB/s", floodRate >= 10);
    bench::Row("receive", "(a) flood: CPU against its target", bench::Fmt("%.3f s/MB", floodCpu),
               "<= 0.05 s/MB", floodCpu <= 0.05);
    bench::Row("receive", "(a) flood: longest stretch against its target",
               bench::Fmt("%.1f ms", a.longestGapMs), "<= 16 ms", a.longestGapMs <= 16);

    long long heldLost = 0;
    double heldSeconds = 0;
    for (int i = 0; i < 3; ++i) {
        const Run d = Receive(
            form, flood, [&] { peer.writeAll(flood.data(), flood.size()); }, 600'000, 1, 150);
        heldLost += d.intact ? 0 : std::max<long long>(1, qint64(flood.size()) - d.shown);
        heldSeconds += d.seconds;
    }
    bench::Row("receive", "(d) flood, window held up: throughput",
               bench::Fmt("%.2f MB/s", 3 * double(flood.size()) / 1e6 / heldSeconds));
    bench::Row("receive", "(d) flood, window held up: bytes lost in 3 runs",
               std::to_string(heldLost), "0", heldLost == 0);

    const std::size_t frames = std::size_t(steadySeconds * 500);
    std::vector<std::uint8_t> steady(frames * 26);
    for (auto &b : steady)
        b = std::uint8_t(random());
    const auto device = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t f = 0; f < frames; ++f) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(2 * (f + 1)));
            peer.writeAll(steady.data() + f * 26, 26);
        }
    };
    // Twice: once watched every millisecond for the longest stretch without event
    // processing, once watched every 100 ms so that the watching costs next to nothing.
    const Run b = Receive(form, steady, device, int(steadySeconds * 1000) + 10'000);
    Report("(b) 26 B / 2 ms", b, steady.size());
    const Run quiet = Receive(form, steady, device, int(steadySeconds * 1000) + 10'000, 100);
    const double share = 100 * quiet.cpu / quiet.seconds;
    bench::Row("receive", "(b) CPU share of one core, unwatched run", bench::Fmt("%.2f %%", share),
               "< 5 %", share < 5);
    bench::Row("receive", "(b) bytes lost or changed, unwatched run", quiet.intact ? "0" : "some",
               "0", quiet.intact);

    // The same stream with View > Follow New Lines on: every line scrolls the view.
    FollowNewLines(form, true);
    const Run following = Receive(form, steady, device, int(steadySeconds * 1000) + 10'000, 100);
    FollowNewLines(form, false);
    const double followShare = 100 * following.cpu / following.seconds;
    bench::Row("receive", "(b) with Follow New Lines: CPU share of one core",
               bench::Fmt("%.2f %%", followShare), "<= 3 %", followShare <= 3);
    return 0;
}
