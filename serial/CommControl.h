#pragma once
// CommControl: what every serial control of hexframe declares and does alike (TMSComm, WinComm,
// RemoteComm, LoopbackComm). It keeps the properties that only hold a value, validated as the
// control validates them: the port number, the line settings and handshaking, DTR and RTS, the
// input length, the thresholds and the input mode, the device map; and the event it raises.
// A control overrides only how a change reaches an open port (applyLine, applyDtr, ...), which
// is called before the value is kept, so that a port that refuses it keeps the old one.

#include "serial/ControlValues.h"
#include "serial/DeviceMap.h"
#include "serial/IMSComm.h"
#include "serial/LineSettings.h"

#include <QObject>

#include <cstdint>
#include <memory>

namespace hexframe {

class CommControl : public QObject, public IMSComm
{
public:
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
    void setInputLen(std::int16_t length) override { m_values.setInputLen(length); }
    std::int16_t RThreshold() const override { return m_values.rThreshold(); }
    void setRThreshold(std::int16_t threshold) override { m_values.setRThreshold(threshold); }
    std::int16_t SThreshold() const override { return m_values.sThreshold(); }
    void setSThreshold(std::int16_t threshold) override { m_values.setSThreshold(threshold); }
    std::int32_t InputMode() const override { return m_values.inputMode(); }
    void setInputMode(std::int32_t mode) override { m_values.setInputMode(mode); }

    std::int16_t CommEvent() const override { return m_commEvent; }

protected:
    // Puts valid settings on the port, when it is open and can take them; throws to refuse.
    virtual void applyLine(const LineSettings &line) = 0;
    // Only the handshaking of the settings changed: by default, the whole line again.
    virtual void applyHandshaking(const LineSettings &line) { applyLine(line); }
    virtual void applyDtr(bool on) = 0;
    virtual void applyRts(bool on) = 0;

    // The event `code`, told now; or from the event loop, if the port is open then.
    void raise(std::int16_t code);
    virtual void raiseLater(std::int16_t code);

    std::shared_ptr<const DeviceMap> m_devices;
    std::int16_t m_commPort = 1;
    LineSettings m_settings;
    bool m_dtr = false;
    bool m_rts = false;
    ControlValues m_values;
    std::int16_t m_commEvent = 0;
};

} // namespace hexframe
