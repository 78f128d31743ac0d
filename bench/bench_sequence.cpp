// Test sequences in the window, on a pseudo-terminal: how close a sequence's 10 ms waits keep
// to 10 ms (the spread of the time between two waits' ends, p50 and p99), and the CPU of a
// sequence that sends every 1 ms for 10 s (the whole process, log and repaints included).
//
//   bench_sequence [seconds of the 1 ms sequence, default 10]

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/Main.h"
#include "frame/Sequence.h"
#include "session/SequenceRun.h"
#include "testsupport/CpuTime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs the sequence to its end; the verdicts' times.
std::vector<hexframe::Micros> Run(TForm1 &form, const std::string &text)
{
    hexframe::SequenceRun run(form.session(),
                              hexframe::Sequence::Parse(text, form.session().definition()));
    QEventLoop loop;
    QObject::connect(&run, &hexframe::SequenceRun::finished, &loop, &QEventLoop::quit);
    run.start();
    if (run.running())
        loop.exec();
    if (!run.passed())
        qFatal("the sequence failed");
    std::vector<hexframe::Micros> at;
    for (const hexframe::SequenceRun::Verdict &v : run.verdicts())
        at.push_back(v.at);
    return at;
}

double Percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PtyPeer peer;
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;

    // The device reads everything, as a real one would.
    std::atomic<bool> stop = false;
    std::thread device([&] {
        std::uint8_t buf[65536];
        while (!stop) {
            pollfd p{peer.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                peer.readSome(buf, sizeof buf);
        }
    });

    TForm1 form;
    OpenCom1(form);

    // 10 ms waits: the time between the ends of two.
    const int waits = 500;
    const std::vector<hexframe::Micros> at =
        Run(form, "repeat " + std::to_string(waits) + "\n  wait 10 ms\nend\n");
    std::vector<double> gaps;
    std::vector<double> off;
    for (std::size_t i = 1; i < at.size(); ++i) {
        gaps.push_back(double(at[i] - at[i - 1]) / 1000.0);
        off.push_back(std::abs(double(at[i] - at[i - 1]) / 1000.0 - 10.0));
    }
    const double p99off = Percentile(off, 0.99);
    bench::Row("sequence", bench::Fmt("%.0f waits of 10 ms: between two, p50", waits),
               bench::Fmt("%.3f ms", Percentile(gaps, 0.5)));
    bench::Row("sequence", "the same, p99 away from 10 ms", bench::Fmt("%.3f ms", p99off),
               "<= 1 ms", p99off <= 1.0);
    const double drift = double(at.back() - at.front()) / 1000.0 - 10.0 * double(at.size() - 1);
    bench::Row("sequence", "drift over the run", bench::Fmt("%.3f ms", drift));

    // A send every 1 ms.
    const int sends = seconds * 1000;
    const std::string frame =
        "AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ??";
    QElapsedTimer wall;
    wall.start();
    const double cpu = ProcessCpuSeconds();
    Run(form, "repeat " + std::to_string(sends) + "\n  send " + frame + "\n  wait 1 ms\nend\n");
    const double used = ProcessCpuSeconds() - cpu;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    bench::Row("sequence",
               bench::Fmt("a send every 1 ms for %.0f s: CPU of a core", double(seconds)),
               bench::Fmt("%.1f %%", 100.0 * used / elapsed));
    bench::Row("sequence", "the same: time taken", bench::Fmt("%.2f s", elapsed));

    stop = true;
    device.join();
    return 0;
}
