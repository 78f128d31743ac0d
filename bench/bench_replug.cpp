// Re-plugging with Reconnect Automatically: a pseudo-terminal behind a link is taken away and
// put back while the repeat sends every 10 ms. Prints how long the window takes to reopen the
// device once its link is back, and the CPU the program uses while the device is away.

#include "BenchCommon.h"
#include "app/Main.h"
#include "clock/Clock.h"
#include "tests/support/Controls.h"
#include "tests/support/WaitUntil.h"
#include "testsupport/CpuTime.h"
#include "testsupport/Find.h"
#include "testsupport/PtyDevice.h"
#include "testsupport/ScopedEnv.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 20;
    QTemporaryDir dir;
    const std::string link = dir.filePath(QStringLiteral("adapter")).toStdString();
    ScopedEnv com1("HEXFRAME_COM1", link);
    auto device = std::make_unique<PtyDevice>(nullptr);
    if (::symlink(device->path().c_str(), link.c_str()) != 0)
        return 1;

    TForm1 form;
    form.show();
    ChooseReconnect(form, true);
    Find<QPushButton>(form, "btnOpen")->click();
    Find<QLineEdit>(form, "Edit26")->setText(QStringLiteral("10"));
    Find<QPushButton>(form, "Button1")->click();

    std::vector<double> reconnectMs;
    double awayCpu = 0, awaySeconds = 0, waitCpu = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        std::uint8_t buf[4096];
        std::size_t got = 0;
        if (!WaitUntil([&] { return (got += device->readSome(buf, sizeof buf)) > 0; }, 5000))
            return 2;
        ::unlink(link.c_str());
        device.reset();
        if (!WaitUntil([&] { return AwaitingShown(form); }, 5000))
            return 3;
        // Away for a second: what the program spends meanwhile (the repeat's sends of a
        // closed port are logged as always; nothing polls for the device).
        double cpu0 = ProcessCpuSeconds();
        bench::Idle(1000);
        awayCpu += ProcessCpuSeconds() - cpu0;
        awaySeconds += 1;
        // The same second with the repeat stopped: the wait alone.
        Find<QPushButton>(form, "Button2")->click();
        cpu0 = ProcessCpuSeconds();
        bench::Idle(1000);
        waitCpu += ProcessCpuSeconds() - cpu0;
        device = std::make_unique<PtyDevice>(nullptr);
        const hexframe::Micros back = hexframe::Now();
        if (::symlink(device->path().c_str(), link.c_str()) != 0)
            return 4;
        if (!WaitUntil([&] { return PortShownOpen(form); }, 5000))
            return 5;
        reconnectMs.push_back(double(hexframe::Now() - back) / 1000.0);
        Find<QPushButton>(form, "Button1")->click(); // the repeat again
    }
    std::sort(reconnectMs.begin(), reconnectMs.end());
    bench::Row("replug", std::to_string(cycles) + " cycles at a 10 ms repeat: all reconnected",
               std::to_string(reconnectMs.size()));
    bench::Row("replug", "link back to port open: median",
               bench::Fmt("%.1f ms", reconnectMs[reconnectMs.size() / 2]));
    bench::Row("replug", "link back to port open: longest",
               bench::Fmt("%.1f ms", reconnectMs.back()));
    bench::Row("replug", "CPU while the device is away (sends of a closed port logged)",
               bench::Fmt("%.2f %% of a core", 100.0 * awayCpu / awaySeconds));
    bench::Row("replug", "CPU while the device is away, repeat stopped",
               bench::Fmt("%.3f %% of a core", 100.0 * waitCpu / awaySeconds));
    return 0;
}
