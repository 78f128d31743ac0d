#pragma once
// Port > Devices: the device each of COM1..COM4 stands for, picked from the serial devices
// present (stable adapter names first) or typed as a path. The list follows devices as they
// come and go while the dialog is open. A COMn that $HEXFRAME_COMn names is shown as the
// environment sets it and cannot be changed here: a script's choice wins.

#include "serial/DeviceMap.h"

#include <QDialog>

#include <array>
#include <string>

class QComboBox;
class QLabel;

namespace hexframe {

class DeviceWatcher;

class DevicesDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int Ports = DeviceMap::Ports;

    // `root` is where devices are listed from: "/", or a test's tree. The rows start as
    // `devices` has them.
    DevicesDialog(std::string root, const DeviceMap &devices, QWidget *parent = nullptr);

    // What each row holds: a device path, empty for COMn's default (/dev/ttyS<n-1>).
    std::array<QString, Ports> choices() const;
    // Lists the devices present again, leaving what each row holds as it is.
    void refresh();

private:
    std::string m_root;
    const DeviceMap &m_devices;
    std::array<QComboBox *, Ports> m_rows{};
    DeviceWatcher *m_watcher = nullptr;
    QLabel *m_error = nullptr; // an address that does not read
};

} // namespace hexframe
