#pragma once
// TMSComm: the serial control over the Linux tty driver.
//
// How it works:
// - CommPort n names the device that the control's DeviceMap gives COMn: $HEXFRAME_COMn when
//   set, else the device chosen for COMn, else /dev/ttyS<n-1>.
// - Opening: open non-blocking without becoming the controlling terminal, take the port for
//   ourselves (flock, which holds even against root, then TIOCEXCL), drop stale bytes, put
//   the Settings on the line in raw mode, then the DTR and RTS lines. A failing step throws
//   with the step, the device and the system's reason, and leaves the port closed.
// - Receiving: a read notifier moves what the driver holds into the input buffer and raises
//   event 2 once for each arrival. The control never takes more than the input buffer holds:
//   once it is full, reading stops and the rest waits in the driver (which holds the sender
//   back) until Input() or a purge makes room. While receive is paused (a read is pending)
//   no event is raised: bytes wait in the driver, or, for a stream that overfilled the
//   driver's buffer last time, are read on into the input buffer until it is full.
// - Sending: bytes wait in the output queue and go to the driver in one write when the
//   descriptor is writable. A full queue raises 1010. Bytes queued that the driver then
//   refuses, or that a hang-up leaves behind, are reported through OnWriteError.
// - Line errors come from the driver's counters (frame 1004, parity 1009, overrun 1008: the
//   UART or the driver's own buffer overran), read after each read and every 100 ms while
//   open. Ports without counters report none.
// - Hang-up (the adapter unplugged, the other end of a pseudo-terminal closed): the control
//   stops watching the descriptor at once, so nothing spins, and every later write throws.
// - Modem input lines (CTS, DSR, DCD, RI) are read at open; a device without them (a
//   pseudo-terminal) has none to report. Otherwise a thread of the control's (ModemWatch)
//   sleeps in the driver until one changes and reports it to the owner's thread. A driver
//   that will not wait for line changes is read every 100 ms instead, with the line errors,
//   so a change there shows within 100 ms. A hang-up or close makes the lines unknown.
// Every event is delivered through OnComm on the thread that owns the object.

#include "serial/CommControl.h"
#include "serial/LineSettings.h"

#include <QObject>

#include <cstddef>
#include <cstdint>

class QSocketNotifier;
class QTimer;

namespace hexframe {

class ModemWatch;
struct ModemState;

class TMSComm : public CommControl
{
    Q_OBJECT
public:
    static constexpr std::size_t ReadChunk = 4096; // the most one read asks the driver for

    explicit TMSComm(QObject *parent = nullptr);
    ~TMSComm() override;

    bool PortOpen() const override { return m_fd >= 0; }
    bool hungUp() const override { return m_hungUp; }

protected:
    // open(2) and the lock; close(2) once what was written went out; gone at a hang-up (EIO).
    void openPort() override;
    void closePort() override;
    void throwIfGone() const override;
    // Set on the tty at once: termios for the line, TIOCMBIS and TIOCMBIC for DTR and RTS.
    void applyLine(const LineSettings &line) override;
    void applyDtr(bool on) override;
    void applyRts(bool on) override;
    // The read notifier follows the room and the pause; the write notifier, the queue.
    void readingChanged() override { updateNotifiers(); }
    void outputQueued() override { updateNotifiers(); }
    // What the driver holds: read at once (readDevice), flushed (discardInput), counted
    // (driverQueued: TIOCOUTQ), written now (handOutput), dropped unsent (discardOutput).
    void readDevice() override { drainDriver(false); }
    void discardInput() override;
    std::size_t driverQueued() override;
    void handOutput() override;
    void discardOutput() override;

private:
    void applyModemLine(int line, bool on);
    void onReadable();
    void onWritable();
    void drainDriver(bool raiseEvents);
    void flushQueue();
    void checkLineErrors();
    void hangUp(int error);
    void updateNotifiers();
    void onModemReport(int report, const ModemState &state);
    void pollModemLines();
    void forgetModemLines(bool report);

    int m_fd = -1;
    bool m_hungUp = false;
    bool m_haveCounters = false;
    struct Counters
    {
        int frame = 0, parity = 0, overrun = 0, brk = 0;
    } m_counters;

    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_counterTimer = nullptr; // the modem lines, while polled
    QTimer *m_errorTimer = nullptr;   // the error counters, once after bytes arrived

    // The driver's ring count when the lines (m_lines) were last read.
    std::uint32_t m_rings = 0;
    bool m_pollLines = false; // the driver does not wait for line changes: read them on the timer
    ModemWatch *m_modemWatch = nullptr;
};

} // namespace hexframe
