#pragma once
// The serial control as hexframe uses it: a port with properties, one event and exceptions.
//
// The link (PortLink) drives a port only through this interface, so tests can put a fake in
// place of the real control (TMSComm). Property names and meanings are the control's own:
// counts read the input buffer and output queue, writing 0 to a count empties it, writing
// PortOpen opens or closes the port with the current CommPort and Settings. Every error is
// thrown as an exception. OnComm runs on the window's thread; CommEvent tells why.

#include "clock/Clock.h"
#include "serial/DeviceMap.h"
#include "serial/LineSettings.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace hexframe {

// The CommEvent codes the system acts on.
enum CommEventCode : std::int16_t
{
    comEvReceive = 2,        // received data waiting
    comEventBreak = 1001,    // a break was received (not acted on)
    comEventFrame = 1004,    // framing error
    comEventRxOver = 1008,   // receive buffer overflow
    comEventRxParity = 1009, // parity error
    comEventTxFull = 1010,   // transmit buffer full
    comEventDCB = 1011,      // unexpected error retrieving the port's device control block
};

inline constexpr std::int32_t comInputModeBinary = 1;

// The modem input lines of a port, as the device drives them.
struct ModemLines
{
    bool cts = false, dsr = false, dcd = false, ri = false;
    bool operator==(const ModemLines &) const = default;
};

// The events of a control, as the callbacks its owner sets.
struct CommEvents
{
    std::function<void()> OnComm;
    // Not one of the control's events: bytes the transmit property had already taken could
    // not be handed to the device later (it hung up, the driver failed). Comes on the window's
    // thread, after the call that noticed it has returned.
    std::function<void(const std::system_error &)> OnWriteError;
    // Not one of the control's events: the device hung up (unplugged, the other end of a
    // pseudo-terminal closed) or its server went away, while the port was open. Comes once a
    // port's open, on the window's thread, after the call that noticed it has returned, and
    // whether or not anything was being written; the port stays open, and writes now fail.
    std::function<void(const std::system_error &)> OnHangUp;
    // Not one of the control's events: a modem input line changed (or the lines became known
    // or unknown: open, close, hang-up). Comes on the window's thread, within 50 ms of the
    // change. Every open and every close calls it once, when the port's state is final,
    // whether or not the device has lines; in between it comes only when modemLines() may
    // read differently (a ring pulse may be over by the time it is read).
    std::function<void()> OnModemLines;
    // Not one of the control's events: a connect that connecting() told of has ended.
    std::function<void(const std::exception *failure)> OnOpened;
};

class IMSComm : public CommEvents
{
public:
    IMSComm() = default;
    IMSComm(const IMSComm &) = delete;
    IMSComm &operator=(const IMSComm &) = delete;
    virtual ~IMSComm() = default;

    virtual std::int16_t CommPort() const = 0;
    virtual void setCommPort(std::int16_t port) = 0;
    // The line: baud rate, parity, data bits, stop bits and the handshaking, set on the port
    // at once while it is open. Validated: settings the Settings text could not say throw
    // std::invalid_argument, as that text would (and a handshaking that is none of the four).
    virtual LineSettings line() const = 0;
    virtual void setLine(const LineSettings &line) = 0;
    // The Settings property: the line as text ("9600,n,8,1"), the handshaking aside.
    std::string Settings() const { return SettingsText(line()); }
    void setSettings(const std::string &settings) // validated: bad text throws
    {
        LineSettings parsed = ParseSettings(settings);
        parsed.handshaking = Handshaking();
        setLine(parsed);
    }
    virtual bool PortOpen() const = 0;
    virtual void setPortOpen(bool open) = 0;
    // comNone, comXOnXoff, comRTS or comRTSXOnXOff (LineSettings.h); others throw.
    virtual std::int16_t Handshaking() const = 0;
    virtual void setHandshaking(std::int16_t handshaking) = 0;
    virtual bool DTREnable() const = 0;
    virtual void setDTREnable(bool enable) = 0;
    virtual bool RTSEnable() const = 0;
    virtual void setRTSEnable(bool enable) = 0;

    virtual std::int16_t InBufferCount() = 0;
    virtual void setInBufferCount(std::int16_t count) = 0; // only 0: discard what waits
    virtual std::int16_t OutBufferCount() = 0;
    virtual void setOutBufferCount(std::int16_t count) = 0; // only 0: discard the queue

    virtual std::int16_t InputLen() const = 0;
    virtual void setInputLen(std::int16_t length) = 0;
    virtual std::int16_t RThreshold() const = 0;
    virtual void setRThreshold(std::int16_t threshold) = 0;
    virtual std::int16_t SThreshold() const = 0;
    virtual void setSThreshold(std::int16_t threshold) = 0;
    virtual std::int32_t InputMode() const = 0;
    virtual void setInputMode(std::int32_t mode) = 0;

    // The transmit property: queue these bytes for sending.
    virtual void setOutput(std::span<const std::uint8_t> bytes) = 0;
    // The receive property: every byte waiting, removed from the input buffer.
    virtual std::vector<std::uint8_t> Input() = 0;

    virtual std::int16_t CommEvent() const = 0;

    // Not one of the control's properties: while paused the port takes nothing from the
    // device and raises no receive event, so bytes wait in the driver. The settle wait uses
    // it so that a frame still arriving is read in one piece once the wait is over.
    virtual void setReceivePaused(bool paused) = 0;

    // Not one of the control's properties: hand what the output queue holds to the driver
    // now rather than when the event loop next sees the port writable. Returns the moment
    // the write that took the queue's last byte returned; when the driver could not take it
    // all, the moment of the call (the rest goes as soon as it can). Throws as a write does.
    virtual Micros flushOutput() = 0;
    // Not one of the control's properties: the moment the read returned that took from the
    // driver the byte at `offset` of what Input() last returned.
    virtual Micros inputTime(std::size_t offset) const = 0;
    // Not one of the control's properties: the modem input lines while the port is open;
    // nullopt when the port is closed or the device has none (a pseudo-terminal).
    virtual std::optional<ModemLines> modemLines() const = 0;

    // Not one of the control's properties: what COMn opens, from the next open on (the owner's
    // map, so that the window shows what its control opens).
    virtual void setDevices(std::shared_ptr<const DeviceMap> devices) = 0;

    // Not one of the control's properties: a port on another machine opens in the background.
    // setPortOpen(true) then returns at once with PortOpen() still false and connecting() true;
    // OnOpened comes later, on the window's thread, with nullptr once the port is open or with
    // the failure that left it closed. setPortOpen(false) ends a connect in progress, and then
    // no OnOpened comes for it.
    virtual bool connecting() const { return false; }
    // Not one of the control's properties: while connecting, where to ("HOST:PORT").
    virtual std::string connectingTo() const { return {}; }
    // Not one of the control's properties: the port's line is on another machine, so closing
    // and reopening it would drop the connection rather than reset a line.
    virtual bool remote() const { return false; }

    // Not one of the control's properties: whose callbacks the events call. A control's own by
    // default; a control that holds others (PortComm) has them call its own, so that an event
    // goes from the control that noticed it straight to the owner, with nothing between.
    void reportTo(CommEvents &events) { m_events = &events; }
    // Nothing more is told to anyone: for a control going away with its owner.
    void stopReporting()
    {
        m_events = this;
        static_cast<CommEvents &>(*this) = {};
    }

protected:
    // The events, each to whom they are reported, when it listens.
    void tellComm() const
    {
        if (m_events->OnComm)
            m_events->OnComm();
    }
    void tellModemLines() const
    {
        if (m_events->OnModemLines)
            m_events->OnModemLines();
    }
    void tellWriteError(const std::system_error &e) const
    {
        if (m_events->OnWriteError)
            m_events->OnWriteError(e);
    }
    void tellHangUp(const std::system_error &e) const
    {
        if (m_events->OnHangUp)
            m_events->OnHangUp(e);
    }
    void tellOpened(const std::exception *failure) const
    {
        if (m_events->OnOpened)
            m_events->OnOpened(failure);
    }

private:
    CommEvents *m_events = this;
};

} // namespace hexframe
