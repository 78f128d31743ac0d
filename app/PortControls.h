#pragma once
// The port's controls: the baud rate (cbBaud) and the port (cbPort) Open COM opens, the modem
// lines it raises (cbDTR, cbRTS), Open COM (btnOpen) and Close (btnClose).

#include <QObject>

class QCheckBox;
class QComboBox;
class QPushButton;
class QString;
class QWidget;

namespace hexframe {

class PortControls : public QObject
{
    Q_OBJECT
public:
    // The controls, made in `client` at their places.
    PortControls(QWidget *client, QObject *parent);

    // As the window is created: COM1 at 9600 baud chosen from the lists.
    void chooseDefaults();
    // 1 + the position of the list entry that cbPort's text names; 0 when it names none.
    int selectedPort() const;
    // cbBaud's text, as the operator typed or chose it.
    QString baudText() const;
    // Whether DTR and RTS are to be raised.
    bool dtr() const;
    bool rts() const;

    QComboBox *cbBaud() const { return m_baud; }
    QComboBox *cbPort() const { return m_port; }
    QCheckBox *cbDTR() const { return m_dtr; }
    QCheckBox *cbRTS() const { return m_rts; }
    QPushButton *btnOpen() const { return m_open; }
    QPushButton *btnClose() const { return m_close; }

signals:
    // cbPort names another port (or none).
    void portChanged();
    // cbDTR or cbRTS was checked or unchecked.
    void linesChanged();

private:
    QComboBox *m_baud = nullptr;
    QComboBox *m_port = nullptr;
    QCheckBox *m_dtr = nullptr;
    QCheckBox *m_rts = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_close = nullptr;
};

} // namespace hexframe
