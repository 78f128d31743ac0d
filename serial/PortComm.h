#pragma once
// PortComm: the serial control as the window and hexframe-cli use it. Each open takes the
// device that COMn names: a local device through the system's control (LocalComm: TMSComm
// over the Linux tty, WinComm on Windows), a port on another machine (rfc2217:// or
// socket://) through RemoteComm, the loopback plug (loop://) through LoopbackComm. The
// properties are kept here (CommControl) and given to the one that opens, and a change
// reaches it while it is open; everything else goes to the one whose port is open (or, while
// closed, to the one the device named at the last open).

#include "serial/CommControl.h"
#include "serial/LocalComm.h"
#include "serial/LoopbackComm.h"
#include "serial/RemoteComm.h"

#include <QObject>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hexframe {

class PortComm : public CommControl
{
    Q_OBJECT
public:
    explicit PortComm(QObject *parent = nullptr);
    ~PortComm() override;

    bool PortOpen() const override { return active().PortOpen(); }
    bool connecting() const override { return m_remote.connecting(); }
    std::string connectingTo() const override { return m_remote.connectingTo(); }
    bool remote() const override { return &active() == &m_remote; }
    bool hungUp() const override { return active().hungUp(); }
    std::uint64_t lostOutput() const override;

    std::int16_t InBufferCount() override { return active().InBufferCount(); }
    void setInBufferCount(std::int16_t count) override { active().setInBufferCount(count); }
    std::int16_t OutBufferCount() override { return active().OutBufferCount(); }
    void setOutBufferCount(std::int16_t count) override { active().setOutBufferCount(count); }
    void setOutput(std::span<const std::uint8_t> bytes) override { active().setOutput(bytes); }
    std::vector<std::uint8_t> Input() override { return active().Input(); }
    std::int16_t CommEvent() const override { return active().CommEvent(); }
    void setReceivePaused(bool paused) override { active().setReceivePaused(paused); }
    Micros flushOutput() override { return active().flushOutput(); }
    Micros inputTime(std::size_t offset) const override { return active().inputTime(offset); }
    std::optional<ModemLines> modemLines() const override { return active().modemLines(); }

protected:
    // To the one in use: it refuses for the port it has open, or keeps the value till it opens.
    void applyLine(const LineSettings &line) override { active().setLine(line); }
    void applyHandshaking(const LineSettings &line) override;
    void applyDtr(bool on) override { active().setDTREnable(on); }
    void applyRts(bool on) override { active().setRTSEnable(on); }
    void applyValues(const ControlValues &values) override;
    void openPort() override;
    void closePort() override;

private:
    const CommControl &active() const;
    CommControl &active();
    // Every control, for what all of them keep.
    std::array<CommControl *, 3> all() { return {&m_local, &m_remote, &m_loop}; }

    LocalComm m_local;
    RemoteComm m_remote;
    LoopbackComm m_loop;
    // The one whose port is open or opening; while closed, the one that opened last.
    CommControl *m_using = &m_local;
};

} // namespace hexframe
