// The Port menu's choices: the devices COM1..COM4 stand for, reconnecting to a device that
// went away, and the line settings Open COM puts on the line. Each is kept in the settings as
// it is made.
#include "app/Main.h"

#include "app/DevicesDialog.h"
#include "app/LineSettingsDialog.h"
#include "app/WindowMenus.h"
#include "serial/LineSettingsText.h"

void TForm1::setReconnect(bool on)
{
    m_settings.write(hexframe::settings::Reconnect, on);
    m_menus->showReconnect(on);
    m_session->setReconnect(on);
}

void TForm1::setDevice(int port, const QString &path)
{
    if (path.isEmpty())
        m_settings.remove(hexframe::settings::Device(port));
    else
        m_settings.write(hexframe::settings::Device(port), path);
    m_session->devices().choose(port, path.toStdString());
    showPortStatus();
}

void TForm1::chooseDevices()
{
    hexframe::DevicesDialog dialog(m_deviceRoot, m_session->devices(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const auto choices = dialog.choices();
    for (int port = 1; port <= hexframe::DevicesDialog::Ports; ++port)
        setDevice(port, choices[std::size_t(port - 1)]);
}

void TForm1::setLineSettings(const hexframe::LineSettings &line)
{
    m_settings.write(hexframe::settings::Parity, hexframe::ParityName(line.parity));
    m_settings.write(hexframe::settings::DataBits, line.dataBits);
    m_settings.write(hexframe::settings::StopBits, hexframe::StopBitsNumber(line.stopTenths));
    m_settings.write(hexframe::settings::FlowControl, hexframe::FlowName(line.handshaking));
    m_session->setLineSettings(line);
}

void TForm1::chooseLineSettings()
{
    hexframe::LineSettingsDialog dialog(m_session->lineSettings(), this);
    if (dialog.exec() == QDialog::Accepted)
        setLineSettings(dialog.settings());
}
