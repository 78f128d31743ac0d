#pragma once
// hexframe-cli's command line: which command, on which device, with what, checked before any
// port is opened so that a mistake costs nothing but a one-line message (exit status 2).

#include "frame/FrameDefinition.h"
#include "frame/SendFrame.h"
#include "serial/LineSettings.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
    Run,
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
    // The line besides its baud rate, as Port > Line Settings chooses it: 8N1 without flow
    // control unless --data-bits, --parity, --stop-bits or --flow say otherwise.
    LineSettings line;
    bool dtr = true; // as the window's check boxes start
    bool rts = false;
    // A device that hangs up (or whose server goes away) is waited for and opened again, as
    // Port > Reconnect Automatically does; otherwise its going ends the command.
    bool reconnect = false;

    // send, monitor and respond: the frames of --frames FILE, and that file; null: the default
    // frame, with `header`. convert: the frames of a recording that names none (--fields).
    DefinitionPtr definition;
    std::string framesFile;

    // send: the frame, whole (its checksum written or checked)
    std::vector<std::uint8_t> frame;
    std::optional<std::uint32_t> intervalMs;
    std::optional<std::uint64_t> count; // nullopt with an interval: until interrupted
    bool expectReply = false;
    std::uint32_t replyTimeoutMs = 1000;
    // send: print CSV rows; convert: write CSV rather than text
    bool csv = false;

    // send, monitor and respond: the default frame's header byte (nullopt: no header)
    std::optional<std::uint8_t> header = 0xAA;
    // monitor: print checked frames rather than chunks
    bool printFrames = false;

    // respond
    std::string rulesFile;

    // send, monitor, respond and run
    std::string recordFile;

    // run: the sequence file, and where its JUnit report goes (empty: none)
    std::string sequenceFile;
    std::string junitFile;

    // convert
    std::string recording;
    std::string output;  // empty: standard output
    bool fields = false; // CSV with a row for each frame received, a column for each field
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
// The same for a frame of `definition`: of its fixed length, or of the length its length field
// gives, with the checksum's bytes (checked) or without them (written where they stand). A
// framed definition without a length: with the checksum's bytes when they hold, else without.
// The frame is the decoded one: it is sent encoded.
std::vector<std::uint8_t> ParseFrameText(const std::string &text,
                                         const FrameDefinition &definition);

// Reads the frame definition file at `path` (a regular file of at most
// FrameDefinition::MaxFileBytes). Throws UsageError: "path: line 7, column 9: reason", or the
// system's reason.
DefinitionPtr ReadDefinitionFile(const std::string &path);

} // namespace hexframe::cli
