// The port's Settings text.

#include "serial/LineSettings.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

// Feeds the input to the settings parser as text and checks both outcomes: a refusal must carry
// the expected message, and an accepted text must give values in range that survive being printed
// and parsed again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    hexframe::LineSettings s;
    try {
        s = hexframe::ParseSettings(text);
    } catch (const std::invalid_argument &e) {
        // Position 0 means the message must begin with this prefix; an exception of another type
        // is not caught and ends the run.
        if (std::string(e.what()).find("Invalid port settings '") != 0)
            std::abort();
        return 0;
    }
    if (s.baud <= 0 || s.dataBits < 5 || s.dataBits > 8 ||
        (s.stopTenths != 10 && s.stopTenths != 15 && s.stopTenths != 20))
        std::abort();
    // What was accepted prints back to a text that parses to the same settings.
    const std::string stop = s.stopTenths == 10 ? "1" : s.stopTenths == 15 ? "1.5" : "2";
    // With stopTenths 15, for example, the text ends in ",1.5" and must parse to 15 again.
    const std::string again =
        std::to_string(s.baud) + "," + s.parity + "," + std::to_string(s.dataBits) + "," + stop;
    const hexframe::LineSettings t = hexframe::ParseSettings(again);
    if (t.baud != s.baud || t.parity != s.parity || t.dataBits != s.dataBits ||
        t.stopTenths != s.stopTenths)
        std::abort();
    return 0;
}
