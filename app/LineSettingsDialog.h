#pragma once
// Port > Line Settings: the data bits, parity, stop bits and flow control that Open COM puts
// on the line besides its baud rate.

#include "serial/PortLink.h"

#include <QDialog>

class QComboBox;

namespace hexframe {

class LineSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LineSettingsDialog(const LineOptions &current, QWidget *parent = nullptr);
    LineOptions options() const;

private:
    QComboBox *m_dataBits = nullptr;
    QComboBox *m_parity = nullptr;
    QComboBox *m_stopBits = nullptr;
    QComboBox *m_flow = nullptr;
};

// How the options are kept in the settings file, and read back: a value that is not one of
// the choices leaves that option at its default.
QString ParityName(char parity);
QString FlowName(std::int16_t handshaking);
LineOptions LineOptionsFrom(const QString &parity, int dataBits, int stopBits, const QString &flow);

} // namespace hexframe
