#include "app/LineSettingsDialog.h"

#include "serial/LineSettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>

#include <algorithm>
#include <array>

namespace hexframe {

namespace {

struct Choice
{
    const char *label;
    const char *name; // as kept in the settings
};

constexpr std::array<Choice, 5> Parities = {
    {{"None", "n"}, {"Even", "e"}, {"Odd", "o"}, {"Mark", "m"}, {"Space", "s"}}};
constexpr std::array<Choice, 3> Flows = {
    {{"None", "none"}, {"RTS/CTS (hardware)", "rtscts"}, {"XON/XOFF (software)", "xonxoff"}}};
constexpr std::array<std::int16_t, 3> FlowValues = {comNone, comRTS, comXOnXoff};

QComboBox *Combo(QWidget *parent, const char *name, const QString &accessible)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setAccessibleName(accessible);
    return combo;
}

template <std::size_t N> int IndexOf(const std::array<Choice, N> &choices, const QString &name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == QLatin1String(choices[i].name))
            return int(i);
    return -1;
}

} // namespace

LineSettingsDialog::LineSettingsDialog(const LineSettings &current, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("LineSettingsDialog"));
    setWindowTitle(QStringLiteral("Line Settings"));
    auto *form = new QFormLayout(this);
    m_dataBits = Combo(this, "dataBits", QStringLiteral("Data bits"));
    for (int bits = 5; bits <= 8; ++bits)
        m_dataBits->addItem(QString::number(bits), bits);
    m_dataBits->setCurrentIndex(m_dataBits->findData(current.dataBits));
    m_parity = Combo(this, "parity", QStringLiteral("Parity"));
    for (const Choice &c : Parities)
        m_parity->addItem(QString::fromLatin1(c.label), QString::fromLatin1(c.name));
    m_parity->setCurrentIndex(std::max(0, IndexOf(Parities, ParityName(current.parity))));
    m_stopBits = Combo(this, "stopBits", QStringLiteral("Stop bits"));
    m_stopBits->addItem(QStringLiteral("1"), 1);
    m_stopBits->addItem(QStringLiteral("2"), 2);
    m_stopBits->setCurrentIndex(current.stopTenths > 10 ? 1 : 0);
    m_flow = Combo(this, "flowControl", QStringLiteral("Flow control"));
    for (const Choice &c : Flows)
        m_flow->addItem(QString::fromLatin1(c.label), QString::fromLatin1(c.name));
    m_flow->setCurrentIndex(std::max(0, IndexOf(Flows, FlowName(current.handshaking))));
    form->addRow(QStringLiteral("&Data bits:"), m_dataBits);
    form->addRow(QStringLiteral("&Parity:"), m_parity);
    form->addRow(QStringLiteral("&Stop bits:"), m_stopBits);
    form->addRow(QStringLiteral("&Flow control:"), m_flow);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

LineSettings LineSettingsDialog::settings() const
{
    return LineSettingsFrom(m_parity->currentData().toString(), m_dataBits->currentData().toInt(),
                            m_stopBits->currentData().toInt(), m_flow->currentData().toString());
}

QString ParityName(char parity)
{
    return QString(QLatin1Char(parity));
}

QString FlowName(std::int16_t handshaking)
{
    for (std::size_t i = 0; i < Flows.size(); ++i)
        if (FlowValues[i] == handshaking)
            return QString::fromLatin1(Flows[i].name);
    return QString::fromLatin1(Flows[0].name);
}

LineSettings LineSettingsFrom(const QString &parity, int dataBits, int stopBits,
                              const QString &flow)
{
    LineSettings settings;
    if (IndexOf(Parities, parity) >= 0)
        settings.parity = char(parity.at(0).toLatin1());
    if (dataBits >= 5 && dataBits <= 8)
        settings.dataBits = dataBits;
    if (stopBits == 1 || stopBits == 2)
        settings.stopTenths = stopBits * 10;
    if (const int f = IndexOf(Flows, flow); f >= 0)
        settings.handshaking = FlowValues[std::size_t(f)];
    return settings;
}

} // namespace hexframe
