#pragma once
// Port > Line Settings: the data bits, parity, stop bits and flow control that Open COM puts
// on the line besides its baud rate.

#include "serial/LineSettings.h"

#include <QDialog>
#include <QString>

class QComboBox;

namespace hexframe {

class LineSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LineSettingsDialog(const LineSettings &current, QWidget *parent = nullptr);
    // The baud rate is left at its default: Open COM is given its own.
    LineSettings settings() const;

private:
    QComboBox *m_dataBits = nullptr;
    QComboBox *m_parity = nullptr;
    QComboBox *m_stopBits = nullptr;
    QComboBox *m_flow = nullptr;
};

// How the settings are kept in the settings file, and read back: a value that is not one of
// the choices leaves that setting at its default.
QString ParityName(char parity);
QString FlowName(std::int16_t handshaking);
LineSettings LineSettingsFrom(const QString &parity, int dataBits, int stopBits,
                              const QString &flow);

} // namespace hexframe
