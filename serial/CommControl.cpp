#include "serial/CommControl.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace hexframe {

CommControl::CommControl(QObject *parent)
    : QObject(parent), m_devices(std::make_shared<const DeviceMap>())
{
}

void CommControl::setDevices(std::shared_ptr<const DeviceMap> devices)
{
    if (!devices)
        throw std::invalid_argument("A serial control needs a device map");
    m_devices = std::move(devices);
}

void CommControl::setCommPort(std::int16_t port)
{
    if (port < 1)
        throw std::invalid_argument("Invalid port number " + std::to_string(port));
    if (PortOpen() || connecting())
        throw std::logic_error("Port already open: close it before changing the port number");
    m_commPort = port;
}

void CommControl::setLine(const LineSettings &line)
{
    CheckLine(line);
    applyLine(line);
    m_settings = line;
}

void CommControl::setHandshaking(std::int16_t handshaking)
{
    if (handshaking < comNone || handshaking > comRTSXOnXOff)
        throw std::invalid_argument("Invalid handshaking " + std::to_string(handshaking));
    LineSettings changed = m_settings;
    changed.handshaking = handshaking;
    applyHandshaking(changed);
    m_settings = changed;
}

void CommControl::setDTREnable(bool enable)
{
    applyDtr(enable);
    m_dtr = enable;
}

void CommControl::setRTSEnable(bool enable)
{
    applyRts(enable);
    m_rts = enable;
}

void CommControl::raise(std::int16_t code)
{
    m_commEvent = code;
    tellComm();
}

void CommControl::raiseLater(std::int16_t code)
{
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (PortOpen())
                raise(code);
        },
        Qt::QueuedConnection);
}

} // namespace hexframe
