#include "serial/PortComm.h"

#include "serial/RemoteAddress.h"

namespace hexframe {

PortComm::PortComm(QObject *parent)
    : QObject(parent), m_devices(std::make_shared<DeviceMap>()), m_local(this), m_remote(this)
{
    for (IMSComm *inner : {static_cast<IMSComm *>(&m_local), static_cast<IMSComm *>(&m_remote)}) {
        inner->OnComm = [this] {
            if (OnComm)
                OnComm();
        };
        inner->OnWriteError = [this](const std::system_error &e) {
            if (OnWriteError)
                OnWriteError(e);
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
    for (IMSComm *inner : {static_cast<IMSComm *>(&m_local), static_cast<IMSComm *>(&m_remote)}) {
        inner->OnComm = nullptr;
        inner->OnWriteError = nullptr;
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
    return m_usingRemote ? static_cast<const IMSComm &>(m_remote) : m_local;
}

IMSComm &PortComm::active()
{
    return const_cast<IMSComm &>(std::as_const(*this).active());
}

void PortComm::setDevices(std::shared_ptr<const DeviceMap> devices)
{
    m_local.setDevices(devices);
    m_remote.setDevices(devices);
    m_devices = std::move(devices);
}

void PortComm::setCommPort(std::int16_t port)
{
    m_local.setCommPort(port);
    m_remote.setCommPort(port);
}

void PortComm::setSettings(const std::string &settings)
{
    // Validated by the first; the open one sets its line.
    m_local.setSettings(settings);
    m_remote.setSettings(settings);
}

void PortComm::setPortOpen(bool open)
{
    if (!open) {
        if (m_local.PortOpen())
            m_local.setPortOpen(false);
        if (m_remote.PortOpen() || m_remote.connecting())
            m_remote.setPortOpen(false);
        return;
    }
    if (PortOpen() || connecting())
        throw std::logic_error("Port already open: COM" + std::to_string(CommPort()));
    m_usingRemote = IsRemoteDevice(m_devices->path(CommPort()));
    active().setPortOpen(true);
}

void PortComm::setHandshaking(std::int16_t handshaking)
{
    m_local.setHandshaking(handshaking);
    m_remote.setHandshaking(handshaking);
}

void PortComm::setDTREnable(bool enable)
{
    // The open one first: should its line refuse, the other keeps the old value too.
    active().setDTREnable(enable);
    (&active() == &m_local ? static_cast<IMSComm &>(m_remote) : m_local).setDTREnable(enable);
}

void PortComm::setRTSEnable(bool enable)
{
    active().setRTSEnable(enable);
    (&active() == &m_local ? static_cast<IMSComm &>(m_remote) : m_local).setRTSEnable(enable);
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
    m_local.setInputLen(length);
    m_remote.setInputLen(length);
}

void PortComm::setRThreshold(std::int16_t threshold)
{
    m_local.setRThreshold(threshold);
    m_remote.setRThreshold(threshold);
}

void PortComm::setSThreshold(std::int16_t threshold)
{
    m_local.setSThreshold(threshold);
    m_remote.setSThreshold(threshold);
}

void PortComm::setInputMode(std::int32_t mode)
{
    m_local.setInputMode(mode);
    m_remote.setInputMode(mode);
}

} // namespace hexframe
