// What the window costs when nothing happens, and at a 1 ms repeat: the wake-ups of each of
// its threads over a stretch of time, counted by the kernel (each thread's voluntary and
// involuntary context switches in /proc/self/task), with everything open that can be: the
// port, the recording, Auto Reply answering, the frame check.
//   bench_idle [seconds]   (10 unless given)

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/CaretBlink.h"
#include "app/Main.h"
#include "record/RecordingWriter.h"
#include "session/AutoReply.h"
#include "session/Settings.h"
#include "testsupport/Find.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

struct ThreadSwitches
{
    std::string name;
    long long count = 0;
};

// Every thread of this process: its name and context switches so far.
std::map<std::string, ThreadSwitches> Switches()
{
    std::map<std::string, ThreadSwitches> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream status("/proc/self/task/" + tid.toStdString() + "/status");
        ThreadSwitches t;
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                t.name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.find("ctxt_switches:") != std::string::npos)
                t.count += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
        threads[tid.toStdString()] = t;
    }
    return threads;
}

// Runs the event loop for `seconds` and gives each thread's wake-ups a second meanwhile
// (the device's own thread left out); the one timer that ends the wait is the main thread's
// only wake-up of its own.
void Measure(const char *what, double seconds)
{
    const auto before = Switches();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const auto after = Switches();
    double total = 0;
    for (const auto &[tid, t] : after) {
        if (t.name == "bench-device")
            continue;
        const auto was = before.find(tid);
        const long long n = t.count - (was == before.end() ? 0 : was->second.count);
        const double perSecond = double(n) / seconds;
        total += perSecond;
        bench::Row("idle", std::string(what) + ": thread " + t.name,
                   bench::Fmt("%.1f /s", perSecond));
    }
    bench::Row("idle", std::string(what) + ": every thread", bench::Fmt("%.1f /s", total),
               std::string(what) == "idle" ? "0 /s" : "",
               std::string(what) == "idle" ? int(total < 0.5) : -1);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PtyPeer peer;
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    QTemporaryDir folder;

    // The device echoes whatever it is sent; it sleeps in poll() while nothing comes.
    int stopPipe[2];
    if (::pipe(stopPipe) != 0)
        qFatal("pipe failed");
    std::thread device([&] {
        pthread_setname_np(pthread_self(), "bench-device");
        std::uint8_t buf[4096];
        for (;;) {
            pollfd p[2] = {{peer.master(), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN))
                return;
            const std::size_t n = peer.readSome(buf, sizeof buf);
            if (n > 0) [[maybe_unused]]
                const ssize_t w = ::write(peer.master(), buf, n);
        }
    });

    {
        // The settings outlive the window, which writes to them until it goes.
        QSettings settings(QDir(folder.path()).filePath(QStringLiteral("hexframe.conf")),
                           QSettings::IniFormat);
        TForm1 form;
        form.useRecordingFolder(folder.path(), std::uint64_t(1) << 30);
        // Auto Reply answering by the rules file of the last run: Tools > Auto Reply...,
        // Reload, Answer Frames.
        const QString rules = QDir(folder.path()).filePath(QStringLiteral("bench.rules"));
        {
            std::ofstream out(rules.toStdString());
            out << "AA ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? "
                   "?? ?? ?? ?? -> 55 == == == == == == == == == == == == == == == "
                   "== == == == == == == == == ==\n";
        }
        settings.setValue(hexframe::settings::RulesFile.key, rules);
        form.useSettings(&settings);
        Find<QAction>(form, QStringLiteral("actionAutoReply"))->trigger();
        auto *dialog = Find<QDialog>(form, QStringLiteral("AutoReplyDialog"));
        Find<QPushButton>(*dialog, QStringLiteral("reloadRules"))->click();
        if (!WaitFor([&] { return form.session().autoReply().hasRules(); }, 10000))
            qFatal("the rules were not loaded");
        Find<QCheckBox>(*dialog, QStringLiteral("answerFrames"))->setChecked(true);
        dialog->close();
        OpenCom1(form);
        // A frame each way first, so that every part has started and settled; then the
        // operator's hands off the keyboard and the mouse long enough for the caret to stop
        // blinking, as it does on the desktop.
        Click(form, "btnSend");
        QEventLoop settle;
        QTimer::singleShot(hexframe::CaretBlink::IdleMs + 1500, &settle, &QEventLoop::quit);
        settle.exec();

        Measure("idle", seconds);

        Find<QLineEdit>(form, QStringLiteral("Edit26"))->setText(QStringLiteral("1"));
        Click(form, "Button1");
        Measure("1 ms repeat, echoed", seconds);
        Click(form, "Button2");
    }
    [[maybe_unused]] const ssize_t w = ::write(stopPipe[1], "x", 1);
    device.join();
    return 0;
}
