/*
 * Turns port settings text into a LineSettings and back, and refuses settings that the text could
 * not express. ParseSettings holds the rules and throws at the first one broken; SettingsText only
 * formats and checks nothing. CheckLine joins the two, writing the settings as text and parsing
 * that, so a rule changed in the parser holds for both.
 */
#include "serial/LineSettings.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace hexframe {

namespace {

[[noreturn]] void Invalid(std::string_view text, const char *why)
{
    throw std::invalid_argument("Invalid port settings '" + std::string(text) + "': " + why);
}

} // namespace

LineSettings ParseSettings(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // The last field has no comma after it, and empty fields are kept: "9600,n,8,1," gives five
    // and is refused by the count below.
    while (true) {
        const std::size_t comma = text.find(',', start);
        fields.push_back(
            text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() != 4)
        Invalid(text, "expected baud,parity,data,stop");

    LineSettings s;
    const std::string_view baud = fields[0];
    // Wider than the baud field, so that 3000000000 is read whole and refused by the range check
    // rather than wrapped by the cast.
    long long value = 0;
    const auto [end, ec] = std::from_chars(baud.data(), baud.data() + baud.size(), value);
    // from_chars stops at the first character that is not a digit, so "9600x" is caught by
    // comparing end with the field's end.
    if (baud.empty() || baud[0] == '-' || baud[0] == '+' || ec != std::errc() ||
        end != baud.data() + baud.size())
        Invalid(text, "the baud rate must be a positive whole number");
    if (value <= 0 || value > INT32_MAX)
        Invalid(text, "the baud rate must be a positive whole number");
    s.baud = std::int32_t(value);

    if (fields[1].size() != 1)
        Invalid(text, "parity must be n, e, o, m or s");
    // Setting bit 0x20 makes an ASCII capital small: 'N' (0x4E) becomes 'n' (0x6E).
    switch (fields[1][0] | 0x20) {
    case 'n':
    case 'e':
    case 'o':
    case 'm':
    case 's': s.parity = char(fields[1][0] | 0x20); break;
    default: Invalid(text, "parity must be n, e, o, m or s");
    }

    if (fields[2].size() != 1 || fields[2][0] < '5' || fields[2][0] > '8')
        Invalid(text, "data bits must be 5, 6, 7 or 8");
    s.dataBits = fields[2][0] - '0';

    if (fields[3] == "1")
        s.stopTenths = 10;
    else if (fields[3] == "1.5")
        s.stopTenths = 15;
    else if (fields[3] == "2")
        s.stopTenths = 20;
    else
        Invalid(text, "stop bits must be 1, 1.5 or 2");
    return s;
}

std::string SettingsText(const LineSettings &settings)
{
    // Stop bits as the text has them (1, 1.5, 2); any other value shows as what it is, for
    // CheckLine to refuse by the text's own rule.
    std::string stop = std::to_string(settings.stopTenths / 10);
    // 15 gives "1" and then ".5"; 25 gives "2.5", which ParseSettings refuses.
    if (settings.stopTenths % 10 != 0)
        stop += '.' + std::to_string(std::abs(settings.stopTenths % 10));
    return std::to_string(settings.baud) + ',' + settings.parity + ',' +
           std::to_string(settings.dataBits) + ',' + stop;
}

void CheckLine(const LineSettings &settings)
{
    const std::string text = SettingsText(settings);
    const LineSettings parsed = ParseSettings(text);
    // A parity given in capitals reads back as its small letter: the control takes only those.
    if (parsed.parity != settings.parity)
        Invalid(text, "parity must be n, e, o, m or s");
    // The text carries no handshaking, so the parse above cannot check it.
    if (settings.handshaking < comNone || settings.handshaking > comRTSXOnXOff)
        throw std::invalid_argument("Invalid handshaking " + std::to_string(settings.handshaking));
}

} // namespace hexframe
