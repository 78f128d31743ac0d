#pragma once
// CommControl: what every serial control of hexframe declares and does alike (TMSComm, WinComm,
// RemoteComm, LoopbackComm, and PortComm, which holds them).
//
// It keeps the properties that only hold a value, validated as the control validates them: the
// port number, the line settings and handshaking, DTR and RTS, the input length, the
// thresholds and the input mode, the device map; and the event it raises. A control overrides
// only how a change reaches an open port (applyLine, applyDtr, ...), which is called before
// the value is kept, so that a port that refuses it keeps the old one.
//
// It holds the port's buffers: the input buffer (never more than InBufferSize) with when the
// read returned that brought each byte, and the output queue (never more than OutBufferSize).
// Input() hands the buffer over as it is (a swap, no copy); the counts, the purges, the pause
// and the modem lines are read and kept here. A control implements only what its device does:
// open and close it (openPort, closePort), read what waits into the input buffer
// (readDevice), hand the queue on (outputQueued, handOutput), say what has left the queue and
// not yet the line (inFlight, driverQueued), throw away what the device holds (discardInput,
// discardOutput), and start or stop reading as the room and the pause say (readingChanged).

#include "clock/Clock.h"
#include "serial/ControlValues.h"
#include "serial/DeviceMap.h"
#include "serial/IMSComm.h"
#include "serial/LineSettings.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace hexframe {

class CommControl : public QObject, public IMSComm
{
public:
    static constexpr std::size_t InBufferSize = 32767; // a count must fit the 16-bit property
    static constexpr std::size_t OutBufferSize = 16384;
    // A read that took at least this much was a stream: while paused, reading goes on into the
    // input buffer (see setReceivePaused), so that the driver's small buffer does not throttle
    // it.
    static constexpr std::size_t StreamThreshold = 2048;

    explicit CommControl(QObject *parent = nullptr);

    // What COMn opens, read at each open; a control has a map of its own (the environment
    // and the defaults) until it is given its owner's.
    void setDevices(std::shared_ptr<const DeviceMap> devices) override;

    std::int16_t CommPort() const override { return m_commPort; }
    void setCommPort(std::int16_t port) override; // refused while open or connecting
    LineSettings line() const override { return m_settings; }
    void setLine(const LineSettings &line) override;
    std::int16_t Handshaking() const override { return m_settings.handshaking; }
    void setHandshaking(std::int16_t handshaking) override;
    bool DTREnable() const override { return m_dtr; }
    void setDTREnable(bool enable) override;
    bool RTSEnable() const override { return m_rts; }
    void setRTSEnable(bool enable) override;

    std::int16_t InputLen() const override { return m_values.inputLen(); }
    void setInputLen(std::int16_t length) override
    {
        changeValues([length](ControlValues &v) { v.setInputLen(length); });
    }
    std::int16_t RThreshold() const override { return m_values.rThreshold(); }
    void setRThreshold(std::int16_t threshold) override
    {
        changeValues([threshold](ControlValues &v) { v.setRThreshold(threshold); });
    }
    std::int16_t SThreshold() const override { return m_values.sThreshold(); }
    void setSThreshold(std::int16_t threshold) override
    {
        changeValues([threshold](ControlValues &v) { v.setSThreshold(threshold); });
    }
    std::int32_t InputMode() const override { return m_values.inputMode(); }
    void setInputMode(std::int32_t mode) override
    {
        changeValues([mode](ControlValues &v) { v.setInputMode(mode); });
    }

    std::int16_t CommEvent() const override { return m_commEvent; }

    // Opening a port that is open or connecting throws; closing a closed one does nothing.
    void setPortOpen(bool open) override;

    std::int16_t InBufferCount() override;
    void setInBufferCount(std::int16_t count) override;
    std::int16_t OutBufferCount() override;
    void setOutBufferCount(std::int16_t count) override;

    // Queued as far as the queue has room; the rest is lost and raises 1010 (comEventTxFull).
    void setOutput(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> Input() override;
    void setReceivePaused(bool paused) override;
    Micros flushOutput() override;
    Micros inputTime(std::size_t offset) const override { return m_times.at(offset); }
    std::optional<ModemLines> modemLines() const override;

    // Diagnostics: whether the device hung up (or its server went away) while open, and the
    // bytes of output lost to a full queue or to a hang-up.
    virtual bool hungUp() const { return false; }
    virtual std::uint64_t lostOutput() const { return m_lostOutput; }

protected:
    // Puts valid settings on the port, when it is open and can take them; throws to refuse.
    virtual void applyLine(const LineSettings &line) = 0;
    // Only the handshaking of the settings changed: by default, the whole line again.
    virtual void applyHandshaking(const LineSettings &line) { applyLine(line); }
    virtual void applyDtr(bool on) = 0;
    virtual void applyRts(bool on) = 0;
    // The input length, the thresholds or the input mode changed: by default, nothing to do.
    virtual void applyValues(const ControlValues & /*values*/) {}
    // A value validated (`change` throws for a bad one), applied, then kept.
    template <typename Change> void changeValues(Change change)
    {
        ControlValues changed = m_values;
        change(changed);
        applyValues(changed);
        m_values = changed;
    }

    // The device's own part. openPort opens COMn (or starts connecting) with the properties
    // kept here, and throws, leaving it closed, when it cannot; closePort closes what is open
    // or connecting.
    virtual void openPort() = 0;
    virtual void closePort() = 0;
    // What the device holds, into the input buffer, as far as it has room (Input,
    // InBufferCount).
    virtual void readDevice() {}
    // Input() took the input buffer.
    virtual void inputTaken() {}
    // The input buffer was emptied (InBufferCount = 0): what the device holds goes too.
    virtual void discardInput() {}
    // Whether to read from the device may have changed: the input buffer has room again
    // (Input, InBufferCount = 0), or the pause changed (m_paused, m_holdReading).
    virtual void readingChanged() {}
    // Bytes were added to the output queue.
    virtual void outputQueued() {}
    // The port is open and not gone, and the queue holds bytes: hand them to the device now.
    virtual void handOutput() {}
    // Bytes taken from the queue and not yet handed over (a write in flight), and bytes the
    // device has taken and not yet sent (not asked while m_driverQueueEmpty).
    virtual std::size_t inFlight() const { return 0; }
    virtual std::size_t driverQueued() { return 0; }
    // OutBufferCount = 0 while open: the queue and what the device has not sent.
    virtual void discardOutput() {}
    // Throws the control's error for a port that is gone.
    virtual void throwIfGone() const {}
    // Input and InBufferCount: by default only while open and not gone.
    virtual void requireReadable(const char *what) const { requireOpen(what); }

    // Open and not gone, or throws.
    void requireOpen(const char *what) const;
    bool live() const { return PortOpen() && !hungUp(); }
    // Reading from the device is wanted: the input buffer has room, and receive is not paused
    // (or a stream reads on).
    bool wantsInput() const { return m_in.size() < InBufferSize && !(m_paused && !m_holdReading); }
    void clearInput()
    {
        m_in.clear();
        m_times.clear();
    }
    // "COMn (device)", as errors name the port.
    std::string portName() const;

    // The event `code`, told now; or from the event loop, if the port is open then.
    void raise(std::int16_t code);
    virtual void raiseLater(std::int16_t code);
    // OnModemLines from the event loop, if the same open is still open then.
    void tellModemLinesLater();
    // The lines are known (or have none) from this open on; and when it closes, told once.
    void linesOpened();
    void linesClosed();
    // Bytes taken that never reached the device, or the device gone: told through OnWriteError
    // or OnHangUp from the event loop, for this open only. Queued: it may be noticed deep
    // inside a read or a count that the owner is in the middle of.
    enum class Report : std::uint8_t
    {
        WriteError,
        HangUp,
    };
    void reportLater(Report report, std::error_code error);

    std::shared_ptr<const DeviceMap> m_devices;
    std::int16_t m_commPort = 1;
    LineSettings m_settings;
    bool m_dtr = false;
    bool m_rts = false;
    ControlValues m_values;
    std::int16_t m_commEvent = 0;

    std::string m_path;          // the device of the port open, or last open
    std::uint64_t m_session = 0; // counts opens, so that a report queued for one is not another's

    std::vector<std::uint8_t> m_in;
    ReadTimes m_times;
    bool m_paused = false;
    bool m_holdReading = false; // paused, but a stream reads on
    std::size_t m_lastTaken = 0;

    std::deque<std::uint8_t> m_out;
    // The device's own queue is known to be empty: flushed, and nothing written since.
    bool m_driverQueueEmpty = false;
    std::uint64_t m_lostOutput = 0;

    // The modem lines as last read; nullopt while unknown.
    std::optional<ModemLines> m_lines;
    bool m_linesOpened = false; // OnModemLines told of this open, so the close is told too
};

} // namespace hexframe
