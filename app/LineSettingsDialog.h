#pragma once
// Port > Line Settings: the data bits, parity, stop bits and flow control that Open COM puts
// on the line besides its baud rate.

#include "serial/LineSettings.h"

#include <QDialog>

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

} // namespace hexframe
