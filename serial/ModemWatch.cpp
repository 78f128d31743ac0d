#include "serial/ModemWatch.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h> // NOLINT(modernize-deprecated-headers): sigaction, SIGRTMIN, not in <csignal>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

namespace hexframe {

namespace {

// The signal that interrupts the thread's wait. TIOCMIWAIT ignores a close(2) of its
// descriptor from another thread, so only a signal gets the thread out of the kernel. A
// real-time signal keeps clear of every signal with a meaning of its own; glibc keeps the
// first few for itself and SIGRTMIN already lies past them, and a few above SIGRTMIN stays
// clear of libraries that take SIGRTMIN itself. The handler does nothing and SA_RESTART is
// left out, so the interrupted ioctl returns EINTR instead of being restarted. Installed once
// for the process, the first time a watch starts.
int InterruptSignal()
{
    static const int signal = [] {
        const int number = SIGRTMIN + 3;
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(number, &action, nullptr);
        return number;
    }();
    return signal;
}

} // namespace

int ReadModemState(int fd, ModemState &state)
{
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0)
        return errno;
    state.lines.cts = bits & TIOCM_CTS;
    state.lines.dsr = bits & TIOCM_DSR;
    state.lines.dcd = bits & TIOCM_CD;
    state.lines.ri = bits & TIOCM_RNG;
    serial_icounter_struct counters{};
    state.rings = ioctl(fd, TIOCGICOUNT, &counters) == 0 ? std::uint32_t(counters.rng) : 0;
    return 0;
}

ModemDevice TtyModemDevice(int fd)
{
    return {
        [fd] {
            return ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RNG) == 0 ? 0
                                                                                            : errno;
        },
        [fd](ModemState &state) { return ReadModemState(fd, state); },
    };
}

ModemWatch::ModemWatch(Handler onReport, QObject *parent)
    : QObject(parent), m_onReport(std::move(onReport))
{
}

ModemWatch::~ModemWatch()
{
    stop();
}

void ModemWatch::start(ModemDevice device, ModemState known)
{
    stop();
    InterruptSignal();
    m_stopping = false;
    m_finished = false;
    m_thread = std::thread(&ModemWatch::run, this, std::move(device), known, m_generation);
}

void ModemWatch::stop()
{
    ++m_generation;
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    {
        std::unique_lock lock(m_mutex);
        // One signal is enough once the thread sleeps in the wait. One that comes just before
        // the thread enters it is spent on nothing, so it goes again until the thread is out.
        while (!m_finished) {
            pthread_kill(m_thread.native_handle(), InterruptSignal());
            m_ended.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    m_thread.join();
}

void ModemWatch::run(ModemDevice device, ModemState known, std::uint64_t generation)
{
    // A thread starts with its creator's signal mask; the interrupt must get through.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, InterruptSignal());
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);

    ModemState last = known;
    auto readLines = [&] {
        ModemState now;
        const int error = device.read(now);
        if (error == 0 && now != last) {
            last = now;
            post(Report::Changed, now, generation);
        }
        return error;
    };
    int error = readLines(); // what changed since the owner read the lines
    bool waitRefused = false;
    while (error == 0 && !m_stopping) {
        error = device.wait();
        if (m_stopping)
            break;
        if (error == EINTR) {
            error = 0;
            continue;
        }
        if (error != 0) {
            waitRefused = error == EINVAL || error == ENOTTY;
            break;
        }
        error = readLines();
    }
    if (error != 0 && !m_stopping)
        post(waitRefused ? Report::CannotWait : Report::Gone, last, generation);

    const std::lock_guard lock(m_mutex);
    m_finished = true;
    m_ended.notify_all();
}

void ModemWatch::post(Report report, const ModemState &state, std::uint64_t generation)
{
    QMetaObject::invokeMethod(
        this,
        [this, report, state, generation] {
            if (generation == m_generation && m_onReport)
                m_onReport(report, state);
        },
        Qt::QueuedConnection);
}

} // namespace hexframe
