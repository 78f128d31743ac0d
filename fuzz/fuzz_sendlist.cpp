// The send list reader on any text: it reads it or refuses it with a place, never more; and
// what it reads, written back, reads the same. The first byte chooses the frames (even: the
// default frame; odd: 8 bytes with a CRC-16).

#include "frame/SendList.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const hexframe::FrameDefinition modbus =
        hexframe::FrameDefinition::Parse("version = 1\n[length]\nfixed = 8\n[checksum]\n"
                                         "kind = \"crc\"\ncrc = \"CRC-16/MODBUS\"\n");
    static const hexframe::FrameDefinition standard = hexframe::FrameDefinition::Default();
    const hexframe::FrameDefinition &definition = data[0] & 1 ? modbus : standard;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    hexframe::SendList list;
    try {
        list = hexframe::SendList::Parse(text, definition);
    } catch (const hexframe::SendListError &e) {
        if (e.line() < 1 || e.column() < 0)
            std::abort();
        return 0;
    }
    if (list.rows.size() > hexframe::SendList::MaxRows)
        std::abort();
    for (const hexframe::SendRow &row : list.rows)
        if (row.frame.size() != definition.fixedLength)
            std::abort();
    // Written back, the same rows with the same bytes (a text over the limit is refused by
    // the window before it is saved).
    const std::string written = list.write();
    if (written.size() > hexframe::SendList::MaxFileBytes)
        return 0;
    const hexframe::SendList back = hexframe::SendList::Parse(written, definition);
    if (back.frames != list.frames || back.rows.size() != list.rows.size())
        std::abort();
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const hexframe::SendRow &a = list.rows[i];
        const hexframe::SendRow &b = back.rows[i];
        if (a.name != b.name || a.text != b.text || a.repeat != b.repeat || a.frame != b.frame)
            std::abort();
    }
    return 0;
}
