// Test sequences in the window, on a pseudo-terminal, each run from Tools > Run Sequence… as
// the operator runs one: how close a sequence's 10 ms waits keep to 10 ms (the spread of the
// time between two waits' ends, p50 and p99), and the CPU of a sequence that sends every 1 ms
// for 10 s (the whole process: the log, the dialog's verdicts and the repaints included).
//
//   bench_sequence [seconds of the 1 ms sequence, default 10]

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/Main.h"
#include "app/SequenceDialog.h"
#include "session/SequenceRun.h"
#include "testsupport/CpuTime.h"
#include "testsupport/Find.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// The sequence `text`, written to a file, opened in Tools > Run Sequence… and run to its end
// with the dialog's Run; the verdicts' times.
std::vector<hexframe::Micros> Run(TForm1 &form, const std::string &text)
{
    QTemporaryDir dir;
    QFile file(QDir(dir.path()).filePath(QStringLiteral("bench.seq")));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()))
        qFatal("the sequence file could not be written");
    file.close();
    Find<QAction>(form, QStringLiteral("actionRunSequence"))->trigger();
    auto *dialog = Find<hexframe::SequenceDialog>(form, QStringLiteral("SequenceDialog"));
    {
        QEventLoop loop;
        QObject::connect(dialog, &hexframe::SequenceDialog::loaded, &loop, &QEventLoop::quit);
        dialog->load(file.fileName());
        if (dialog->loading())
            loop.exec();
    }
    bool passed = false;
    {
        QEventLoop loop;
        QObject::connect(dialog, &hexframe::SequenceDialog::finished, &loop, [&](bool ok) {
            passed = ok;
            loop.quit();
        });
        Find<QPushButton>(*dialog, QStringLiteral("runSequence"))->click();
        if (dialog->running())
            loop.exec();
    }
    const hexframe::SequenceRun *run = dialog->currentRun();
    if (!run || !passed)
        qFatal("the sequence failed");
    std::vector<hexframe::Micros> at;
    for (const hexframe::SequenceRun::Verdict &v : run->verdicts())
        at.push_back(v.at);
    dialog->close();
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
