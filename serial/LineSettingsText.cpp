/*
 * Converts line settings to and from the words and numbers kept for them, with one table of flow
 * names serving both directions.
 */
#include "serial/LineSettingsText.h"

#include <QLatin1String>

#include <array>
#include <cstddef>

namespace hexframe {

namespace {

constexpr std::array<const char *, 5> Parities = {"n", "e", "o", "m", "s"};
struct Flow
{
    const char *name;
    std::int16_t handshaking;
};
// The first row is also FlowName's answer for a handshaking that has no row, so none must stay
// first.
constexpr std::array<Flow, 3> Flows = {
    {{"none", comNone}, {"rtscts", comRTS}, {"xonxoff", comXOnXoff}}};

} // namespace

QString ParityName(char parity)
{
    return QString(QLatin1Char(parity));
}

QString FlowName(std::int16_t handshaking)
{
    for (const Flow &f : Flows)
        if (f.handshaking == handshaking)
            return QString::fromLatin1(f.name);
    return QString::fromLatin1(Flows[0].name);
}

int StopBitsNumber(int stopTenths)
{
    // 15 becomes 2, which LineSettingsFrom reads back as 20.
    return stopTenths > 10 ? 2 : 1;
}

LineSettings LineSettingsFrom(const QString &parity, int dataBits, int stopBits,
                              const QString &flow)
{
    // Starts from the defaults and overwrites only on an exact match: "E" is not "e" and leaves
    // the parity at n.
    LineSettings settings;
    for (const char *p : Parities)
        if (parity == QLatin1String(p))
            settings.parity = p[0];
    if (dataBits >= 5 && dataBits <= 8)
        settings.dataBits = dataBits;
    if (stopBits == 1 || stopBits == 2)
        settings.stopTenths = stopBits * 10;
    for (const Flow &f : Flows)
        if (flow == QLatin1String(f.name))
            settings.handshaking = f.handshaking;
    return settings;
}

} // namespace hexframe
