// hexframe-cli as a script runs it, on a pseudo-terminal whose other end the benchmark plays:
//   respond  requests written one at a time, each waiting for its reply: the responder's own
//            reply time (from its summary) and the round trip the peer sees;
//   send     frames at a 1 ms interval, drained by the peer: whether all arrive, the longest
//            gap between two, and the CPU the program takes; then once more with
//            --expect-reply, the peer answering every frame.
// The program's standard output goes to /dev/null: what is measured is the program, not a
// terminal showing its lines.
//
//   bench_cli [requests, default 10000] [frames, default 10000]

#include "BenchCommon.h"
#include "testsupport/PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t FrameLength = 26;
using Frame = std::array<std::uint8_t, FrameLength>;

// How long the peer waits for a reply, or for the program to say it is ready or to end,
// before it counts the run as failed: generous, so that only a stuck program reaches it.
constexpr int ReplyWaitMs = 2000;
constexpr int ReadyWaitMs = 10000;
constexpr int EndWaitMs = 10000;

double Seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Checksum(Frame &frame)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < FrameLength; ++i)
        sum += frame[i];
    frame[FrameLength - 1] = std::uint8_t(sum);
}

bool Checked(const std::uint8_t *frame)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < FrameLength; ++i)
        sum += frame[i];
    return frame[0] == 0xAA && std::uint8_t(sum) == frame[FrameLength - 1];
}

// What the rules file makes of a request: AA 80, the request's bytes 2 to 24, the checksum.
Frame ReplyTo(const std::uint8_t *request)
{
    Frame reply;
    std::copy_n(request, FrameLength, reply.begin());
    reply[0] = 0xAA;
    reply[1] = 0x80;
    Checksum(reply);
    return reply;
}

// Nearest rank: the smallest value with `share` of them at or below it.
double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    std::size_t rank = std::size_t(share * double(values.size()) + 0.999999);
    rank = std::clamp<std::size_t>(rank, 1, values.size());
    return values[rank - 1];
}

// Whatever way the benchmark ends, no child outlives it and the rules file goes: children
// still running are killed at exit() and on a signal (and by the kernel, should the benchmark
// itself be killed, through PR_SET_PDEATHSIG).
volatile pid_t g_children[4] = {};
char g_rulesPath[256] = {};

void Cleanup()
{
    for (volatile pid_t &pid : g_children) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }
    if (g_rulesPath[0])
        ::unlink(g_rulesPath);
}

void OnSignal(int signal)
{
    for (volatile pid_t &pid : g_children)
        if (pid > 0)
            ::kill(pid, SIGKILL);
    if (g_rulesPath[0])
        ::unlink(g_rulesPath);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// One hexframe-cli run: standard output to /dev/null, standard error read by the benchmark.
class Child
{
public:
    explicit Child(const std::vector<std::string> &arguments)
    {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(HEXFRAME_CLI));
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        m_started = Seconds();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::execv(HEXFRAME_CLI, argv.data());
            ::_exit(127);
        }
        ::close(err[1]);
        m_err = err[0];
        if (m_pid < 0)
            return;
        ::fcntl(m_err, F_SETFL, ::fcntl(m_err, F_GETFL) | O_NONBLOCK);
        for (volatile pid_t &slot : g_children) {
            if (slot == 0) {
                slot = m_pid;
                break;
            }
        }
    }
    ~Child()
    {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            reap(true);
        }
        if (m_err >= 0)
            ::close(m_err);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return m_pid > 0; }
    bool running() const { return m_pid > 0 && !m_ended; }
    int errFd() const { return m_err; }
    const std::string &err() const { return m_errText; }
    void interrupt() const
    {
        if (running())
            ::kill(m_pid, SIGINT);
    }

    // Takes in what standard error holds now; false once it is closed.
    bool readErr()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_err, buf, sizeof buf);
            if (n > 0) {
                m_errText.append(buf, std::size_t(n));
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EINTR);
        }
    }

    // Waits until standard error holds `text`; false when the program ends or `ms` pass first.
    bool waitFor(const char *text, int ms)
    {
        const double until = Seconds() + ms / 1000.0;
        while (m_errText.find(text) == std::string::npos) {
            const int left = int((until - Seconds()) * 1000);
            pollfd p{m_err, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) < 0 || !readErr())
                return m_errText.find(text) != std::string::npos;
        }
        return true;
    }

    // Collects the program's end without waiting (`block`: waiting for it); true once it ended.
    bool reap(bool block = false)
    {
        if (!running())
            return m_ended;
        int status = 0;
        rusage usage = {};
        const pid_t got = ::wait4(m_pid, &status, block ? 0 : WNOHANG, &usage);
        if (got != m_pid)
            return false;
        m_ended = true;
        m_wall = Seconds() - m_started;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        m_cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        for (volatile pid_t &slot : g_children)
            if (slot == m_pid)
                slot = 0;
        return true;
    }

    // Waits up to `ms` for the program to end, reading standard error meanwhile; kills it
    // after that. True when it ended by itself.
    bool finish(int ms)
    {
        if (m_pid <= 0)
            return false;
        const double until = Seconds() + ms / 1000.0;
        while (!reap()) {
            if (Seconds() > until) {
                ::kill(m_pid, SIGKILL);
                reap(true);
                readErr();
                return false;
            }
            pollfd p{m_err, POLLIN, 0};
            ::poll(&p, 1, 10);
            readErr();
        }
        while (readErr() && m_err >= 0) {
            pollfd p{m_err, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                break;
        }
        return true;
    }

    // After the end: exit status (a signal's number negated), CPU (user and system) and wall
    // time from fork to end, in seconds.
    int status() const { return m_status; }
    double cpu() const { return m_cpu; }
    double wall() const { return m_wall; }

private:
    pid_t m_pid = -1;
    int m_err = -1;
    bool m_ended = false;
    int m_status = -1;
    double m_started = 0, m_wall = 0, m_cpu = 0;
    std::string m_errText;
};

// The benchmark keeps the slave open as well, so that its end never sees a hang-up while the
// program is starting or gone; it never reads from it.
int HoldSlave(const PtyDevice &pty)
{
    return ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::string Ms(double seconds)
{
    return bench::Fmt("%.3f ms", seconds * 1000);
}

// The line of standard error that holds `text`, or "".
std::string LineOf(const std::string &err, const char *text)
{
    const std::size_t found = err.find(text);
    if (found == std::string::npos)
        return "";
    const std::size_t start = err.rfind('\n', found);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return err.substr(from, err.find('\n', found) - from);
}

void ShowErr(const Child &child)
{
    std::fprintf(stderr, "bench_cli: hexframe-cli said:\n%s", child.err().c_str());
}

// Writes the rules file: every 26-byte frame that starts with AA is answered AA 80, then its
// own bytes 2 to 24. Its path is in g_rulesPath; false when it cannot be written.
bool WriteRules()
{
    const char *tmp = std::getenv("TMPDIR");
    std::snprintf(g_rulesPath, sizeof g_rulesPath, "%s/bench_cli.rules.XXXXXX",
                  tmp && *tmp && std::strlen(tmp) < 200 ? tmp : "/tmp");
    const int fd = ::mkstemp(g_rulesPath);
    if (fd < 0) {
        g_rulesPath[0] = 0;
        return false;
    }
    std::string rule = "AA";
    for (int i = 0; i < 25; ++i)
        rule += " ??";
    rule += " -> AA 80";
    for (int i = 0; i < 23; ++i)
        rule += " ==";
    rule += " 00\n";
    const bool written = ::write(fd, rule.data(), rule.size()) == ssize_t(rule.size());
    ::close(fd);
    return written;
}

// The responder has read it once it is ready.
void RemoveRules()
{
    if (g_rulesPath[0])
        ::unlink(g_rulesPath);
    g_rulesPath[0] = 0;
}

void Respond(long requests)
{
    if (!WriteRules()) {
        std::perror("bench_cli: rules file");
        RemoveRules();
        bench::Row("cli", "respond: rules file written", "no", "yes", 0);
        return;
    }
    PtyDevice pty(nullptr);
    const int slave = HoldSlave(pty);
    const std::string rules = g_rulesPath;
    Child responder({"respond", pty.path(), "--rules", rules});
    const bool ready = responder.started() && responder.waitFor("answering on", ReadyWaitMs);
    RemoveRules();
    if (!ready) {
        ShowErr(responder);
        bench::Row("cli", "respond: ready to answer", "no", "ready", 0);
        ::close(slave);
        return;
    }

    std::vector<double> roundTrips;
    roundTrips.reserve(std::size_t(requests));
    long correct = 0, wrong = 0;
    bool stuck = false;
    for (long i = 0; i < requests && !stuck; ++i) {
        Frame request;
        request[0] = 0xAA;
        request[1] = 0x01;
        for (std::size_t k = 2; k + 1 < FrameLength; ++k)
            request[k] = std::uint8_t(k * 17 + std::size_t(i));
        const std::uint32_t serial = std::uint32_t(i); // each request its own
        std::memcpy(&request[2], &serial, sizeof serial);
        Checksum(request);
        const Frame expected = ReplyTo(request.data());

        const double sent = Seconds();
        if (!pty.writeAll(request.data(), FrameLength, ReplyWaitMs)) {
            stuck = true;
            break;
        }
        Frame reply;
        std::size_t got = 0;
        while (got < FrameLength) {
            const int left = int((sent + ReplyWaitMs / 1000.0 - Seconds()) * 1000);
            pollfd p{pty.master(), POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) == 0) {
                stuck = true;
                break;
            }
            got += pty.readSome(reply.data() + got, FrameLength - got);
        }
        if (stuck)
            break;
        roundTrips.push_back(Seconds() - sent);
        ++(reply == expected ? correct : wrong);
    }
    if (stuck)
        std::fprintf(stderr, "bench_cli: request %zu had no reply within %d ms\n",
                     roundTrips.size() + 1, ReplyWaitMs);

    responder.interrupt();
    const bool ended = responder.finish(EndWaitMs);
    ::close(slave);

    const std::string summary = LineOf(responder.err(), " frames answered, ");
    unsigned long long answered = 0, unmatched = 0, bad = 0;
    double p50 = -1, p99 = -1, max = -1;
    const bool parsed =
        std::sscanf(summary.c_str(),
                    "hexframe-cli: %llu frames answered, %llu matched no rule, %llu bad; reply "
                    "time p50 %lf ms, p99 %lf ms, max %lf ms",
                    &answered, &unmatched, &bad, &p50, &p99, &max) == 6;
    const std::string all = std::to_string(requests);
    bench::Row("cli", "respond: requests answered correctly, one at a time",
               std::to_string(correct) + "/" + all, "all " + all, correct == requests);
    if (wrong > 0)
        bench::Row("cli", "respond: replies not as the rule makes them", std::to_string(wrong));
    if (!ended || !parsed) {
        ShowErr(responder);
        bench::Row("cli", "respond: ends on SIGINT with its summary", ended ? "no summary" : "no",
                   "yes", 0);
    } else {
        bench::Row("cli", "respond: frames answered, by its summary", std::to_string(answered),
                   "all " + all, answered == (unsigned long long)requests);
        if (unmatched + bad > 0)
            bench::Row("cli", "respond: matched no rule / bad, by its summary",
                       std::to_string(unmatched) + "/" + std::to_string(bad));
        bench::Row("cli", "respond: reply time p50 (its own, read to write)",
                   bench::Fmt("%.3f ms", p50));
        bench::Row("cli", "respond: reply time p99 (its own, read to write)",
                   bench::Fmt("%.3f ms", p99), "< 2 ms", p99 < 2.0);
        bench::Row("cli", "respond: reply time max (its own, read to write)",
                   bench::Fmt("%.3f ms", max));
    }
    bench::Row("cli", "respond: round trip p50 at the peer (write to reply)",
               Ms(Percentile(roundTrips, 0.5)));
    bench::Row("cli", "respond: round trip p99 at the peer (write to reply)",
               Ms(Percentile(roundTrips, 0.99)));
    bench::Row("cli", "respond: round trip max at the peer (write to reply)",
               Ms(Percentile(roundTrips, 1.0)));
    if (ended && !roundTrips.empty())
        bench::Row("cli", "respond: its CPU per request, start-up included",
                   bench::Fmt("%.1f us", responder.cpu() / double(roundTrips.size()) * 1e6));
}

// What the peer saw of a send run.
struct Arrivals
{
    long frames = 0;       // checked frames
    long skipped = 0;      // bytes that were not part of one
    long replies = 0;      // replies written back
    double first = 0;      // when the first frame arrived
    double last = 0;       // and the last one
    double longestGap = 0; // between two consecutive frames
};

// Runs `send` for `frames` frames at a 1 ms interval, draining the master (and answering
// every frame, with `answer`), until the program ends.
Arrivals SendRun(Child &sender, PtyDevice &pty, long frames, bool answer)
{
    Arrivals a;
    std::vector<std::uint8_t> pending;
    bool errOpen = true;
    // Time enough for every frame and the program's start and end, several times over.
    const double until = Seconds() + double(frames) * 0.005 + 30;
    // One pass more once the program has ended, for what it wrote last.
    for (bool more = true; more;) {
        more = sender.running() && Seconds() < until;
        pollfd p[2] = {{pty.master(), POLLIN, 0}, {errOpen ? sender.errFd() : -1, POLLIN, 0}};
        ::poll(p, 2, errOpen ? 100 : 10);
        if (p[1].revents)
            errOpen = sender.readErr();
        if (!errOpen)
            sender.reap();
        std::uint8_t buf[65536];
        for (std::size_t n; (n = pty.readSome(buf, sizeof buf)) > 0;) {
            const double now = Seconds();
            pending.insert(pending.end(), buf, buf + n);
            std::size_t at = 0;
            while (pending.size() - at >= FrameLength) {
                if (!Checked(&pending[at])) {
                    ++at;
                    ++a.skipped;
                    continue;
                }
                if (a.frames == 0)
                    a.first = now;
                else
                    a.longestGap = std::max(a.longestGap, now - a.last);
                a.last = now;
                ++a.frames;
                if (answer) {
                    const Frame reply = ReplyTo(&pending[at]);
                    if (pty.writeAll(reply.data(), FrameLength, ReplyWaitMs))
                        ++a.replies;
                }
                at += FrameLength;
            }
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at));
        }
    }
    a.skipped += long(pending.size());
    return a;
}

void Send(long frames)
{
    const std::string count = std::to_string(frames);
    {
        PtyDevice pty(nullptr);
        const int slave = HoldSlave(pty);
        Child sender({"send", pty.path(), "--count", count, "--interval", "1"});
        const Arrivals a = SendRun(sender, pty, frames, false);
        const bool ended = sender.finish(EndWaitMs);
        ::close(slave);
        if (!ended || sender.status() != 0)
            ShowErr(sender);
        // Each send first purges what the line has not sent (PortLink::WritePort). On a
        // pseudo-terminal that can be the frame before, written moments earlier and not yet
        // passed on to the master by the kernel: a frame is lost whenever a tick comes close
        // after a late one.
        bench::Row("cli", "send: " + count + " frames at 1 ms: frames received",
                   std::to_string(a.frames), count, a.frames == frames);
        if (a.skipped > 0)
            bench::Row("cli", "send: bytes received outside a whole frame",
                       std::to_string(a.skipped));
        if (!ended || sender.status() != 0)
            bench::Row("cli", "send: exit status", std::to_string(sender.status()), "0", 0);
        bench::Row("cli",
                   "send: first to last frame arriving (" +
                       std::to_string(std::max(frames - 1, 0L)) + " ms on time)",
                   Ms(a.last - a.first));
        bench::Row("cli", "send: longest gap between two frames arriving", Ms(a.longestGap));
        bench::Row("cli", "send: wall time, start to end", bench::Fmt("%.2f s", sender.wall()));
        bench::Row("cli", "send: CPU (user+sys)", bench::Fmt("%.2f s", sender.cpu()));
        bench::Row("cli", "send: CPU over the run",
                   bench::Fmt("%.1f %% of a core", 100 * sender.cpu() / sender.wall()));
    }
    {
        PtyDevice pty(nullptr);
        const int slave = HoldSlave(pty);
        Child sender({"send", pty.path(), "--count", count, "--interval", "1", "--expect-reply"});
        const Arrivals a = SendRun(sender, pty, frames, true);
        const bool ended = sender.finish(EndWaitMs);
        ::close(slave);
        const std::string summary = LineOf(sender.err(), " frames sent, ");
        unsigned long long sent = 0, ok = 0, bad = 0, missing = 0;
        const bool parsed = std::sscanf(summary.c_str(),
                                        "hexframe-cli: %llu frames sent, %llu replies ok, %llu "
                                        "bad, %llu missing",
                                        &sent, &ok, &bad, &missing) == 4;
        if (!ended || !parsed || sender.status() != 0)
            ShowErr(sender);
        bench::Row("cli", "send --expect-reply, the peer answering: replies ok",
                   parsed ? std::to_string(ok) + "/" + std::to_string(sent) : "no summary",
                   "all " + count, parsed && ok == (unsigned long long)frames);
        if (parsed && bad + missing > 0)
            bench::Row("cli", "send --expect-reply: bad / missing",
                       std::to_string(bad) + "/" + std::to_string(missing));
        bench::Row("cli", "send --expect-reply: exit status",
                   ended ? std::to_string(sender.status()) : "did not end", "0",
                   ended && sender.status() == 0);
        bench::Row("cli", "send --expect-reply: frames the peer answered",
                   std::to_string(a.replies));
        bench::Row("cli", "send --expect-reply: CPU over the run",
                   bench::Fmt("%.1f %% of a core", 100 * sender.cpu() / sender.wall()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const long requests = argc > 1 ? std::atol(argv[1]) : 10'000;
    const long frames = argc > 2 ? std::atol(argv[2]) : 10'000;
    if (requests < 1 || frames < 1) {
        std::fprintf(stderr, "usage: bench_cli [requests] [frames]\n");
        return 2;
    }
    std::atexit(Cleanup);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(s, OnSignal);

    Respond(requests);
    Send(frames);
    return 0;
}
