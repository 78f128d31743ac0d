// hexframe against the terminal programs, in one run on one machine: a device on a
// pseudo-terminal sends 26 bytes every 2 ms, and each program shows the stream for a while.
// The figure is CPU seconds per MB received: for hexframe every thread of its process (the
// window and all, the device's own thread left out), for a terminal program its own process
// (the terminal that draws it is not counted; `script` stands in for one here).
//   bench_peers [seconds] [runs]   (20 and 3 unless given; each program runs that often, in turn)

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/Main.h"
#include "testsupport/CpuTime.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

constexpr std::size_t FrameBytes = 26;
constexpr int PeriodMs = 2;

// The device: a frame every PeriodMs for `seconds`, on its own thread; its CPU is its own.
struct Device
{
    PtyPeer &peer;
    double cpu = 0;
    std::size_t sent = 0;

    void run(double seconds)
    {
        const std::uint8_t frame[FrameBytes] = {
            0xAA, 0x00, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x98};
        const auto start = std::chrono::steady_clock::now();
        const auto frames = std::size_t(seconds * 1000 / PeriodMs);
        for (std::size_t f = 0; f < frames; ++f) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(PeriodMs * (f + 1)));
            if (!peer.writeAll(frame, FrameBytes, 1000))
                break;
            sent += FrameBytes;
        }
        cpu = ThreadCpuSeconds();
    }
};

// utime + stime of a process, in seconds; -1 once it is gone.
double ProcessCpu(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return -1;
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
        if (i == 15)
            break;
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The child of `parent` named `comm`, once it is there.
pid_t ChildNamed(pid_t parent, const std::string &comm)
{
    for (int tries = 0; tries < 200; ++tries) {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" +
                               std::to_string(parent) + "/children");
        pid_t child = 0;
        while (children >> child) {
            std::ifstream name("/proc/" + std::to_string(child) + "/comm");
            std::string got;
            std::getline(name, got);
            if (got == comm)
                return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// A terminal program on the slave, in a terminal of its own (script), its output thrown away.
double Terminal(const std::string &program, const std::string &command, double seconds)
{
    PtyPeer peer;
    const std::string line = command + " " + peer.path();
    const char *argv[] = {"script", "-qfec", line.c_str(), "/dev/null", nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t script = 0;
    if (posix_spawnp(&script, "script", &files, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&files);
    const pid_t pid = ChildNamed(script, program);
    double perMb = -1;
    if (pid > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // opened and settled
        Device device{peer};
        const double before = ProcessCpu(pid);
        device.run(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the last frame shown
        const double after = ProcessCpu(pid);
        if (before >= 0 && after >= 0 && device.sent > 0)
            perMb = (after - before) / (double(device.sent) / 1e6);
        ::kill(pid, SIGTERM);
    }
    ::kill(script, SIGTERM);
    int status = 0;
    ::waitpid(script, &status, 0);
    return perMb;
}

// hexframe's window on the slave, the port open, the stream shown; every thread but the
// device's counted.
double Hexframe(double seconds)
{
    PtyPeer peer;
    TForm1 form;
    OpenCom1(form);
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    Device device{peer};
    const double before = ProcessCpuSeconds();
    std::thread thread([&] { device.run(seconds); });
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000) + 100, &loop, &QEventLoop::quit);
    loop.exec();
    thread.join();
    const double used = ProcessCpuSeconds() - before - device.cpu;
    return used / (double(device.sent) / 1e6);
}

std::string Figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::string text;
    for (const double x : v)
        text += (text.empty() ? "" : " ") + bench::Fmt("%.2f", x);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<double> hexframe, tio, picocom;
    for (int run = 0; run < runs; ++run) {
        hexframe.push_back(Hexframe(seconds));
        tio.push_back(Terminal("tio", "tio -b 9600", seconds));
        picocom.push_back(Terminal("picocom", "picocom -q --nolock -b 9600", seconds));
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const std::string stream = bench::Fmt("26 B / %.0f ms", PeriodMs);
    bench::Row("peers", stream + ": hexframe, CPU s per MB (runs)", Figures(hexframe));
    bench::Row("peers", stream + ": tio, CPU s per MB (runs)", Figures(tio));
    bench::Row("peers", stream + ": picocom, CPU s per MB (runs)", Figures(picocom));
    const double lightest = std::min(median(tio), median(picocom));
    bench::Row("peers", "hexframe / the lightest terminal program (medians)",
               bench::Fmt("%.2f", median(hexframe) / lightest), "<= 1.00",
               median(hexframe) <= lightest);
    return 0;
}
