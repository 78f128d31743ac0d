/*
 * Shows an editable combo box for each COM port and lets the caller fetch the result from
 * choices(). A row's edit text is its value; the list under it only offers devices, and refresh()
 * rebuilds it at the start and whenever DeviceWatcher reports a change. OK goes through a check of
 * remote addresses before the dialog accepts. The DeviceMap is kept by reference and never written
 * here, so it must outlive the dialog.
 */
#include "app/DevicesDialog.h"

#include "serial/DeviceList.h"
#include "serial/DeviceWatcher.h"
#include "serial/RemoteAddress.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <utility>

namespace hexframe {

DevicesDialog::DevicesDialog(std::string root, const DeviceMap &devices, QWidget *parent)
    : QDialog(parent), m_root(std::move(root)), m_devices(devices)
{
    setObjectName(QStringLiteral("DevicesDialog"));
    setWindowTitle(QStringLiteral("Devices"));
    auto *grid = new QGridLayout(this);
    for (int i = 0; i < Ports; ++i) {
        // Rows count from 0 and ports from 1, while the default device counts from 0 again: row 0
        // is COM1, with /dev/ttyS0 as its default.
        const int port = i + 1;
        const QString com = QStringLiteral("COM%1").arg(port);
        auto *combo = new QComboBox(this);
        combo->setObjectName(QStringLiteral("device") + com);
        combo->setAccessibleName(QStringLiteral("Device for ") + com);
        combo->setEditable(true);
        // Pressing Enter in the field must not add the typed text to the list of devices.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMinimumContentsLength(40);
        combo->lineEdit()->setPlaceholderText(
            QStringLiteral("/dev/ttyS%1 (the default)").arg(port - 1));
        combo->setToolTip(QStringLiteral("A device, or a port on another machine: "
                                         "rfc2217://HOST:PORT or socket://HOST:PORT"));
        // The list shows each device by its adapter; the field takes the path to open.
        connect(combo, &QComboBox::activated, combo,
                [combo](int index) { combo->setEditText(combo->itemData(index).toString()); });
        auto *label = new QLabel(QStringLiteral("&") + com + QLatin1Char(':'), this);
        label->setBuddy(combo);
        grid->addWidget(label, i, 0);
        grid->addWidget(combo, i, 1);
        const std::string fromEnvironment = devices.fromEnvironment(port);
        if (!fromEnvironment.empty()) {
            combo->setEditText(QString::fromStdString(fromEnvironment));
            // Being disabled also marks the row as set by the environment: the check at OK and
            // choices() both go by isEnabled().
            combo->setEnabled(false);
            auto *note = new QLabel(QStringLiteral("set by HEXFRAME_") + com, this);
            note->setObjectName(QStringLiteral("environment") + com);
            grid->addWidget(note, i, 2);
        } else {
            combo->setEditText(QString::fromStdString(devices.chosen(port)));
        }
        m_rows[std::size_t(i)] = combo;
    }
    // An address that does not read is said here, at OK, rather than at Open COM.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("devicesError"));
    m_error->setWordWrap(true);
    m_error->hide();
    grid->addWidget(m_error, Ports, 0, 1, 3);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        for (int i = 0; i < Ports; ++i) {
            QComboBox *combo = m_rows[std::size_t(i)];
            const std::string text = combo->currentText().trimmed().toStdString();
            std::string why;
            // Only remote addresses are parsed; a local path passes unchecked. A disabled row is
            // skipped, since the operator could not correct it here.
            if (combo->isEnabled() && IsRemoteDevice(text) && !ParseRemoteAddress(text, &why)) {
                m_error->setText(QStringLiteral("COM%1: ").arg(i + 1) +
                                 QString::fromStdString(why));
                m_error->setAccessibleName(m_error->text());
                m_error->show();
                combo->setFocus();
                // Returning without accept() keeps the dialog open at the first row that fails,
                // with the focus in it.
                return;
            }
        }
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, Ports + 1, 0, 1, 3);

    m_watcher = new DeviceWatcher(m_root, this);
    connect(m_watcher, &DeviceWatcher::changed, this, [this] { refresh(); });
    // Has to come after the loop above, because refresh() uses the combo box of every row.
    refresh();
}

void DevicesDialog::refresh()
{
    const std::vector<SerialDevice> devices = ListSerialDevices(m_root);
    for (QComboBox *combo : m_rows) {
        // clear() empties the edit field as well, and adding the first item to an empty combo box
        // selects it. The text is therefore saved first and put back last, after the selection is
        // removed, so a half-typed path survives a device being plugged in.
        const QString kept = combo->currentText();
        combo->clear();
        for (const SerialDevice &device : devices)
            combo->addItem(QString::fromStdString(device.label()),
                           QString::fromStdString(device.path));
        combo->setCurrentIndex(-1);
        combo->setEditText(kept);
    }
}

std::array<QString, DevicesDialog::Ports> DevicesDialog::choices() const
{
    std::array<QString, Ports> out;
    for (int i = 0; i < Ports; ++i)
        if (m_rows[std::size_t(i)]->isEnabled())
            out[std::size_t(i)] = m_rows[std::size_t(i)]->currentText().trimmed();
        else
            out[std::size_t(i)] = QString::fromStdString(m_devices.chosen(i + 1));
    return out;
}

} // namespace hexframe
