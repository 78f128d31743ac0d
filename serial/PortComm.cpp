#include "serial/PortComm.h"

#include "serial/LoopbackComm.h"
#include "serial/RemoteAddress.h"

namespace hexframe {

PortComm::PortComm(QObject *parent)
    : QObject(parent), m_devices(std::make_shared<DeviceMap>()), m_local(this), m_remote(this),
      m_loop(this)
{
    for (IMSComm *inner : all()) {
        inner->OnComm = [this] {
            if (OnComm)
                OnComm();
        };
        inner->OnWriteError = [this](const std::system_error &e) {
            if (OnWriteError)
                OnWriteError(e);
        };
        inner->OnHangUp = [this](const std::system_error &e) {
            if (OnHangUp)
                OnHangUp(e);
        };
        inner->OnModemLines = [this] {
            if (OnModemLines)
                OnModemLines();
        };
        inner->OnOpened = [this](const std::exception *failure) {
            if (OnOpened)
                OnOpened(failure);
        };
    }
}

PortComm::~PortComm()
{
    // The inner controls go after this one's callbacks: nothing they report may reach it.
    for (IMSComm *inner : all()) {
        inner->OnComm = nullptr;
        inner->OnWriteError = nullptr;
        inner->OnHangUp = nullptr;
        inner->OnModemLines = nullptr;
        inner->OnOpened = nullptr;
    }
}

const IMSComm &PortComm::active() const
{
    if (m_local.PortOpen())
        return m_local;
    if (m_remote.PortOpen() || m_remote.connecting())
        return m_remote;
    if (m_loop.PortOpen())
        return m_loop;
    switch (m_using) {
    case Kind::Remote: return m_remote;
    case Kind::Loopback: return m_loop;
    case Kind::Local: break;
    }
    return m_local;
}

IMSComm &PortComm::active()
{
    return const_cast<IMSComm &>(std::as_const(*this).active());
}

void PortComm::setDevices(std::shared_ptr<const DeviceMap> devices)
{
    for (IMSComm *inner : all())
        inner->setDevices(devices);
    m_devices = std::move(devices);
}

void PortComm::setCommPort(std::int16_t port)
{
    for (IMSComm *inner : all())
        inner->setCommPort(port);
}

void PortComm::setLine(const LineSettings &line)
{
    // The open one first: should its line refuse, the others keep the old settings too.
    IMSComm &first = active();
    first.setLine(line);
    for (IMSComm *inner : all())
        if (inner != &first)
            inner->setLine(line);
}

void PortComm::setPortOpen(bool open)
{
    if (!open) {
        if (m_local.PortOpen())
            m_local.setPortOpen(false);
        if (m_remote.PortOpen() || m_remote.connecting())
            m_remote.setPortOpen(false);
        if (m_loop.PortOpen())
            m_loop.setPortOpen(false);
        return;
    }
    if (PortOpen() || connecting())
        throw std::logic_error("Port already open: COM" + std::to_string(CommPort()));
    const std::string device = m_devices->path(CommPort());
    m_using = IsRemoteDevice(device)     ? Kind::Remote
              : IsLoopbackDevice(device) ? Kind::Loopback
                                         : Kind::Local;
    active().setPortOpen(true);
}

void PortComm::setHandshaking(std::int16_t handshaking)
{
    for (IMSComm *inner : all())
        inner->setHandshaking(handshaking);
}

void PortComm::setDTREnable(bool enable)
{
    // The open one first: should its line refuse, the others keep the old value too.
    IMSComm &first = active();
    first.setDTREnable(enable);
    for (IMSComm *inner : all())
        if (inner != &first)
            inner->setDTREnable(enable);
}

void PortComm::setRTSEnable(bool enable)
{
    IMSComm &first = active();
    first.setRTSEnable(enable);
    for (IMSComm *inner : all())
        if (inner != &first)
            inner->setRTSEnable(enable);
}

void PortComm::setInBufferCount(std::int16_t count)
{
    active().setInBufferCount(count);
}

void PortComm::setOutBufferCount(std::int16_t count)
{
    active().setOutBufferCount(count);
}

void PortComm::setInputLen(std::int16_t length)
{
    for (IMSComm *inner : all())
        inner->setInputLen(length);
}

void PortComm::setRThreshold(std::int16_t threshold)
{
    for (IMSComm *inner : all())
        inner->setRThreshold(threshold);
}

void PortComm::setSThreshold(std::int16_t threshold)
{
    for (IMSComm *inner : all())
        inner->setSThreshold(threshold);
}

void PortComm::setInputMode(std::int32_t mode)
{
    for (IMSComm *inner : all())
        inner->setInputMode(mode);
}

} // namespace hexframe
