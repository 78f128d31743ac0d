// The reply rules on any text: parsing either gives rules or a RulesError that names a line
// of the text; rules that parse answer a fixed frame with a frame whose checksum is the
// computed one unless the answering rule wrote its own.

#include "frame/ReplyRules.h"
#include "frame/SendFrame.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    hexframe::ReplyRules rules;
    try {
        rules = hexframe::ReplyRules::Parse(text);
    } catch (const hexframe::RulesError &e) {
        if (e.line() < 1 || std::size_t(e.line()) > lines || e.column() < 0 ||
            std::size_t(e.column()) > hexframe::ReplyRules::MaxLineLength + 1)
            std::abort();
        return 0;
    }
    if (rules.rules().size() > hexframe::ReplyRules::MaxRules)
        std::abort();
    // The default frame, whose checksum holds.
    std::uint8_t frame[hexframe::FrameLength] = {0xAA, 0x00, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01};
    frame[hexframe::ChecksumIndex] = hexframe::Checksum(frame, hexframe::ChecksumIndex);
    if (const auto answer = rules.answer(frame)) {
        const hexframe::ReplyRule &rule = rules.rules().at(answer->second);
        if (answer->first.size() != hexframe::FrameLength)
            std::abort();
        const std::uint8_t checksum =
            rule.literalChecksum
                ? std::uint8_t(rule.reply[hexframe::ChecksumIndex])
                : hexframe::Checksum(answer->first.data(), hexframe::ChecksumIndex);
        if (answer->first[hexframe::ChecksumIndex] != checksum)
            std::abort();
    }
    return 0;
}
