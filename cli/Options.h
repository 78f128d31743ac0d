#pragma once
// hexframe-cli's command line: which command, on which device, with what, checked before any
// port is opened so that a mistake costs nothing but a one-line message (exit status 2).

#include "frame/SendFrame.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace hexframe::cli {

// Exit statuses.
inline constexpr int ExitOk = 0;
inline constexpr int ExitCheckFailed = 1; // a reply missing or bad, a recording damaged
inline constexpr int ExitError = 2;       // usage, the port, a file

enum class Command : std::uint8_t
{
    Send,
    Monitor,
    Respond,
    Convert,
};

// What the command line asks for. Fields a command does not take keep their defaults.
struct Options
{
    Command command = Command::Send;

    // The device as given (a path, or COM1..COM4) and the path it stands for.
    std::string device;
    std::string devicePath;
    int comPort = 0; // 1..4 when the device was given as COMn
    std::int32_t baud = 9600;
    bool dtr = true; // as the window's check boxes start
    bool rts = false;

    // send
    SendFrame::Bytes frame{};
    std::optional<std::uint32_t> intervalMs;
    std::optional<std::uint64_t> count; // nullopt with an interval: until interrupted
    bool expectReply = false;
    std::uint32_t replyTimeoutMs = 1000;
    // send: print CSV rows; convert: write CSV rather than text
    bool csv = false;

    // send and monitor: the frame check's header byte (nullopt: no header)
    std::optional<std::uint8_t> header = 0xAA;
    // monitor
    bool frames = false;

    // respond
    std::string rulesFile;

    // send, monitor and respond
    std::string recordFile;

    // convert
    std::string recording;
    std::string output; // empty: standard output
};

// A mistake on the command line, in one line that says what is wrong.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The outcome of reading the command line: options to run, or text to print before exiting
// with status 0 (--help, --version).
struct Parsed
{
    std::optional<Options> options;
    std::string text;
};

// `arguments` as QCoreApplication::arguments() gives them, the program's name first. Throws
// UsageError. COMn is resolved as the window resolves it (DeviceMap::path).
Parsed ParseCommandLine(const QStringList &arguments);

// The frame --frame gives: 25 bytes (the checksum appended) or 26 (the checksum checked), in
// hex, spaces anywhere between bytes. Throws UsageError.
SendFrame::Bytes ParseFrameText(const std::string &text);

} // namespace hexframe::cli
