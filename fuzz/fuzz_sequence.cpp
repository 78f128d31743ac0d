// The sequence reader on any text: it reads it or refuses it with a place, never more.
// The first byte chooses the frames (even: the default frame; odd: 8 bytes with a CRC-16).

#include "frame/Sequence.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const auto modbus = std::make_shared<const hexframe::FrameDefinition>(
        hexframe::FrameDefinition::Parse("version = 1\n[length]\nfixed = 8\n[checksum]\n"
                                         "kind = \"crc\"\ncrc = \"CRC-16/MODBUS\"\n"));
    const hexframe::DefinitionPtr definition = data[0] & 1 ? modbus : nullptr;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    try {
        const hexframe::Sequence sequence = hexframe::Sequence::Parse(text, definition);
        const std::size_t length = sequence.definition()->fixedLength;
        for (const hexframe::SequenceStep &step : sequence.steps()) {
            (void)step.title();
            if ((step.kind == hexframe::SequenceStep::Kind::Send && step.frame.size() != length) ||
                (step.kind == hexframe::SequenceStep::Kind::Expect &&
                 step.pattern.size() != length))
                std::abort();
        }
        (void)sequence.stepsToRun();
    } catch (const hexframe::SequenceError &e) {
        if (e.line() < 1)
            std::abort();
    }
    return 0;
}
