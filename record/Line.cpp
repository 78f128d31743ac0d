#include "record/Line.h"

#include "frame/HexByteText.h"

#include <iterator>

namespace hexframe {

std::string LineText(LineKind kind, std::span<const std::uint8_t> bytes)
{
    if (kind == LineKind::Text)
        return std::string(bytes.begin(), bytes.end());
    const bool sent = kind == LineKind::Send;
    const HexSpacing spacing = sent ? HexSpacing::After : HexSpacing::Before;
    std::string line = sent ? SendPrefix : ReceivedPrefix;
    const std::size_t prefix = line.size();
    line.resize(prefix + HexBytesLength(bytes.size(), spacing));
    WriteHexBytes(bytes, spacing, line.begin() + std::ptrdiff_t(prefix));
    return line;
}

} // namespace hexframe
