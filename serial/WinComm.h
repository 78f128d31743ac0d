#pragma once
// WinComm: the serial control over the Win32 communications API (docs/windows.md).
//
// How it works:
// - CommPort n names the device that the control's DeviceMap gives COMn: $HEXFRAME_COMn when
//   set, else the device chosen for COMn, else \\.\COMn.
// - Opening: CreateFileW with share mode 0 (the port is ours alone, against every program and
//   user: a second open is refused) and overlapped I/O, the driver's buffers asked for, stale
//   bytes purged, the Settings and the DTR and RTS lines put on the line in one SetCommState,
//   reads that return at once with what has arrived. A failing step throws with the step, the
//   device and the system's reason, and leaves the port closed.
// - Receiving: a thread of the control's waits in WaitCommEvent for bytes, line errors, a
//   break and modem line changes, reads what the driver holds (never more than the input
//   buffer has room for: the rest waits in the driver) and hands it to the window's thread,
//   which raises event 2 once for each arrival. While receive is paused, or the input buffer
//   is full, the thread takes nothing and no longer asks to be woken by bytes.
// - Sending: bytes wait in the output queue and go to the driver in overlapped writes from the
//   window's thread. A full queue raises 1010. Bytes the driver then refuses, or that a
//   hang-up leaves behind, are reported through OnWriteError.
// - Line errors come from ClearCommError's flags (CE_FRAME 1004, CE_RXPARITY 1009,
//   CE_OVERRUN and CE_RXOVER 1008, CE_BREAK 1001, CE_TXFULL 1010), after each wake-up.
// - Modem input lines (CTS, DSR, DCD, RI) from GetCommModemStatus at open and on every
//   EV_CTS, EV_DSR, EV_RLSD and EV_RING; a port that cannot tell them has none to report.
// - Hang-up (the adapter unplugged): a failure the control did not cause, after which
//   ClearCommError fails too. The thread stops, and every later write throws.
// Every event is delivered through OnComm on the thread that owns the object.

#include "serial/CommControl.h"
#include "serial/LineSettings.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QWinEventNotifier;

namespace hexframe {

class WinComm : public CommControl
{
    Q_OBJECT
public:
    static constexpr std::size_t WriteChunk = 4096; // the most one write hands the driver

    explicit WinComm(QObject *parent = nullptr);
    ~WinComm() override;

    bool PortOpen() const override { return m_handle != nullptr; }
    bool hungUp() const override { return m_hungUp; }
    // The baud rate the driver holds (GetCommState), or -1 while closed; for tests.
    std::int64_t driverBaudRate() const;

protected:
    // Set on the port at once: SetCommState for the line, EscapeCommFunction for DTR and RTS.
    void applyLine(const LineSettings &line) override;
    void applyDtr(bool on) override;
    void applyRts(bool on) override;

    // CreateFileW and the thread; the handle closed once the queue went out or the wait for it
    // ran out; gone once the device was removed (ERROR_DEVICE_NOT_CONNECTED).
    void openPort() override;
    void closePort() override;
    void throwIfGone() const override;
    // The thread reads while the room and the pause let it (Watch::reading).
    void readingChanged() override { updateReading(); }
    // What the thread read and the driver holds, taken now; or purged with the thread's.
    void readDevice() override { takeArrived(true); }
    void discardInput() override;
    // The queue goes in overlapped writes (m_writing, the one in flight), from the event
    // loop or when flushed; the driver's own queue is ClearCommError's cbOutQue.
    void outputQueued() override;
    void handOutput() override { flushQueue(); }
    std::size_t inFlight() const override { return m_writing.size(); }
    std::size_t driverQueued() override;
    void discardOutput() override;

private:
    struct Watch;

    void applyLines(const LineSettings &settings, bool dtr, bool rts);
    void escape(bool dtrLine, bool on);
    void takeArrived(bool readDriver);
    void onReport(std::uint64_t session);
    void raiseLineErrors(unsigned long errors);
    void flushQueue();
    void startWrite();
    void onWriteDone();
    bool finishWrite(bool wait, unsigned long waitMs);
    void hangUp(unsigned long error);
    void updateReading();

    void *m_handle = nullptr; // the port's HANDLE while open
    bool m_hungUp = false;

    // The write in flight: its bytes (taken from m_out) and its completion.
    std::vector<std::uint8_t> m_writing;
    struct Overlapped;
    std::unique_ptr<Overlapped> m_write;
    QWinEventNotifier *m_writeNotifier = nullptr;
    bool m_txPurged = false; // the write in flight was ended by a purge of ours

    std::unique_ptr<Watch> m_watch;
};

} // namespace hexframe
