/*
 * Turns the command line into the options a command runs with, or into a help or version text to
 * print; whatever can't be used is thrown as a UsageError that names the option or argument at
 * fault. ParseCommandLine finds the command first, builds a parser with that command's options
 * alone, then checks the values through the small helpers above it. A frame definition is read
 * before the frame to send, because the frame's length and checksum are judged by it. No port is
 * opened here, so a mistake in the options shows before a device is touched.
 */
#include "cli/Options.h"

#include "frame/FrameCheck.h"
#include "frame/HexByteText.h"
#include "frame/IntegerText.h"
#include "serial/DeviceMap.h"
#include "serial/LineSettingsText.h"
#include "session/SequenceRun.h"
#include "session/Settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hexframe::cli {

namespace {

// Shown by the general help only; a command's own help takes its text from Commands below. The
// commands and the DEVICE forms are written out by hand, so a new command needs a line here too.
const char *const Summary =
    "Sends, receives and answers the frames of a serial device, without a window: hexframe's\n"
    "26-byte frame, or those of a frame definition file (--frames FILE).\n"
    "\n"
    "Commands:\n"
    "  send DEVICE       send a frame once, N times or at an interval; --expect-reply checks\n"
    "                    that each gets a valid frame back\n"
    "  monitor DEVICE    print what arrives until interrupted\n"
    "  respond DEVICE    answer frames by the rules of a file, as the device would\n"
    "  convert RECORDING a recording as text or CSV; --fields adds its frames' fields\n"
    "  run SEQUENCE DEVICE  run a test sequence, a verdict a step; --junit FILE reports it\n"
    "\n"
    "DEVICE is a path, COM1..COM4 as the window maps them, or a port on another machine:\n"
    "rfc2217://HOST:PORT or socket://HOST:PORT. 'hexframe-cli COMMAND --help' lists a\n"
    "command's options. Exit status: 0 when everything held, 1 when a reply was\n"
    "missing or bad (a recording had damaged stretches, a sequence's step failed), 2 for a "
    "usage, port or file error.\n";

// Both types hold 16-bit units, so the text is copied unit by unit without conversion. The length
// is passed rather than found from a terminator, so a null character inside the text is kept.
std::u16string Utf16(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()),
                          std::size_t(text.size()));
}

// A whole number of the window's forms (decimal, or hex after $, x or 0x), at least 1.
std::int32_t PositiveInteger(const QString &option, const QString &text)
{
    // The minimum is tested apart from the parsing, so '0' and a negative number get the same
    // message as text that is no number. '$10' passes as 16.
    const std::optional<std::int32_t> value = TryStrToInt(Utf16(text));
    if (!value || *value < 1)
        throw UsageError("--" + option.toStdString() + ": '" + text.toStdString() +
                         "' is not a whole number of at least 1");
    // Being at least 1, the result can be cast to std::uint32_t by the callers without changing
    // its value.
    return *value;
}

// The line settings of the options, each checked, then made by the code that reads the
// window's Line Settings from its settings file, so that both set a line alike. An option not
// given keeps 8N1 without flow control.
LineSettings LineFrom(const QString &dataBits, const QString &parity, const QString &stopBits,
                      const QString &flow)
{
    // Each name the option takes, with the letter LineSettingsFrom is given for it: '--parity
    // even' becomes 'e'. The comparison is exact, so 'Even' and the bare letter 'e' are both
    // refused.
    static const std::array<std::pair<const char *, const char *>, 5> Parities = {
        {{"none", "n"}, {"even", "e"}, {"odd", "o"}, {"mark", "m"}, {"space", "s"}}};
    // The defaults here and below stand when the text is empty. An option not given reads as
    // empty, so '--parity ""' counts as not given rather than as a mistake.
    QString letter = QStringLiteral("n");
    if (!parity.isEmpty()) {
        const auto named = std::find_if(Parities.begin(), Parities.end(), [&](const auto &p) {
            return parity == QLatin1String(p.first);
        });
        if (named == Parities.end())
            throw UsageError("--parity: '" + parity.toStdString() +
                             "' is not none, even, odd, mark or space");
        letter = QLatin1String(named->second);
    }
    int bits = 8;
    if (!dataBits.isEmpty()) {
        // Compared as text before it is converted, so '08' or '+8' is refused and toInt below
        // can't fail.
        if (dataBits != QLatin1String("5") && dataBits != QLatin1String("6") &&
            dataBits != QLatin1String("7") && dataBits != QLatin1String("8"))
            throw UsageError("--data-bits: '" + dataBits.toStdString() + "' is not 5, 6, 7 or 8");
        bits = dataBits.toInt();
    }
    int stops = 1;
    if (!stopBits.isEmpty()) {
        if (stopBits != QLatin1String("1") && stopBits != QLatin1String("2"))
            throw UsageError("--stop-bits: '" + stopBits.toStdString() + "' is not 1 or 2");
        stops = stopBits.toInt();
    }
    // Unlike the other three settings, this one is passed on under the name typed, once that name
    // is known to be one of the three.
    const QString control = flow.isEmpty() ? QStringLiteral("none") : flow;
    if (control != QLatin1String("none") && control != QLatin1String("rtscts") &&
        control != QLatin1String("xonxoff"))
        throw UsageError("--flow: '" + flow.toStdString() + "' is not none, rtscts or xonxoff");
    return LineSettingsFrom(letter, bits, stops, control);
}

// The byte each frame starts with, or nullopt for 'none' in any case of letters. nullopt is a real
// choice here, not a failure: a bad text throws instead.
std::optional<std::uint8_t> HeaderFrom(const QString &text)
{
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const std::optional<std::uint8_t> byte = ParseHexByte(Utf16(text.toUpper()));
    // The length is tested as well as the parsing, so a single digit such as 'A' is refused
    // whatever ParseHexByte makes of it; 'aa' and 'AA' give the same byte.
    if (!byte || text.size() != 2)
        throw UsageError("--header: '" + text.toStdString() +
                         "' is neither two hex digits nor 'none'");
    return byte;
}

// A row of the table that finds a command by its name and supplies its help text and the wording
// of its errors.
struct CommandInfo
{
    Command command;
    const char *name;
    const char *argument; // the positional argument after the command
    const char *description;
};

// A command added here also needs its options and its checks in the two switches of
// ParseCommandLine, and its name in the two messages there that list the commands. Run's row names
// only its first argument; DEVICE is added where the parser is built.
const CommandInfo Commands[] = {
    {Command::Send, "send", "DEVICE",
     "Sends the frame once, --count times or every --interval milliseconds (on a drift-free "
     "timer), and prints every line as the window's log shows it, after its time."},
    {Command::Monitor, "monitor", "DEVICE",
     "Prints what arrives, as received chunks or (--print-frames) as checked frames with their "
     "fields, until interrupted; SIGINT ends it with a summary on standard error."},
    {Command::Respond, "respond", "DEVICE",
     "Answers every checked frame that a rule of --rules matches, at once, as the device "
     "would; SIGINT ends it with a summary on standard error."},
    {Command::Convert, "convert", "RECORDING",
     "Writes a recording (a .hxrec file) as text or CSV, to -o FILE or standard output."},
    {Command::Run, "run", "SEQUENCE",
     "Runs a test sequence (docs/sequences.md) on DEVICE, printing the log's lines and a "
     "verdict for each step; exit status 0 when every step passed, 1 when one failed."},
};

// The bytes of --frame's hex text, stopping once there are more than `most`.
std::vector<std::uint8_t> HexBytesOf(const std::string &text, std::size_t most)
{
    // Blanks may stand between bytes but not inside one. 'AA 5' reads AA, skips the blank, then
    // fails at the lone 5, reported as character 4; 'A A' fails at character 1. An empty text
    // gives no bytes and no error, so the callers judge the length.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        // The cast matters: std::isxdigit is undefined for negative values, which a plain char can
        // hold when the text has bytes beyond ASCII.
        const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); };
        if (i + 1 >= text.size() || !digit(text[i]) || !digit(text[i + 1]))
            throw UsageError("--frame: expected two hex digits at character " +
                             std::to_string(i + 1));
        // Both characters are known to be hex digits by now, so std::stoi can't throw and the
        // value fits a byte.
        bytes.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
        // Stops with most + 1 bytes, which is enough for a caller to tell 'too long' from 'exactly
        // full'. What follows is neither read nor checked, and the size is then no true count, so
        // the callers say 'more' instead of a number.
        if (bytes.size() > most)
            break;
    }
    return bytes;
}

// Bytes as hex text for an error message, with a blank between them.
std::string Hex(std::span<const std::uint8_t> bytes)
{
    // The string is sized first and then written in place. With HexSpacing::Before a blank comes
    // before each byte, so the first one is cut off at the end; the test for empty is needed
    // because substr(1) throws on an empty string.
    std::string text(HexBytesLength(bytes.size(), HexSpacing::Before), ' ');
    WriteHexBytes(bytes, HexSpacing::Before, text.begin());
    return text.empty() ? text : text.substr(1);
}

// A place counted from the start, or from the end when negative, in a frame of `length`;
// nullopt when it lies outside.
std::optional<std::size_t> Resolve(int place, std::size_t length)
{
    // In a frame of 26, place 25 gives 25 and place 26 gives nullopt.
    if (place >= 0)
        return std::size_t(place) < length ? std::optional(std::size_t(place)) : std::nullopt;
    // -1 is the last byte: in a frame of 26 it gives 25, -26 gives 0 and -27 gives nullopt. The
    // bound is 'at most' here, where the other branch has 'less than', since counting back by the
    // whole length lands on the first byte.
    return std::size_t(-place) <= length ? std::optional(length - std::size_t(-place))
                                         : std::nullopt;
}

// Whether `bytes` are as long as a frame of `definition` whose first bytes they are can be
// (and of one of its kinds, sent).
bool WholeLength(const FrameDefinition &definition, std::span<const std::uint8_t> bytes)
{
    // Asks about the fit alone; callers that care about the checksum test it themselves with
    // checksumHolds or writeChecksum.
    return CheckFrame(definition, bytes, FrameDirection::Sent, WrittenAs::Frame, "frame").fits();
}

// True as well for a definition with an empty header, which any frame then starts with.
bool StartsWithHeader(const FrameDefinition &definition, std::span<const std::uint8_t> bytes)
{
    // The size comes first because std::equal takes only the start of bytes and would read past
    // the end of a shorter frame.
    return bytes.size() >= definition.header.size() &&
           std::equal(definition.header.begin(), definition.header.end(), bytes.begin());
}

} // namespace

// Reads a frame of the built-in format. The checksum is worked out in either case: it completes a
// frame given without one, and is compared with the one given otherwise, so the result carries a
// matching checksum.
SendFrame::Bytes ParseFrameText(const std::string &text)
{
    const std::vector<std::uint8_t> bytes = HexBytesOf(text, FrameLength);
    if (bytes.size() != FrameLength - 1 && bytes.size() != FrameLength)
        throw UsageError("--frame: a frame is " + std::to_string(FrameLength - 1) + " bytes, or " +
                         std::to_string(FrameLength) + " with its checksum; this is " +
                         (bytes.size() > FrameLength ? "more" : std::to_string(bytes.size())));
    // Filled from the bytes before the checksum only. A checksum that was typed stays behind in
    // bytes, to be compared below.
    SendFrame::Bytes frame{};
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(ChecksumIndex), frame.begin());
    frame[ChecksumIndex] = Checksum(frame.data(), ChecksumIndex);
    // The length is tested first because a frame given without its checksum has no byte at that
    // index to read.
    if (bytes.size() == FrameLength && bytes[ChecksumIndex] != frame[ChecksumIndex]) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "--frame: the checksum is %02X, but the other bytes sum to %02X",
                      bytes[ChecksumIndex], frame[ChecksumIndex]);
        throw UsageError(message);
    }
    return frame;
}

// Reads a frame of a definition. The bytes are tried as a whole frame first, then as one that
// lacks its checksum; when neither fits, the rest of the method only picks the message that
// explains best why.
std::vector<std::uint8_t> ParseFrameText(const std::string &text, const FrameDefinition &definition)
{
    std::vector<std::uint8_t> bytes = HexBytesOf(text, FrameDefinition::MaxLength);
    const std::size_t n = bytes.size();
    const std::size_t size = definition.checksum.size();
    // A framed frame of any length: whole when its checksum holds, else without it.
    const bool anyLength = !definition.fixedLength && !definition.lengthField;
    // Where the length is fixed or given by a field, the length alone tells whether the checksum
    // is included. A framed frame may have many lengths, so there the checksum decides: bytes that
    // don't end up matching it are taken as a frame without one, not as a frame with a wrong one.
    if (WholeLength(definition, bytes) &&
        (!anyLength || size == 0 || definition.checksumHolds(bytes))) {
        // The checksum is written into a copy, so any difference from what was typed means that
        // the checksum given was wrong, and both values are at hand for the message.
        std::vector<std::uint8_t> frame = bytes;
        definition.writeChecksum(frame);
        if (frame != bytes) {
            // Safe to dereference only because the two frames differ: writeChecksum has changed
            // bytes there, so the place lies within the frame.
            const std::size_t at = *Resolve(definition.checksumAt, n);
            const auto checksum = [&](const std::vector<std::uint8_t> &f) {
                return Hex(std::span(f).subspan(at, size));
            };
            throw UsageError("--frame: the checksum is " + checksum(bytes) +
                             ", but the definition's checksum of the frame is " + checksum(frame));
        }
        return frame;
    }
    // Without its checksum: the checksum's bytes go where they stand in the frame they make.
    if (size > 0 && n > 0 && n <= FrameDefinition::MaxLength) {
        // The place is resolved in the longer frame, not in the bytes given. With 8 bytes, a
        // checksum of 2 and place -2, it is 10 - 2 = 8, the end of what was typed. A place beyond
        // n is passed over, as there would be a gap before it.
        const std::optional<std::size_t> at = Resolve(definition.checksumAt, n + size);
        if (at && *at <= n) {
            std::vector<std::uint8_t> frame = bytes;
            // Zeros hold the place while the completed length is tested; writeChecksum replaces
            // them once the frame fits.
            frame.insert(frame.begin() + std::ptrdiff_t(*at), size, 0);
            if (WholeLength(definition, frame)) {
                definition.writeChecksum(frame);
                return frame;
            }
        }
    }
    const std::string given = n > FrameDefinition::MaxLength ? "more" : std::to_string(n);
    const std::string without =
        size > 0 ? " (or " + std::to_string(size) + " fewer, without its checksum)" : "";
    // A definition with kinds can have a different reason for each kind, so CheckFrame's own
    // wording is used. The hint about the checksum is added only when that wording starts with
    // 'the frame has', so the two texts must change together.
    if (!definition.kinds.empty()) {
        // Its kind's problem; the length's with a word on the checksum left out.
        const std::string problem =
            CheckFrame(definition, bytes, FrameDirection::Sent, WrittenAs::Frame, "frame").problem;
        throw UsageError("--frame: " + problem +
                         (problem.starts_with("the frame has") ? without : std::string()));
    }
    // From here each case throws, in turn: a fixed length, a framed frame with its range, then a
    // length field. The last part may therefore rely on lengthField being set.
    if (definition.fixedLength)
        throw UsageError("--frame: a frame is " + std::to_string(definition.fixedLength) +
                         " bytes" + without + "; this is " + given);
    if (!definition.lengthField) // framed: as long as the bytes are
        throw UsageError("--frame: a frame is " + std::to_string(definition.minimumLength()) +
                         " to " + std::to_string(definition.maxLength) + " bytes" + without +
                         "; this is " + given);
    const LengthField &field = *definition.lengthField;
    // The field can be read only when it is wholly there. With offset 2 and size 2, four bytes are
    // needed; three give the message with 'byte 3 on', counted from 1.
    if (n < std::size_t(field.offset) + std::size_t(field.size))
        throw UsageError("--frame: " + given + " bytes do not reach the length field (byte " +
                         std::to_string(field.offset + 1) + " on)");
    // The bytes reach past the field by now, so there is a length to take; 0 stands for a field
    // value that gives no frame of this definition.
    const std::size_t length = *definition.frameLength(bytes);
    if (length == 0)
        throw UsageError("--frame: its length field gives no frame of this definition (" +
                         std::to_string(definition.minimumLength()) + " to " +
                         std::to_string(definition.maxLength) + " bytes)");
    throw UsageError("--frame: its length field makes the frame " + std::to_string(length) +
                     " bytes" + without + "; this is " + given);
}

// Every failure, from the system or from the file's contents, leaves as a UsageError that starts
// with the path, so a caller needs to handle only that type.
DefinitionPtr ReadDefinitionFile(const std::string &path)
{
    const auto failure = [&](const std::string &why) { return UsageError(path + ": " + why); };
    // A pipe is refused rather than waited on: nothing would interrupt the wait.
    struct stat status = {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &status) != 0)
        throw failure(std::strerror(errno));
    // A folder would be refused by the next test as well; it is told apart for the clearer
    // message.
    if (S_ISDIR(status.st_mode))
        throw failure("a folder, not a frame definition file");
    if (!S_ISREG(status.st_mode))
        throw failure("not a regular file, so not a frame definition");
    try {
        // std::system_error is caught before std::exception, its base; in the other order its
        // handler would never run. It reports the error code's message alone, without the extra
        // context that what() may carry.
        return FrameDefinition::ReadFile(path);
    } catch (const std::system_error &e) {
        throw failure(e.code().message());
    } catch (const std::exception &e) {
        throw failure(e.what());
    }
}

// Gives either a text to print, for help and version, or complete options. The command must be the
// first argument, since it decides which options exist: '--baud 9600 send COM1' is refused as the
// unknown command '--baud'.
Parsed ParseCommandLine(const QStringList &arguments)
{
    Parsed parsed;
    // Argument 0 is the program's name. An argument list without a command gives an empty string
    // here, which ends in the message below, as does an empty first argument.
    const QString first = arguments.size() > 1 ? arguments.at(1) : QString();
    if (first == QLatin1String("-h") || first == QLatin1String("--help") ||
        first == QLatin1String("help")) {
        parsed.text = std::string("Usage: hexframe-cli COMMAND [options] ARGUMENT\n") + Summary;
        return parsed;
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        parsed.text = "hexframe-cli " + QCoreApplication::applicationVersion().toStdString() + "\n";
        return parsed;
    }
    if (first.isEmpty())
        throw UsageError("no command given: send, monitor, respond, convert or run (see --help)");
    const CommandInfo *info = nullptr;
    // The name must match in full and in lower case; abbreviations are not taken.
    for (const CommandInfo &c : Commands)
        if (first == QLatin1String(c.name))
            info = &c;
    if (!info)
        throw UsageError("unknown command '" + first.toStdString() +
                         "': send, monitor, respond, convert or run (see --help)");

    Options options;
    options.command = info->command;
    const bool onPort = info->command != Command::Convert;

    QCommandLineParser parser;
    // One dash then works like two before a longer word: '-baud' is --baud. It also means that
    // '-oFILE' is read as an option called oFILE, so -o needs a blank before its file.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromLatin1(info->description));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    // The positional arguments are declared for the help text alone; the parser doesn't check
    // their number, which is done by hand after parsing. The command's own name counts as the
    // first of them.
    parser.addPositionalArgument(QLatin1String(info->name), QStringLiteral("The command."),
                                 QLatin1String(info->name));
    parser.addPositionalArgument(
        QLatin1String(info->argument),
        info->command == Command::Run ? QStringLiteral("The sequence file.")
        : onPort ? QStringLiteral("A device path, or COM1..COM4 as the window maps them.")
                 : QStringLiteral("The recording to convert."));
    if (info->command == Command::Run)
        parser.addPositionalArgument(
            QStringLiteral("DEVICE"),
            QStringLiteral("A device path, or COM1..COM4 as the window maps them."));

    // The options are all built whatever the command, but only those added further down are known
    // to the parser. Asking isSet or value about one that was not added makes Qt print a warning,
    // so each is read only under the commands that have it.
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("The baud rate (default 9600)."),
                                  QStringLiteral("N"));
    const QCommandLineOption dataBits(QStringLiteral("data-bits"),
                                      QStringLiteral("Data bits, 5 to 8 (default 8)."),
                                      QStringLiteral("N"));
    const QCommandLineOption parity(
        QStringLiteral("parity"), QStringLiteral("none, even, odd, mark or space (default none)."),
        QStringLiteral("P"));
    const QCommandLineOption stopBits(QStringLiteral("stop-bits"),
                                      QStringLiteral("1 or 2 (default 1)."), QStringLiteral("N"));
    const QCommandLineOption flow(
        QStringLiteral("flow"),
        QStringLiteral("Flow control: none, rtscts or xonxoff (default none)."),
        QStringLiteral("F"));
    const QCommandLineOption noDtr(QStringLiteral("no-dtr"),
                                   QStringLiteral("Leaves DTR off (it is set by default)."));
    const QCommandLineOption rts(QStringLiteral("rts"), QStringLiteral("Sets RTS."));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("When the device hangs up or its server goes away, waits for it and opens "
                       "it again, and goes on (Ctrl+C ends the wait)."));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Records every line into FILE (a recording, "
                                                   "as the window's; see convert)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption header(
        QStringLiteral("header"),
        QStringLiteral("The byte every frame starts with, or 'none' to find frames by their "
                       "checksum alone (default AA)."),
        QStringLiteral("XX"));
    const QCommandLineOption frame(
        QStringLiteral("frame"),
        QStringLiteral("The frame in hex, spaces optional: 25 bytes, or 26 with the checksum "
                       "(checked); with --frames, of the definition's length, the checksum's "
                       "bytes left out (written) or given (checked). Default: the window's "
                       "default frame."),
        QStringLiteral("HEX"));
    const QCommandLineOption definition(
        QStringLiteral("frames"),
        info->command == Command::Convert
            ? QStringLiteral("With --fields, the frame definition of a recording that names "
                             "none (format version 1 or 2).")
            : QStringLiteral("Reads the frames' definition from FILE (a .toml file, as in "
                             "/usr/share/hexframe/frames): their header, length, checksum and "
                             "fields. Default: the 26-byte frame."),
        QStringLiteral("FILE"));
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("Sends every MS milliseconds (1000 when --count is over 1)."),
        QStringLiteral("MS"));
    const QCommandLineOption count(
        QStringLiteral("count"),
        QStringLiteral("Sends N frames (default 1; with --interval, until interrupted)."),
        QStringLiteral("N"));
    const QCommandLineOption expectReply(
        QStringLiteral("expect-reply"),
        QStringLiteral("Checks that every frame sent gets a valid frame back."));
    const QCommandLineOption replyTimeout(
        QStringLiteral("reply-timeout"),
        QStringLiteral("How long a reply may take (default 1000)."), QStringLiteral("MS"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 info->command == Command::Convert
                                     ? QStringLiteral("Writes CSV (the default for -o FILE.csv).")
                                     : QStringLiteral("Prints CSV rows, as an export has them."));
    const QCommandLineOption printFrames(
        QStringLiteral("print-frames"),
        QStringLiteral("Prints checked frames, and their fields, instead of chunks."));
    const QCommandLineOption fields(
        QStringLiteral("fields"),
        QStringLiteral("Writes CSV with a row for each good frame received, after its line, and "
                       "a column for each field of the recording's frame definition."));
    const QCommandLineOption rules(QStringLiteral("rules"),
                                   QStringLiteral("The rules file: '<pattern> -> <reply>' "
                                                  "lines (see the manual)."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption txt(QStringLiteral("txt"),
                                 QStringLiteral("Writes text (the default, unless -o names a "
                                                ".csv file)."));
    const QCommandLineOption junit(QStringLiteral("junit"),
                                   QStringLiteral("Writes a JUnit XML report to FILE: a test "
                                                  "case a step run, each failure with its line."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Writes to FILE (default: standard output)."),
                                    QStringLiteral("FILE"));

    if (onPort) {
        parser.addOptions({baud, dataBits, parity, stopBits, flow, noDtr, rts, reconnect, record,
                           header, definition});
    }
    // An option missing from its command's list is an unknown option there: '--rules' with send is
    // refused by the parser without a check of its own.
    switch (info->command) {
    case Command::Send:
        parser.addOptions({frame, interval, count, expectReply, replyTimeout, csv});
        break;
    case Command::Monitor: parser.addOption(printFrames); break;
    case Command::Respond: parser.addOption(rules); break;
    case Command::Convert: parser.addOptions({txt, csv, fields, definition, output}); break;
    case Command::Run: parser.addOption(junit); break;
    }

    // parse, unlike process, neither prints nor exits on an error, so the failure can be thrown
    // like the others. It also leaves --help to be handled below, after the errors: a help request
    // beside an unknown option gets the error.
    if (!parser.parse(arguments)) {
        std::string message = parser.errorText().toStdString();
        // monitor's --frames once took no value.
        if (info->command == Command::Monitor && arguments.endsWith(QStringLiteral("--frames")))
            message += " --frames FILE names a frame definition; --print-frames prints the "
                       "checked frames.";
        throw UsageError(message + " (see " + info->name + " --help)");
    }
    if (parser.isSet(help)) {
        parsed.text = parser.helpText().toStdString();
        return parsed;
    }
    // Includes the command: 'send COM1' gives two entries, 'run FILE COM1' three.
    QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        throw UsageError(std::string(info->name) + ": " + info->argument + " is missing");
    if (info->command == Command::Run) {
        // run SEQUENCE DEVICE: the sequence, then the port as the other commands take it.
        if (positional.size() < 3)
            throw UsageError("run: DEVICE is missing");
        options.sequenceFile = positional.at(1).toStdString();
        if (options.sequenceFile.empty())
            throw UsageError("run: SEQUENCE is empty");
        // Given but empty is refused, because an empty name is also what an option not given
        // leaves.
        options.junitFile = parser.value(junit).toStdString();
        if (parser.isSet(junit) && options.junitFile.empty())
            throw UsageError("run: --junit FILE is empty");
        // Leaves the command and DEVICE, as for the other port commands, so the checks below serve
        // both: 'run FILE COM1' becomes 'run COM1'.
        positional.removeAt(1);
    }
    if (positional.size() > 2)
        throw UsageError(std::string(info->name) + ": unexpected argument '" +
                         positional.at(2).toStdString() + "'");
    // A reference into the list, so positional must not change from here on.
    const QString &target = positional.at(1);
    if (target.isEmpty())
        throw UsageError(std::string(info->name) + ": " +
                         (info->command == Command::Run ? "DEVICE" : info->argument) + " is empty");

    if (onPort) {
        // device keeps the text as typed; devicePath is what it stands for, and differs from it
        // only for a COM name.
        options.device = target.toStdString();
        const QString upper = target.toUpper();
        // The letters may be of either case: 'com3' gives port 3. The length test keeps 'COM10'
        // from being taken as COM1; it and 'COM5' are used as paths as they stand.
        if (upper.size() == 4 && upper.startsWith(QLatin1String("COM")) &&
            upper.at(3) >= QLatin1Char('1') && upper.at(3) <= QLatin1Char('4')) {
            options.comPort = upper.at(3).digitValue();
            // The window's choice for COMn, from its settings; the environment still wins.
            QSettings store(QStringLiteral("hexframe"), QStringLiteral("hexframe"));
            DeviceMap devices;
            devices.choose(options.comPort,
                           Settings(&store).read(settings::Device(options.comPort)).toStdString());
            options.devicePath = devices.path(options.comPort);
        } else {
            options.devicePath = options.device;
        }
        if (parser.isSet(baud))
            options.baud = PositiveInteger(QStringLiteral("baud"), parser.value(baud));
        options.line = LineFrom(parser.value(dataBits), parser.value(parity),
                                parser.value(stopBits), parser.value(flow));
        options.dtr = !parser.isSet(noDtr);
        options.rts = parser.isSet(rts);
        options.reconnect = parser.isSet(reconnect);
        options.recordFile = parser.value(record).toStdString();
        // Without the option the default header stands. 'none' is different from that: it stores
        // nullopt over the default.
        if (parser.isSet(header))
            options.header = HeaderFrom(parser.value(header));
    }
    // Known to the parser for each command, as both the port commands and convert add it. header
    // is not, so onPort is tested before it.
    if (parser.isSet(definition)) {
        if (onPort && parser.isSet(header))
            throw UsageError("--header with --frames: the frame definition gives the header");
        options.framesFile = parser.value(definition).toStdString();
        if (info->command == Command::Convert && !parser.isSet(fields))
            throw UsageError("convert: --frames is for --fields");
        // Must come before the switch below, where send reads and checks its frame by this
        // definition.
        options.definition = ReadDefinitionFile(options.framesFile);
    }

    switch (info->command) {
    case Command::Send: {
        SendFrame defaultFrame;
        defaultFrame.reset();
        // The default frame as reset leaves it, used when no --frame is given.
        const SendFrame::Bytes &standing = defaultFrame.bytes();
        if (parser.isSet(frame)) {
            const std::string text = parser.value(frame).toStdString();
            if (options.definition) {
                options.frame = ParseFrameText(text, *options.definition);
                try { // what it is sent as
                    // Called only to see whether it throws; the encoded bytes are dropped and the
                    // options keep the frame as it was before framing.
                    EncodeFrame(options.definition->framing, options.frame);
                } catch (const std::invalid_argument &e) {
                    throw UsageError(std::string("--frame: ") + e.what());
                }
            } else {
                const SendFrame::Bytes bytes = ParseFrameText(text);
                options.frame.assign(bytes.begin(), bytes.end());
            }
        } else {
            // With a definition, the default frame is kept only if its length, header and checksum
            // all suit it. Otherwise --frame is required, so that no frame foreign to the
            // definition is sent unasked.
            options.frame.assign(standing.begin(), standing.end());
            // The window's default frame, unless the definition's frames are others.
            if (options.definition && (!WholeLength(*options.definition, options.frame) ||
                                       !StartsWithHeader(*options.definition, options.frame) ||
                                       !options.definition->checksumHolds(options.frame)))
                throw UsageError("send: --frame HEX is required with --frames " +
                                 options.framesFile +
                                 ": the window's default frame is none of its frames");
        }
        // A definition's frame may be longer than a write takes: refused as a sequence's
        // send step is, rather than sent as nothing.
        if (const std::optional<std::string> problem = SendProblem(options.frame.size()))
            throw UsageError("--frame: a frame of " + std::to_string(options.frame.size()) +
                             " bytes is " + *problem);
        if (parser.isSet(count)) {
            bool ok = false;
            // Read as a 64-bit decimal number, so a count may exceed what PositiveInteger takes,
            // but the hex forms such as '$10' are refused here.
            const qulonglong n = parser.value(count).toULongLong(&ok);
            if (!ok || n < 1)
                throw UsageError("--count: '" + parser.value(count).toStdString() +
                                 "' is not a whole number of at least 1");
            options.count = n;
        }
        // The count must be settled first, as it decides the default interval. '--count 5' gives 5
        // frames, 1000 ms apart; '--interval 200' leaves the count unset and goes on until
        // interrupted; '--count 1' sets no interval.
        if (parser.isSet(interval))
            options.intervalMs =
                std::uint32_t(PositiveInteger(QStringLiteral("interval"), parser.value(interval)));
        else if (options.count.value_or(1) > 1)
            options.intervalMs = 1000;
        // Neither option given: one frame. Without this test, an unset count would mean sending
        // without end.
        if (!options.count && !options.intervalMs)
            options.count = 1;
        options.expectReply = parser.isSet(expectReply);
        if (parser.isSet(replyTimeout)) {
            // Refused rather than ignored, so that nobody takes replies to be checked when they
            // are not.
            if (!options.expectReply)
                throw UsageError("--reply-timeout is only for --expect-reply");
            options.replyTimeoutMs = std::uint32_t(
                PositiveInteger(QStringLiteral("reply-timeout"), parser.value(replyTimeout)));
        }
        options.csv = parser.isSet(csv);
        break;
    }
    case Command::Monitor: options.printFrames = parser.isSet(printFrames); break;
    case Command::Run: break;
    case Command::Respond:
        options.rulesFile = parser.value(rules).toStdString();
        // Covers both an option left out and one given an empty name, since both read as empty.
        if (options.rulesFile.empty())
            throw UsageError("respond: --rules FILE is required");
        break;
    case Command::Convert:
        options.recording = target.toStdString();
        if (parser.isSet(txt) && parser.isSet(csv))
            throw UsageError("convert: give only one of --txt and --csv");
        options.output = parser.value(output).toStdString();
        options.fields = parser.isSet(fields);
        // Has to be refused here: the choice of format below lets --fields turn CSV on whatever
        // --txt says. That choice goes by the name only when neither format is asked for, so '-o
        // log.CSV' writes CSV and '--txt -o log.csv' writes text.
        if (options.fields && parser.isSet(txt))
            throw UsageError("convert: --fields writes CSV, not --txt");
        // Text unless asked otherwise, or written to a .csv file (as Save Log As decides).
        options.csv = parser.isSet(csv) || options.fields ||
                      (!parser.isSet(txt) &&
                       parser.value(output).endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive));
        break;
    }
    // Set only once all checks have passed; the returns for help and version leave it as it was
    // constructed.
    parsed.options = std::move(options);
    return parsed;
}

} // namespace hexframe::cli
