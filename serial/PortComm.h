#pragma once
// PortComm: the serial control as the window and hexframe-cli use it. Each open takes the
// device that COMn names: a local device through the system's control (LocalComm: TMSComm
// over the Linux tty, WinComm on Windows), a port on another machine (rfc2217:// or
// socket://) through RemoteComm, the loopback plug (loop://) through LoopbackComm. Properties
// are kept by all, so that whichever opens has them; everything else goes to the one whose
// port is open (or, while closed, to the one the device named now would open).

#include "serial/IMSComm.h"
#include "serial/LocalComm.h"
#include "serial/LoopbackComm.h"
#include "serial/RemoteComm.h"

#include <QObject>

#include <array>

namespace hexframe {

class PortComm : public QObject, public IMSComm
{
    Q_OBJECT
public:
    explicit PortComm(QObject *parent = nullptr);
    ~PortComm() override;

    void setDevices(std::shared_ptr<const DeviceMap> devices) override;

    std::int16_t CommPort() const override { return m_local.CommPort(); }
    void setCommPort(std::int16_t port) override;
    LineSettings line() const override { return m_local.line(); }
    void setLine(const LineSettings &line) override;
    bool PortOpen() const override { return active().PortOpen(); }
    void setPortOpen(bool open) override;
    std::int16_t Handshaking() const override { return m_local.Handshaking(); }
    void setHandshaking(std::int16_t handshaking) override;
    bool DTREnable() const override { return m_local.DTREnable(); }
    void setDTREnable(bool enable) override;
    bool RTSEnable() const override { return m_local.RTSEnable(); }
    void setRTSEnable(bool enable) override;

    std::int16_t InBufferCount() override { return active().InBufferCount(); }
    void setInBufferCount(std::int16_t count) override;
    std::int16_t OutBufferCount() override { return active().OutBufferCount(); }
    void setOutBufferCount(std::int16_t count) override;

    std::int16_t InputLen() const override { return m_local.InputLen(); }
    void setInputLen(std::int16_t length) override;
    std::int16_t RThreshold() const override { return m_local.RThreshold(); }
    void setRThreshold(std::int16_t threshold) override;
    std::int16_t SThreshold() const override { return m_local.SThreshold(); }
    void setSThreshold(std::int16_t threshold) override;
    std::int32_t InputMode() const override { return m_local.InputMode(); }
    void setInputMode(std::int32_t mode) override;

    void setOutput(std::span<const std::uint8_t> bytes) override { active().setOutput(bytes); }
    std::vector<std::uint8_t> Input() override { return active().Input(); }
    std::int16_t CommEvent() const override { return active().CommEvent(); }
    void setReceivePaused(bool paused) override { active().setReceivePaused(paused); }
    Micros flushOutput() override { return active().flushOutput(); }
    Micros inputTime(std::size_t offset) const override { return active().inputTime(offset); }
    std::optional<ModemLines> modemLines() const override { return active().modemLines(); }
    bool connecting() const override { return m_remote.connecting(); }
    std::string connectingTo() const override { return m_remote.connectingTo(); }
    bool remote() const override { return &active() == &m_remote; }

    // The device hung up, or its server went away, while open.
    bool hungUp() const
    {
        return m_using == Kind::Remote ? m_remote.hungUp()
                                       : m_using == Kind::Local && m_local.hungUp();
    }
    // Bytes of output the local device's control dropped: a queue full, or purged unsent.
    std::uint64_t lostOutput() const { return m_local.lostOutput(); }

private:
    enum class Kind : std::uint8_t
    {
        Local,
        Remote,
        Loopback
    };

    const IMSComm &active() const;
    IMSComm &active();
    // Every control, for what all of them keep.
    std::array<IMSComm *, 3> all() { return {&m_local, &m_remote, &m_loop}; }

    std::shared_ptr<const DeviceMap> m_devices;
    LocalComm m_local;
    RemoteComm m_remote;
    LoopbackComm m_loop;
    // The kind of the port open or opening; while closed, of the device COMn names now.
    Kind m_using = Kind::Local;
};

} // namespace hexframe
