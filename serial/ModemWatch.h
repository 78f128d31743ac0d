#pragma once
// ModemWatch: a thread that sleeps until a modem input line changes and tells the owner.
//
// The serial control asks the driver to wake it on a change of CTS, DSR, DCD or RI
// (TIOCMIWAIT sleeps in the kernel, so watching costs nothing while the lines are still),
// reads the lines after each wake and hands what it read to the owner's thread through a
// queued call. The device is reached only through ModemDevice, so the thread's start, stop
// and reports can be driven without a real UART.
//
// Stopping: TIOCMIWAIT does not return when another thread closes the descriptor, so stop()
// interrupts the wait with a signal (see ModemWatch.cpp) and joins. A report the thread
// queued before stop() is dropped: it belongs to a port since closed or reopened.

#include "serial/IMSComm.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace hexframe {

// The lines, and how many ring pulses the driver has counted: RI is a pulse that may be over
// before the lines are read, so a rise of the count is a change even when the lines look the
// same.
struct ModemState
{
    ModemLines lines;
    std::uint32_t rings = 0;
    bool operator==(const ModemState &) const = default;
};

// How the thread reaches the device. Both return 0 or an errno.
struct ModemDevice
{
    // Blocks until a modem input line changes; EINTR when the thread is interrupted.
    std::function<int()> wait;
    // The lines now.
    std::function<int(ModemState &)> read;
};

// The lines of a tty now: 0, ENOTTY or EINVAL when it has none, or the errno. The ring count
// stays 0 on a driver without counters.
int ReadModemState(int fd, ModemState &state);
// The tty's own wait and read on `fd`.
ModemDevice TtyModemDevice(int fd);

class ModemWatch : public QObject
{
public:
    enum class Report
    {
        Changed,    // the lines now, in the state
        Gone,       // the device hung up or failed: the lines are unknown; the thread ended
        CannotWait, // the driver does not wait for line changes; the thread ended
    };
    // Called on the owner's thread, never for a watch stopped since.
    using Handler = std::function<void(Report, const ModemState &)>;

    explicit ModemWatch(Handler onReport, QObject *parent = nullptr);
    ~ModemWatch() override;
    ModemWatch(const ModemWatch &) = delete;
    ModemWatch &operator=(const ModemWatch &) = delete;

    // Starts the thread; `known` is what the owner already read, so a change between that read
    // and the thread's first wait is still reported. A watch already running is stopped first.
    void start(ModemDevice device, ModemState known);
    // Interrupts the wait and joins the thread; nothing queued before it is delivered.
    void stop();
    // Whether a thread is started and not yet stopped (it may have ended by itself).
    bool started() const { return m_thread.joinable(); }

private:
    void run(ModemDevice device, ModemState known, std::uint64_t generation);
    void post(Report report, const ModemState &state, std::uint64_t generation);

    Handler m_onReport;
    std::thread m_thread;
    std::uint64_t m_generation = 0; // counts starts and stops; the owner's thread only
    std::atomic<bool> m_stopping = false;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_finished = false; // under m_mutex
};

} // namespace hexframe
