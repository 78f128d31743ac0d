/*
 * Builds the row of port widgets on the client area and reports what they hold. No choice is
 * cached: each getter reads its widget when it is asked. The two signals carry no values, so a
 * listener calls the getters to learn the new state.
 */
#include "app/PortControls.h"

#include "app/Placed.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

namespace hexframe {

PortControls::PortControls(QWidget *client, QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("PortControls"));
    m_baud = Placed<QComboBox>(client, "cbBaud", {8, 8, 61, 23});
    m_baud->setEditable(true);
    m_baud->setInsertPolicy(QComboBox::NoInsert);
    m_baud->addItems({"4800", "9600", "19200", "38400", "57600"});
    m_baud->setEditText(QStringLiteral("9600"));

    m_port = Placed<QComboBox>(client, "cbPort", {72, 8, 60, 23});
    m_port->setEditable(true);
    m_port->setInsertPolicy(QComboBox::NoInsert);
    m_port->addItems({"COM1", "COM2", "COM3", "COM4"});
    m_port->setEditText(QStringLiteral("COM1"));

    m_dtr = Placed<QCheckBox>(client, "cbDTR", {141, 11, 49, 17});
    m_dtr->setText(QStringLiteral("DTR"));
    m_dtr->setChecked(true);
    m_rts = Placed<QCheckBox>(client, "cbRTS", {200, 11, 49, 17});
    m_rts->setText(QStringLiteral("RTS"));
    m_rts->setChecked(false);

    m_open = Placed<QPushButton>(client, "btnOpen", {257, 8, 75, 25});
    m_open->setText(QStringLiteral("Open COM"));
    m_close = Placed<QPushButton>(client, "btnClose", {342, 8, 75, 25});
    m_close->setText(QStringLiteral("Close"));

    // Connected only after the first texts and checks are set, so filling the widgets above emits
    // neither signal.
    connect(m_port, &QComboBox::currentTextChanged, this, &PortControls::portChanged);
    connect(m_dtr, &QCheckBox::toggled, this, &PortControls::linesChanged);
    connect(m_rts, &QCheckBox::toggled, this, &PortControls::linesChanged);
}

void PortControls::chooseDefaults()
{
    m_port->setCurrentIndex(0);
    // Index 1 is the second entry, 9600, as the list starts at 4800.
    m_baud->setCurrentIndex(1);
}

int PortControls::selectedPort() const
{
    // Matched as the list box of a combo matches: whole text, any case.
    const int index = m_port->findText(m_port->currentText(), Qt::MatchFixedString);
    // findText gives -1 for a text outside the list: "COM7" returns 0, while "com2" is found at
    // index 1 and returns 2.
    return index < 0 ? 0 : index + 1;
}

QString PortControls::baudText() const
{
    return m_baud->currentText();
}

bool PortControls::dtr() const
{
    return m_dtr->isChecked();
}

bool PortControls::rts() const
{
    return m_rts->isChecked();
}

} // namespace hexframe
