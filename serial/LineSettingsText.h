#pragma once
// How the line settings are kept in the settings file, and read back: the parity as its
// letter (n, e, o, m, s), the data bits (5..8), the stop bits as 1 or 2, the flow control as
// none, rtscts or xonxoff. A value that is not one of these leaves that setting at its
// default.

#include "serial/LineSettings.h"

#include <QString>

#include <cstdint>

namespace hexframe {

QString ParityName(char parity);
QString FlowName(std::int16_t handshaking);
// 1 or 2; one and a half is kept as 2, which is what the driver makes of it (LineFlags).
int StopBitsNumber(int stopTenths);
// The baud rate is left at its default: Open COM is given its own.
LineSettings LineSettingsFrom(const QString &parity, int dataBits, int stopBits,
                              const QString &flow);

} // namespace hexframe
