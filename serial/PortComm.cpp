#include "serial/PortComm.h"

#include "serial/LoopbackComm.h"
#include "serial/RemoteAddress.h"

#include <string>
#include <utility>

namespace hexframe {

PortComm::PortComm(QObject *parent)
    : CommControl(parent), m_local(this), m_remote(this), m_loop(this)
{
    // Each inner control calls this one's callbacks itself: an event goes from the control
    // that noticed it to the owner with no hop between.
    for (CommControl *inner : all())
        inner->reportTo(*this);
}

PortComm::~PortComm()
{
    // The inner controls go after this one's callbacks: nothing they report may reach it.
    for (CommControl *inner : all())
        inner->stopReporting();
}

const CommControl &PortComm::active() const
{
    if (m_local.PortOpen())
        return m_local;
    if (m_remote.PortOpen() || m_remote.connecting())
        return m_remote;
    if (m_loop.PortOpen())
        return m_loop;
    return *m_using;
}

CommControl &PortComm::active()
{
    return const_cast<CommControl &>(std::as_const(*this).active());
}

std::uint64_t PortComm::lostOutput() const
{
    return m_local.lostOutput() + m_remote.lostOutput() + m_loop.lostOutput();
}

void PortComm::applyHandshaking(const LineSettings &line)
{
    active().setHandshaking(line.handshaking);
}

void PortComm::applyValues(const ControlValues &values)
{
    CommControl &inner = active();
    inner.setInputLen(values.inputLen());
    inner.setRThreshold(values.rThreshold());
    inner.setSThreshold(values.sThreshold());
    inner.setInputMode(values.inputMode());
}

void PortComm::openPort()
{
    const std::string device = m_devices->path(m_commPort);
    m_using = IsRemoteDevice(device)     ? static_cast<CommControl *>(&m_remote)
              : IsLoopbackDevice(device) ? static_cast<CommControl *>(&m_loop)
                                         : static_cast<CommControl *>(&m_local);
    // The one that opens is given what is kept here; it is closed, so nothing can refuse.
    CommControl &inner = *m_using;
    inner.setDevices(m_devices);
    inner.setCommPort(m_commPort);
    inner.setLine(m_settings);
    inner.setDTREnable(m_dtr);
    inner.setRTSEnable(m_rts);
    applyValues(m_values);
    inner.setPortOpen(true);
}

void PortComm::closePort()
{
    for (CommControl *inner : all())
        inner->setPortOpen(false);
}

} // namespace hexframe
