#pragma once
// LoopbackComm: a port with a loopback plug in it, for trying hexframe without a device on any
// platform (the device name loop://; on Linux scripts/loopback.sh does the same with socat).
// Every byte sent comes back as received, in the order sent, once the event loop runs; DTR
// loops back to DSR and DCD, RTS to CTS. It keeps the control's rules otherwise: Settings are
// validated, a closed port refuses reads and writes, receive events come on the owner's
// thread, and while receive is paused the bytes wait "in the driver" until Input() takes them
// or the pause ends.

#include "serial/CommControl.h"
#include "serial/ControlValues.h"
#include "serial/IMSComm.h"
#include "serial/LineSettings.h"

#include <QObject>

#include <string_view>

namespace hexframe {

inline constexpr std::string_view LoopbackDevice = "loop://";
bool IsLoopbackDevice(std::string_view device);

class LoopbackComm : public CommControl
{
    Q_OBJECT
public:
    static constexpr std::size_t InBufferSize = 32767;

    explicit LoopbackComm(QObject *parent = nullptr);
    ~LoopbackComm() override;

    bool PortOpen() const override { return m_open; }
    void setPortOpen(bool open) override;

    std::int16_t InBufferCount() override;
    void setInBufferCount(std::int16_t count) override;
    std::int16_t OutBufferCount() override;
    void setOutBufferCount(std::int16_t count) override;

    void setOutput(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> Input() override;
    void setReceivePaused(bool paused) override;
    Micros flushOutput() override { return Now(); }
    Micros inputTime(std::size_t offset) const override { return m_times.at(offset); }
    std::optional<ModemLines> modemLines() const override;

    bool hungUp() const { return false; }

protected:
    void applyLine(const LineSettings & /*line*/) override {} // the plug has no line to set
    void applyDtr(bool on) override;
    void applyRts(bool on) override;

private:
    void requireOpen(const char *what) const;
    void takeArrived();
    void deliverLater();
    void linesChanged();

    bool m_open = false;
    bool m_paused = false;
    std::uint64_t m_session = 0;

    // Sent and on their way back (the driver's side), then in the input buffer.
    std::vector<std::uint8_t> m_coming;
    std::vector<std::pair<std::size_t, Micros>> m_comingTimes;
    std::vector<std::uint8_t> m_in;
    ReadTimes m_times;
};

} // namespace hexframe
