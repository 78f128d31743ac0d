// The rendering of received bytes: the "Rece Buffer" line must show every byte, in order,
// as " XX", and a row cut to fit the screen must be a prefix of the whole line.

#include "frame/HexByteText.h"
#include "log/TrafficLog.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    hexframe::TrafficLog log;
    log.appendReceived(0, data, size);
    log.appendSend(0, data, size < 26 ? size : 26);
    const QString line = log.text(0);
    const QString prefix = QString::fromLatin1(hexframe::ReceivedPrefix);
    if (!line.startsWith(prefix) || line.size() != prefix.size() + qsizetype(3 * size))
        std::abort();
    for (std::size_t i = 0; i < size; ++i) {
        const qsizetype at = prefix.size() + qsizetype(3 * i);
        const hexframe::HexPair hex = hexframe::ByteToHex(data[i]);
        if (line[at] != u' ' || line[at + 1] != QLatin1Char(hex.high) ||
            line[at + 2] != QLatin1Char(hex.low))
            std::abort();
    }
    const std::size_t cut = size ? data[0] : 0;
    if (!line.startsWith(log.text(0, cut)))
        std::abort();
    if (log.payload(0) != std::vector<std::uint8_t>(data, data + size))
        std::abort();
    return 0;
}
