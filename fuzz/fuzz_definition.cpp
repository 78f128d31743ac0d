// Frame definitions on any text: reading either gives a definition whose parts fit together
// or a DefinitionError that names a line of the text; a definition that reads finds the
// length of, checks, checksums and decodes any bytes without reading outside them.

#include "frame/FrameDefinition.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    hexframe::FrameDefinition d;
    try {
        d = hexframe::FrameDefinition::Parse(text);
    } catch (const hexframe::DefinitionError &e) {
        if (e.line() < 1 || std::size_t(e.line()) > lines + 1 || e.column() < 0)
            std::abort();
        return 0;
    }
    if (d.header.size() > hexframe::FrameDefinition::MaxHeader ||
        d.fixedLength > hexframe::FrameDefinition::MaxLength ||
        (d.fixedLength == 0) == !d.lengthField || d.minimumLength() == 0)
        std::abort();
    // The text's own bytes as a frame, as long as the definition says (or as much as there is).
    std::vector<std::uint8_t> frame(data,
                                    data + std::min(size, hexframe::FrameDefinition::MaxLength));
    const std::optional<std::size_t> length = d.frameLength(frame);
    if (length && (*length > hexframe::FrameDefinition::MaxLength ||
                   (*length > 0 && *length < d.minimumLength())))
        std::abort();
    const std::size_t n = d.fixedLength ? d.fixedLength : length.value_or(0);
    if (n == 0)
        return 0; // no frame there
    frame.resize(n, 0x5A);
    d.writeChecksum(frame);
    if (!d.checksumHolds(frame))
        std::abort();
    for (const hexframe::Field &field : d.fields)
        d.decode(field, frame);
    return 0;
}
