// Ports on other machines against the same port directly, in one run: the window's COM1 on a
// pseudo-terminal, then the same kind of pseudo-terminal behind Debian's ser2net on 127.0.0.1,
// over rfc2217:// and socket://. For each:
//   - the reply time of a device that echoes each frame at once (from the write of a frame to
//     the read of its reply's first byte, as the status bar's reply time), 500 frames 5 ms
//     apart: p50 and p99;
//   - a flood from the device (MB of it): the rate until the log has it all, and the window
//     process's CPU per MB (ser2net's own is not counted);
//   - a 1 ms repeat for some seconds, each frame echoed: the window process's CPU.
//
//   bench_remote [MB of the flood, default 10] [seconds of the repeat, default 10]

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/Main.h"
#include "testsupport/CpuTime.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/Ser2net.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The device: echoes what it reads, or writes a flood, on its own thread.
class Device
{
public:
    explicit Device(PtyDevice &pty) : m_pty(pty)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Device()
    {
        m_stop = true;
        m_thread.join();
    }
    void flood(std::size_t bytes) { m_flood = bytes; }
    bool flooding() const { return m_flood > 0; }

private:
    void run()
    {
        std::vector<std::uint8_t> buf(65536);
        std::vector<std::uint8_t> chunk(4096);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = std::uint8_t(i * 7);
        while (!m_stop) {
            if (const std::size_t left = m_flood) {
                const std::size_t n = std::min(left, chunk.size());
                if (m_pty.writeAll(chunk.data(), n, 100))
                    m_flood -= n;
                continue;
            }
            pollfd p{m_pty.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const std::size_t n = m_pty.readSome(buf.data(), buf.size());
            if (n > 0)
                m_pty.writeAll(buf.data(), n, 1000);
        }
    }

    PtyDevice &m_pty;
    std::atomic<bool> m_stop = false;
    std::atomic<std::size_t> m_flood = 0;
    std::thread m_thread;
};

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

void Measure(const char *name, PtyDevice &pty, const std::string &device, int floodMb,
             int repeatSeconds)
{
    const ScopedEnv com1("HEXFRAME_COM1", device);
    TForm1 form;
    form.show();
    QApplication::processEvents();
    hexframe::TrafficSession &session = form.session();
    Click(form, "btnOpen");
    if (!WaitFor([&] { return session.portOpened(); }, 10000))
        qFatal("%s: COM1 did not open: %s", name, qPrintable(session.portState().reason));
    Device peer(pty);
    WaitMs(200);

    // Reply times: the first byte back after each write.
    std::vector<double> replies;
    hexframe::Micros sent = 0;
    bool waiting = false;
    std::uint64_t received = 0;
    QObject::connect(&session, &hexframe::TrafficSession::bytesReceived, &form,
                     [&](hexframe::Micros time, std::span<const std::uint8_t> bytes) {
                         received += bytes.size();
                         if (waiting) {
                             replies.push_back(double(time - sent) / 1000.0);
                             waiting = false;
                         }
                     });
    for (int i = 0; i < 500; ++i) {
        Click(form, "btnSend");
        sent = session.sentAt();
        waiting = true;
        WaitFor([&] { return !waiting; }, 1000);
        WaitMs(5);
    }
    bench::Row("remote", std::string(name) + ": reply time p50",
               bench::Fmt("%.3f ms", Percentile(replies, 0.5)));
    bench::Row("remote", std::string(name) + ": reply time p99",
               bench::Fmt("%.3f ms", Percentile(replies, 0.99)));

    // The flood.
    WaitMs(200);
    const std::uint64_t before = received;
    const std::size_t bytes = std::size_t(floodMb) << 20;
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    peer.flood(bytes);
    if (!WaitFor([&] { return received - before >= bytes; }, 120000))
        qFatal("%s: the flood did not all arrive (%llu of %zu bytes)", name,
               static_cast<unsigned long long>(received - before), bytes);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    bench::Row("remote", std::string(name) + ": flood, MB/s",
               bench::Fmt("%.1f MB/s", double(floodMb) / seconds));
    bench::Row("remote", std::string(name) + ": flood, CPU s per MB",
               bench::Fmt("%.4f s", cpu / double(floodMb)));

    // The 1 ms repeat.
    WaitMs(300);
    form.findChild<QLineEdit *>(QStringLiteral("Edit26"))->setText(QStringLiteral("1"));
    const double repeatCpu = ProcessCpuSeconds();
    QElapsedTimer repeatClock;
    repeatClock.start();
    Click(form, "Button1");
    WaitMs(repeatSeconds * 1000);
    Click(form, "Button2");
    const double share =
        (ProcessCpuSeconds() - repeatCpu) / (double(repeatClock.nsecsElapsed()) / 1e9);
    bench::Row("remote", std::string(name) + ": 1 ms repeat, echoed: CPU of a core",
               bench::Fmt("%.1f %%", 100.0 * share));
    Click(form, "btnClose");
    WaitMs(100);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int floodMb = argc > 1 ? std::atoi(argv[1]) : 10;
    const int repeatSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (!Ser2net::installed())
        qFatal("ser2net is not installed (scripts/deps.sh installs it)");
    {
        PtyPeer local;
        Measure("local pty", local, local.path(), floodMb, repeatSeconds);
    }
    for (const Ser2net::Mode mode : {Ser2net::Mode::Rfc2217, Ser2net::Mode::Raw}) {
        Ser2net server(mode);
        if (!server.valid())
            qFatal("ser2net did not start: %s", qPrintable(server.error()));
        Measure(mode == Ser2net::Mode::Rfc2217 ? "rfc2217 via ser2net" : "socket via ser2net",
                *server.device(), server.url().toStdString(), floodMb, repeatSeconds);
    }
    return 0;
}
