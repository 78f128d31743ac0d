#pragma once
// The Settings text of the port ("9600,n,8,1": baud, parity, data bits, stop bits) and how it
// is put on a tty. The tty part uses termios2 so that any positive baud rate works, not only
// the standard ones; it lives in its own file because the kernel's termios2 header and the C
// library's <termios.h> cannot be included together.

#include <cstdint>
#include <string>
#include <string_view>

namespace hexframe {

// The control's Handshaking values.
enum Handshake : std::int16_t
{
    comNone = 0,
    comXOnXoff = 1,
    comRTS = 2,       // RTS/CTS
    comRTSXOnXOff = 3 // both
};

struct LineSettings
{
    std::int32_t baud = 9600;
    char parity = 'n';                  // n, e, o, m (mark) or s (space)
    int dataBits = 8;                   // 5..8
    int stopTenths = 10;                // 10, 15 or 20: one, one and a half, two stop bits
    std::int16_t handshaking = comNone; // not part of the Settings text: a property of its own

    bool operator==(const LineSettings &) const = default;
};

// The termios flags these settings ask the driver for, the rate's bits aside (the values of
// <termios.h>).
struct TtyFlags
{
    std::uint32_t cflag = 0;
    std::uint32_t iflag = 0;
};
TtyFlags LineFlags(const LineSettings &settings);

// Throws std::invalid_argument with a message naming the text and what is wrong with it.
LineSettings ParseSettings(std::string_view text);
// The Settings text of these settings ("9600,n,8,1"; the handshaking is not part of it).
std::string SettingsText(const LineSettings &settings);
// Throws std::invalid_argument for settings the Settings text cannot say, with the message
// ParseSettings gives for their text, or for a handshaking that is none of the four.
void CheckLine(const LineSettings &settings);

// Raw mode with these settings: no echo, no line editing, no translation, flow control only as
// the handshaking asks,
// bytes with framing or parity errors delivered as they came (the driver's counters tell of
// the errors). Throws std::system_error.
void ApplyLineSettings(int fd, const LineSettings &settings);

// The output baud rate the tty is set to, or -1; for tests.
std::int64_t TtyBaudRate(int fd);

} // namespace hexframe
