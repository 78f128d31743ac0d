#pragma once
// LoopbackComm: a port with a loopback plug in it, for trying hexframe without a device on any
// platform (the device name loop://; on Linux scripts/loopback.sh does the same with socat).
// Every byte sent comes back as received, in the order sent, once the event loop runs; DTR
// loops back to DSR and DCD, RTS to CTS. It keeps the control's rules otherwise: Settings are
// validated, a closed port refuses reads and writes, receive events come on the owner's
// thread, and while receive is paused the bytes wait "in the driver" until Input() takes them
// or the pause ends.

#include "serial/ControlValues.h"
#include "serial/IMSComm.h"
#include "serial/LineSettings.h"

#include <QObject>

#include <string_view>

namespace hexframe {

inline constexpr std::string_view LoopbackDevice = "loop://";
bool IsLoopbackDevice(std::string_view device);

class LoopbackComm : public QObject, public IMSComm
{
    Q_OBJECT
public:
    static constexpr std::size_t InBufferSize = 32767;

    explicit LoopbackComm(QObject *parent = nullptr);
    ~LoopbackComm() override;

    void setDevices(std::shared_ptr<const DeviceMap> devices) override;
    std::int16_t CommPort() const override { return m_commPort; }
    void setCommPort(std::int16_t port) override;
    LineSettings line() const override { return m_settings; }
    void setLine(const LineSettings &line) override;
    bool PortOpen() const override { return m_open; }
    void setPortOpen(bool open) override;
    std::int16_t Handshaking() const override { return m_settings.handshaking; }
    void setHandshaking(std::int16_t handshaking) override;
    bool DTREnable() const override { return m_dtr; }
    void setDTREnable(bool enable) override;
    bool RTSEnable() const override { return m_rts; }
    void setRTSEnable(bool enable) override;

    std::int16_t InBufferCount() override;
    void setInBufferCount(std::int16_t count) override;
    std::int16_t OutBufferCount() override;
    void setOutBufferCount(std::int16_t count) override;

    std::int16_t InputLen() const override { return m_values.inputLen(); }
    void setInputLen(std::int16_t length) override { m_values.setInputLen(length); }
    std::int16_t RThreshold() const override { return m_values.rThreshold(); }
    void setRThreshold(std::int16_t threshold) override { m_values.setRThreshold(threshold); }
    std::int16_t SThreshold() const override { return m_values.sThreshold(); }
    void setSThreshold(std::int16_t threshold) override { m_values.setSThreshold(threshold); }
    std::int32_t InputMode() const override { return m_values.inputMode(); }
    void setInputMode(std::int32_t mode) override { m_values.setInputMode(mode); }

    void setOutput(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> Input() override;
    std::int16_t CommEvent() const override { return m_commEvent; }
    void setReceivePaused(bool paused) override;
    Micros flushOutput() override { return Now(); }
    Micros InputTime(std::size_t offset) const override { return m_times.at(offset); }
    std::optional<ModemLines> modemLines() const override;

    bool hungUp() const { return false; }

private:
    void requireOpen(const char *what) const;
    void takeArrived();
    void deliverLater();
    void linesChanged();

    std::shared_ptr<const DeviceMap> m_devices;
    std::int16_t m_commPort = 1;
    LineSettings m_settings;
    bool m_dtr = false;
    bool m_rts = false;
    ControlValues m_values;
    std::int16_t m_commEvent = 0;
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
