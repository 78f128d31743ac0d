/*
 * Offers a serial line's data bits, parity, stop bits and flow control as four combo boxes, and
 * turns the choices back into a LineSettings. Each item carries its value as item data beside the
 * visible label: the constructor finds the current setting by that data, and settings() reads it
 * back, so labels can change without touching the conversion.
 */
#include "app/LineSettingsDialog.h"

#include "serial/LineSettingsText.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>

#include <algorithm>
#include <array>
#include <cstdint>

namespace hexframe {

namespace {

// The choices as the dialog offers them; each is kept in the settings by its name
// (LineSettingsText.h).
struct ParityChoice
{
    const char *label;
    char parity;
};
// The order here is the order shown, and the first entry is also the one selected when the current
// parity matches none.
constexpr std::array<ParityChoice, 5> Parities = {
    {{"None", 'n'}, {"Even", 'e'}, {"Odd", 'o'}, {"Mark", 'm'}, {"Space", 's'}}};
struct FlowChoice
{
    const char *label;
    std::int16_t handshaking;
};
// As with parity, the first entry is the fallback for a handshaking value not listed.
constexpr std::array<FlowChoice, 3> Flows = {
    {{"None", comNone}, {"RTS/CTS (hardware)", comRTS}, {"XON/XOFF (software)", comXOnXoff}}};

QComboBox *Combo(QWidget *parent, const char *name, const QString &accessible)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setAccessibleName(accessible);
    return combo;
}

} // namespace

LineSettingsDialog::LineSettingsDialog(const LineSettings &current, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LineSettingsDialog"));
    setWindowTitle(QStringLiteral("Line Settings"));
    auto *form = new QFormLayout(this);
    m_dataBits = Combo(this, "dataBits", QStringLiteral("Data bits"));
    // The number is stored as an int beside its text, the type findData compares with and
    // settings() reads.
    for (int bits = 5; bits <= 8; ++bits)
        m_dataBits->addItem(QString::number(bits), bits);
    m_dataBits->setCurrentIndex(m_dataBits->findData(current.dataBits));
    m_parity = Combo(this, "parity", QStringLiteral("Parity"));
    for (const ParityChoice &c : Parities)
        m_parity->addItem(QString::fromLatin1(c.label), ParityName(c.parity));
    // findData returns -1 when nothing matches; max turns that into index 0, "None".
    m_parity->setCurrentIndex(std::max(0, m_parity->findData(ParityName(current.parity))));
    m_stopBits = Combo(this, "stopBits", QStringLiteral("Stop bits"));
    m_stopBits->addItem(QStringLiteral("1"), 1);
    m_stopBits->addItem(QStringLiteral("2"), 2);
    // Matching is by the plain number 1 or 2, so the stored tenths are converted first.
    m_stopBits->setCurrentIndex(m_stopBits->findData(StopBitsNumber(current.stopTenths)));
    m_flow = Combo(this, "flowControl", QStringLiteral("Flow control"));
    for (const FlowChoice &c : Flows)
        m_flow->addItem(QString::fromLatin1(c.label), FlowName(c.handshaking));
    m_flow->setCurrentIndex(std::max(0, m_flow->findData(FlowName(current.handshaking))));
    // The ampersand makes a shortcut: the form ties each label to its box, so Alt+D moves to the
    // data bits.
    form->addRow(QStringLiteral("&Data bits:"), m_dataBits);
    form->addRow(QStringLiteral("&Parity:"), m_parity);
    form->addRow(QStringLiteral("&Stop bits:"), m_stopBits);
    form->addRow(QStringLiteral("&Flow control:"), m_flow);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// Reads the boxes as they stand at the call, whether the dialog was accepted or cancelled; the
// caller has to look at the dialog's result before using it.
LineSettings LineSettingsDialog::settings() const
{
    return LineSettingsFrom(m_parity->currentData().toString(), m_dataBits->currentData().toInt(),
                            m_stopBits->currentData().toInt(), m_flow->currentData().toString());
}

} // namespace hexframe
