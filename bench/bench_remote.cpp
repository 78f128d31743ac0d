// Ports on other machines against the same port directly, in one run: the window's COM1 on a
// pseudo-terminal, then the same kind of pseudo-terminal behind Debian's ser2net on 127.0.0.1,
// over rfc2217:// and socket://. For each:
//   - the reply time of a device that echoes each frame at once (from the write of a frame to
//     the read of its reply's first byte, as the status bar's reply time), 500 frames 5 ms
//     apart: p50 and p99;
//   - a flood from the device (MB of it): the rate until the log has it all, and the window
//     process's CPU per MB (ser2net's own is not counted);
//   - a 1 ms repeat for some seconds, each frame echoed: the window process's CPU.
// Then, against a port server of the benchmark's own on a thread (no ser2net), in the window:
//   - 100,000 line-state notices a second (a framing error each), then 100,000 modem-state
//     notices a second: the window's CPU, the longest the event loop went without answering
//     (a call queued every millisecond: the most it waited), the notices parsed, and the
//     purges the framing errors asked for;
//   - a socket:// flood: the rate, the window process's memory before, at its end and after
//     Close, and the same for the control alone (its reads thrown away).
//
//   bench_remote [MB of the flood, default 10] [seconds of the repeat, default 10]
//                [seconds of each notice flood, default 3] [--notices: only the last part]

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/Main.h"
#include "serial/RemoteComm.h"
#include "serial/Telnet.h"
#include "testsupport/CpuTime.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/Ser2net.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
    const hexframe::TrafficSession &session = form.session();
    Click(form, "btnOpen");
    if (!WaitFor([&] { return session.PortOpened(); }, 10000))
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

// A port server on 127.0.0.1 on a thread of its own, plain POSIX sockets: over RFC 2217 it
// agrees to the COM port option and confirms every setting as asked, then sends notices at a
// rate; raw, it floods the client with bytes as fast as it takes them.
class BenchServer
{
public:
    enum class Mode
    {
        Notices,
        Flood,
    };
    BenchServer(Mode mode) : m_mode(mode)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            qFatal("the benchmark's server could not listen");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~BenchServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    QString url() const
    {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(m_mode == Mode::Flood ? "socket" : "rfc2217")
            .arg(m_port);
    }
    // Notices of `command` with `value` (alternating with `other` when it differs), `rate` a
    // second, from now on; 0 stops them.
    void notices(hexframe::telnet::ComCommand command, std::uint8_t value, std::uint8_t other,
                 int rate)
    {
        const std::lock_guard lock(m_mutex);
        m_command = command;
        m_value = value;
        m_other = other;
        m_rate = rate;
        m_since = std::chrono::steady_clock::now();
        m_sentSince = 0;
    }
    // Raw: the bytes to flood with, once the client is there.
    void flood(std::uint64_t bytes) { m_floodLeft = bytes; }
    std::uint64_t noticesSent() const { return m_noticesSent; }
    std::uint64_t purges() const { return m_purges; }
    bool connected() const { return m_connected; }

private:
    void run()
    {
        int fd = -1;
        while (!m_stop && fd < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        }
        if (fd < 0)
            return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_connected = true;
        std::vector<std::uint8_t> out;
        std::size_t outAt = 0;
        std::vector<std::uint8_t> in(65536);
        std::vector<std::uint8_t> chunk(65536);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = std::uint8_t(i * 13);
        while (!m_stop) {
            const bool pending = outAt < out.size() || m_floodLeft > 0 || m_rate > 0;
            pollfd p{fd, short(POLLIN | (pending ? POLLOUT : 0)), 0};
            ::poll(&p, 1, pending ? 1 : 20);
            const ssize_t n = ::read(fd, in.data(), in.size());
            if (n == 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                parse(in[std::size_t(i)], out);
            if (m_mode == Mode::Notices)
                addNotices(out);
            // Raw: the flood, as the socket takes it.
            while (outAt == out.size() && m_floodLeft > 0) {
                const std::size_t k =
                    std::size_t(std::min<std::uint64_t>(m_floodLeft, chunk.size()));
                const ssize_t w = ::write(fd, chunk.data(), k);
                if (w <= 0)
                    break;
                m_floodLeft -= std::uint64_t(w);
            }
            while (outAt < out.size()) {
                const ssize_t w = ::write(fd, out.data() + outAt, out.size() - outAt);
                if (w <= 0)
                    break;
                outAt += std::size_t(w);
            }
            if (outAt == out.size()) {
                out.clear();
                outAt = 0;
            }
        }
        ::close(fd);
    }
    void addNotices(std::vector<std::uint8_t> &out)
    {
        const std::lock_guard lock(m_mutex);
        if (m_rate <= 0 || out.size() > (1u << 20))
            return; // the client takes no more for now: the notices wait
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_since).count();
        const auto due = std::uint64_t(seconds * m_rate);
        for (; m_sentSince < due; ++m_sentSince) {
            const std::uint8_t v = (m_noticesSent & 1) ? m_other : m_value;
            std::vector<std::uint8_t> notice;
            hexframe::telnet::EncodeComPort(m_command, {&v, 1}, notice);
            notice[3] = std::uint8_t(notice[3] + hexframe::telnet::ServerOffset);
            out.insert(out.end(), notice.begin(), notice.end());
            ++m_noticesSent;
        }
    }
    // The client's stream: WILL COM-PORT answered with DO, each setting confirmed as asked.
    void parse(std::uint8_t b, std::vector<std::uint8_t> &out)
    {
        using namespace hexframe::telnet;
        switch (m_state) {
        case 0: m_state = b == IAC ? 1 : 0; return;
        case 1:
            if (b == SB) {
                m_sub.clear();
                m_state = 3;
            } else if (b >= WILL) {
                m_verb = b;
                m_state = 2;
            } else {
                m_state = 0;
            }
            return;
        case 2:
            m_state = 0;
            if (m_verb == WILL && b == OptionComPort)
                out.insert(out.end(), {IAC, DO, OptionComPort});
            return;
        case 3:
            if (b == IAC)
                m_state = 4;
            else
                m_sub.push_back(b);
            return;
        case 4:
            if (b == IAC) {
                m_sub.push_back(b);
                m_state = 3;
                return;
            }
            m_state = 0;
            if (m_sub.size() < 2 || m_sub[0] != OptionComPort)
                return;
            if (m_sub[1] == std::uint8_t(ComCommand::PurgeData))
                ++m_purges;
            {
                std::vector<std::uint8_t> reply;
                EncodeComPort(ComCommand(m_sub[1]), {m_sub.data() + 2, m_sub.size() - 2}, reply);
                reply[3] = std::uint8_t(reply[3] + ServerOffset);
                out.insert(out.end(), reply.begin(), reply.end());
            }
            return;
        default: m_state = 0;
        }
    }

    Mode m_mode;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_connected = false;
    std::atomic<std::uint64_t> m_floodLeft = 0;
    std::atomic<std::uint64_t> m_noticesSent = 0;
    std::atomic<std::uint64_t> m_purges = 0;
    std::mutex m_mutex;
    hexframe::telnet::ComCommand m_command = hexframe::telnet::ComCommand::NotifyLineState;
    std::uint8_t m_value = 0, m_other = 0;
    std::atomic<int> m_rate = 0;
    std::chrono::steady_clock::time_point m_since;
    std::uint64_t m_sentSince = 0;
    int m_state = 0;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sub;
};

// The event loop's answer to a call queued every millisecond: the longest wait, in ms.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 queued = m_clock.nsecsElapsed();
            QMetaObject::invokeMethod(
                &m_timer,
                [this, queued] {
                    m_worst = std::max(m_worst, double(m_clock.nsecsElapsed() - queued) / 1e6);
                },
                Qt::QueuedConnection);
            // A timer late by more than its interval is the loop held up as well.
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0)
                m_worst = std::max(m_worst, double(now - m_last) / 1e6 - 1.0);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double worstMs() const { return m_worst; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_worst = 0;
};

void MeasureNotices(int seconds)
{
    using hexframe::telnet::ComCommand;
    namespace linestate = hexframe::telnet::linestate;
    namespace modemstate = hexframe::telnet::modemstate;
    BenchServer server(BenchServer::Mode::Notices);
    const ScopedEnv com1("HEXFRAME_COM1", server.url().toStdString());
    auto owned = std::make_unique<hexframe::RemoteComm>();
    hexframe::RemoteComm *comm = owned.get();
    TForm1 form(std::move(owned));
    form.show();
    QApplication::processEvents();
    Click(form, "btnOpen");
    if (!WaitFor([&] { return form.session().PortOpened(); }, 10000))
        qFatal("notices: COM1 did not open");
    WaitMs(200);
    {
        // The watch itself costs something: the window's thread with no notice coming.
        LoopWatch watch;
        const double cpu = ThreadCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        WaitMs(1000);
        bench::Row("remote", "no notices: CPU of the window's thread",
                   bench::Fmt("%.1f %%", 100.0 * (ThreadCpuSeconds() - cpu) /
                                             (double(clock.nsecsElapsed()) / 1e9)));
        bench::Row("remote", "no notices: longest wait of a queued call",
                   bench::Fmt("%.1f ms", watch.worstMs()));
    }
    struct Flood
    {
        const char *name;
        ComCommand command;
        std::uint8_t value, other;
    };
    for (const Flood &f : {Flood{"line state (framing)", ComCommand::NotifyLineState,
                                 linestate::Framing, linestate::Framing},
                           Flood{"modem state (CTS on, off)", ComCommand::NotifyModemState,
                                 modemstate::Cts | modemstate::Dsr, modemstate::Dsr}}) {
        const int rate = 100000;
        const std::uint64_t noticesBefore = comm->noticesTaken();
        const std::uint64_t purgesBefore = server.purges();
        const std::uint64_t sentBefore = server.noticesSent();
        std::optional<LoopWatch> watch;
        watch.emplace();
        // The window's thread only: the server's thread is no part of it.
        const double cpu = ThreadCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        server.notices(f.command, f.value, f.other, rate);
        WaitMs(seconds * 1000);
        server.notices(f.command, 0, 0, 0);
        const double took = double(clock.nsecsElapsed()) / 1e9;
        const double share = (ThreadCpuSeconds() - cpu) / took;
        const double worst = watch->worstMs();
        watch.reset();
        // What is still on its way is parsed too.
        WaitFor(
            [&] {
                return comm->noticesTaken() - noticesBefore >= server.noticesSent() - sentBefore;
            },
            10000);
        const std::string what = std::string(f.name) + ", 100000/s";
        bench::Row("remote", what + ": CPU of the window's thread",
                   bench::Fmt("%.1f %%", 100.0 * share));
        bench::Row("remote", what + ": longest wait of a queued call", bench::Fmt("%.1f ms", worst),
                   "<= 16 ms", worst <= 16.0);
        bench::Row("remote", what + ": notices sent",
                   bench::Fmt("%.0f", double(server.noticesSent() - sentBefore)));
        bench::Row("remote", what + ": notices parsed",
                   bench::Fmt("%.0f", double(comm->noticesTaken() - noticesBefore)));
        bench::Row("remote", what + ": purges asked for, a second",
                   bench::Fmt("%.1f", double(server.purges() - purgesBefore) / took));
        WaitMs(300);
    }
    Click(form, "btnClose");
    WaitMs(100);
}

double Mb(long long bytes)
{
    return double(bytes) / double(1 << 20);
}

void MeasureFloodMemory(int floodMb)
{
    const std::uint64_t bytes = std::uint64_t(floodMb) << 20;
    // The control alone: every read thrown away at once.
    {
        BenchServer server(BenchServer::Mode::Flood);
        auto devices =
            std::make_shared<hexframe::DeviceMap>(hexframe::DeviceMap::Environment::Ignored);
        devices->choose(1, server.url().toStdString());
        const long long before = bench::ResidentBytes();
        long long peak = before;
        std::uint64_t received = 0;
        double seconds = 0;
        {
            hexframe::RemoteComm comm;
            comm.setDevices(devices);
            comm.setRThreshold(1);
            bool opened = false;
            comm.OnOpened = [&](const std::exception *failure) { opened = !failure; };
            comm.OnComm = [&] {
                if (comm.CommEvent() == hexframe::comEvReceive)
                    received += comm.Input().size();
            };
            comm.setPortOpen(true);
            if (!WaitFor([&] { return opened; }, 10000))
                qFatal("flood: the control did not open");
            QElapsedTimer clock;
            clock.start();
            server.flood(bytes);
            WaitFor(
                [&] {
                    peak = std::max(peak, bench::ResidentBytes());
                    return received >= bytes;
                },
                120000);
            seconds = double(clock.nsecsElapsed()) / 1e9;
            comm.setPortOpen(false);
            WaitMs(200);
            bench::Row("remote", "socket flood, the control alone: MB/s",
                       bench::Fmt("%.1f MB/s", Mb((long long)received) / seconds));
            bench::Row("remote", "socket flood, the control alone: memory grown, at most",
                       bench::Fmt("%.1f MB", Mb(peak - before)));
            bench::Row("remote", "socket flood, the control alone: memory grown, after Close",
                       bench::Fmt("%.1f MB", Mb(bench::ResidentBytes() - before)));
        }
    }
    // The window: its log keeps what it shows.
    {
        BenchServer server(BenchServer::Mode::Flood);
        const ScopedEnv com1("HEXFRAME_COM1", server.url().toStdString());
        const long long before = bench::ResidentBytes();
        TForm1 form;
        form.show();
        QApplication::processEvents();
        std::uint64_t received = 0;
        QObject::connect(
            &form.session(), &hexframe::TrafficSession::bytesReceived, &form,
            [&](hexframe::Micros, std::span<const std::uint8_t> b) { received += b.size(); });
        Click(form, "btnOpen");
        if (!WaitFor([&] { return form.session().PortOpened(); }, 10000))
            qFatal("flood: COM1 did not open");
        const long long opened = bench::ResidentBytes();
        QElapsedTimer clock;
        clock.start();
        server.flood(bytes);
        WaitFor([&] { return received >= bytes; }, 120000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const long long atEnd = bench::ResidentBytes();
        Click(form, "btnClose");
        WaitMs(300);
        bench::Row("remote", "socket flood in the window: MB/s",
                   bench::Fmt("%.1f MB/s", Mb((long long)received) / seconds));
        bench::Row("remote", "socket flood in the window: memory when opened",
                   bench::Fmt("%.1f MB", Mb(opened - before)));
        bench::Row("remote", "socket flood in the window: memory at its end",
                   bench::Fmt("%.1f MB", Mb(atEnd - before)));
        bench::Row("remote", "socket flood in the window: memory after Close",
                   bench::Fmt("%.1f MB", Mb(bench::ResidentBytes() - before)));
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool noticesOnly = args.contains(QStringLiteral("--notices"));
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            numbers.push_back(std::atoi(argv[i]));
    const int floodMb = numbers.size() > 0 ? numbers[0] : 10;
    const int repeatSeconds = numbers.size() > 1 ? numbers[1] : 10;
    const int noticeSeconds = numbers.size() > 2 ? numbers[2] : 3;
    if (noticesOnly) {
        MeasureNotices(noticeSeconds);
        MeasureFloodMemory(floodMb);
        return 0;
    }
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
    MeasureNotices(noticeSeconds);
    MeasureFloodMemory(floodMb);
    return 0;
}
