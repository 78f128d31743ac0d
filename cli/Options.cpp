#include "cli/Options.h"

#include "frame/HexByteText.h"
#include "frame/IntegerText.h"
#include "serial/DeviceMap.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>

#include <cctype>
#include <limits>
#include <vector>

namespace hexframe::cli {

namespace {

const char *const Summary =
    "Sends, receives and answers the 26-byte frames of a serial device, without a window.\n"
    "\n"
    "Commands:\n"
    "  send DEVICE       send a frame once, N times or at an interval; --expect-reply checks\n"
    "                    that each gets a valid frame back\n"
    "  monitor DEVICE    print what arrives until interrupted\n"
    "  respond DEVICE    answer frames by the rules of a file, as the device would\n"
    "  convert RECORDING a recording as text or CSV\n"
    "\n"
    "DEVICE is a path, or COM1..COM4 as the window maps them. 'hexframe-cli COMMAND --help'\n"
    "lists a command's options. Exit status: 0 when everything held, 1 when a reply was\n"
    "missing or bad (or a recording had damaged stretches), 2 for a usage, port or file "
    "error.\n";

std::u16string Utf16(const QString &text)
{
    return std::u16string(reinterpret_cast<const char16_t *>(text.utf16()),
                          std::size_t(text.size()));
}

// A whole number of the window's forms (decimal, or hex after $, x or 0x), at least 1.
std::int32_t PositiveInteger(const QString &option, const QString &text)
{
    const std::optional<std::int32_t> value = TryStrToInt(Utf16(text));
    if (!value || *value < 1)
        throw UsageError("--" + option.toStdString() + ": '" + text.toStdString() +
                         "' is not a whole number of at least 1");
    return *value;
}

std::optional<std::uint8_t> HeaderFrom(const QString &text)
{
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const std::optional<std::uint8_t> byte = ParseHexByte(Utf16(text.toUpper()));
    if (!byte || text.size() != 2)
        throw UsageError("--header: '" + text.toStdString() +
                         "' is neither two hex digits nor 'none'");
    return byte;
}

struct CommandInfo
{
    Command command;
    const char *name;
    const char *argument; // the positional argument after the command
    const char *description;
};

const CommandInfo Commands[] = {
    {Command::Send, "send", "DEVICE",
     "Sends the frame once, --count times or every --interval milliseconds (on a drift-free "
     "timer), and prints every line as the window's log shows it, after its time."},
    {Command::Monitor, "monitor", "DEVICE",
     "Prints what arrives, as received chunks or (--frames) as checked frames, until "
     "interrupted; SIGINT ends it with a summary on standard error."},
    {Command::Respond, "respond", "DEVICE",
     "Answers every checked frame that a rule of --rules matches, at once, as the device "
     "would; SIGINT ends it with a summary on standard error."},
    {Command::Convert, "convert", "RECORDING",
     "Writes a recording (a .hxrec file) as text or CSV, to -o FILE or standard output."},
};

} // namespace

SendFrame::Bytes ParseFrameText(const std::string &text)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size();) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); };
        if (i + 1 >= text.size() || !digit(text[i]) || !digit(text[i + 1]))
            throw UsageError("--frame: expected two hex digits at character " +
                             std::to_string(i + 1));
        bytes.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
        if (bytes.size() > FrameLength)
            break;
    }
    if (bytes.size() != FrameLength - 1 && bytes.size() != FrameLength)
        throw UsageError("--frame: a frame is " + std::to_string(FrameLength - 1) + " bytes, or " +
                         std::to_string(FrameLength) + " with its checksum; this is " +
                         (bytes.size() > FrameLength ? "more" : std::to_string(bytes.size())));
    SendFrame::Bytes frame{};
    std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(ChecksumIndex), frame.begin());
    frame[ChecksumIndex] = Checksum(frame.data(), ChecksumIndex);
    if (bytes.size() == FrameLength && bytes[ChecksumIndex] != frame[ChecksumIndex]) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "--frame: the checksum is %02X, but the other bytes sum to %02X",
                      bytes[ChecksumIndex], frame[ChecksumIndex]);
        throw UsageError(message);
    }
    return frame;
}

Parsed ParseCommandLine(const QStringList &arguments)
{
    Parsed parsed;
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
        throw UsageError("no command given: send, monitor, respond or convert (see --help)");
    const CommandInfo *info = nullptr;
    for (const CommandInfo &c : Commands)
        if (first == QLatin1String(c.name))
            info = &c;
    if (!info)
        throw UsageError("unknown command '" + first.toStdString() +
                         "': send, monitor, respond or convert (see --help)");

    Options options;
    options.command = info->command;
    const bool onPort = info->command != Command::Convert;

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromLatin1(info->description));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    parser.addPositionalArgument(QLatin1String(info->name), QStringLiteral("The command."),
                                 QLatin1String(info->name));
    parser.addPositionalArgument(
        QLatin1String(info->argument),
        onPort ? QStringLiteral("A device path, or COM1..COM4 as the window maps them.")
               : QStringLiteral("The recording to convert."));

    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("The baud rate (default 9600); 8N1."),
                                  QStringLiteral("N"));
    const QCommandLineOption noDtr(QStringLiteral("no-dtr"),
                                   QStringLiteral("Leaves DTR off (it is set by default)."));
    const QCommandLineOption rts(QStringLiteral("rts"), QStringLiteral("Sets RTS."));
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
        QStringLiteral("The frame: 25 hex bytes, or 26 with the checksum (checked); spaces "
                       "optional. Default: the window's default frame."),
        QStringLiteral("HEX"));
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
    const QCommandLineOption frames(QStringLiteral("frames"),
                                    QStringLiteral("Prints checked frames instead of chunks."));
    const QCommandLineOption rules(QStringLiteral("rules"),
                                   QStringLiteral("The rules file: '<pattern> -> <reply>' "
                                                  "lines (see the manual)."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption txt(QStringLiteral("txt"),
                                 QStringLiteral("Writes text (the default, unless -o names a "
                                                ".csv file)."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Writes to FILE (default: standard output)."),
                                    QStringLiteral("FILE"));

    if (onPort) {
        parser.addOptions({baud, noDtr, rts, record, header});
    }
    switch (info->command) {
    case Command::Send:
        parser.addOptions({frame, interval, count, expectReply, replyTimeout, csv});
        break;
    case Command::Monitor: parser.addOption(frames); break;
    case Command::Respond: parser.addOption(rules); break;
    case Command::Convert: parser.addOptions({txt, csv, output}); break;
    }

    if (!parser.parse(arguments))
        throw UsageError(parser.errorText().toStdString() + " (see " + info->name + " --help)");
    if (parser.isSet(help)) {
        parsed.text = parser.helpText().toStdString();
        return parsed;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        throw UsageError(std::string(info->name) + ": " + info->argument + " is missing");
    if (positional.size() > 2)
        throw UsageError(std::string(info->name) + ": unexpected argument '" +
                         positional.at(2).toStdString() + "'");
    const QString &target = positional.at(1);
    if (target.isEmpty())
        throw UsageError(std::string(info->name) + ": " + info->argument + " is empty");

    if (onPort) {
        options.device = target.toStdString();
        const QString upper = target.toUpper();
        if (upper.size() == 4 && upper.startsWith(QLatin1String("COM")) &&
            upper.at(3) >= QLatin1Char('1') && upper.at(3) <= QLatin1Char('4')) {
            options.comPort = upper.at(3).digitValue();
            // The window's choice for COMn, from its settings; the environment still wins.
            QSettings settings(QStringLiteral("hexframe"), QStringLiteral("hexframe"));
            DeviceMap devices;
            devices.choose(options.comPort,
                           settings.value(QStringLiteral("devices/COM%1").arg(options.comPort))
                               .toString()
                               .toStdString());
            options.devicePath = devices.path(options.comPort);
        } else {
            options.devicePath = options.device;
        }
        if (parser.isSet(baud))
            options.baud = PositiveInteger(QStringLiteral("baud"), parser.value(baud));
        options.dtr = !parser.isSet(noDtr);
        options.rts = parser.isSet(rts);
        options.recordFile = parser.value(record).toStdString();
        if (parser.isSet(header))
            options.header = HeaderFrom(parser.value(header));
    }

    switch (info->command) {
    case Command::Send: {
        SendFrame defaultFrame;
        defaultFrame.reset();
        options.frame = parser.isSet(frame) ? ParseFrameText(parser.value(frame).toStdString())
                                            : defaultFrame.bytes();
        if (parser.isSet(count)) {
            bool ok = false;
            const qulonglong n = parser.value(count).toULongLong(&ok);
            if (!ok || n < 1)
                throw UsageError("--count: '" + parser.value(count).toStdString() +
                                 "' is not a whole number of at least 1");
            options.count = n;
        }
        if (parser.isSet(interval))
            options.intervalMs =
                std::uint32_t(PositiveInteger(QStringLiteral("interval"), parser.value(interval)));
        else if (options.count.value_or(1) > 1)
            options.intervalMs = 1000;
        if (!options.count && !options.intervalMs)
            options.count = 1;
        options.expectReply = parser.isSet(expectReply);
        if (parser.isSet(replyTimeout)) {
            if (!options.expectReply)
                throw UsageError("--reply-timeout is only for --expect-reply");
            options.replyTimeoutMs = std::uint32_t(
                PositiveInteger(QStringLiteral("reply-timeout"), parser.value(replyTimeout)));
        }
        options.csv = parser.isSet(csv);
        break;
    }
    case Command::Monitor: options.frames = parser.isSet(frames); break;
    case Command::Respond:
        options.rulesFile = parser.value(rules).toStdString();
        if (options.rulesFile.empty())
            throw UsageError("respond: --rules FILE is required");
        break;
    case Command::Convert:
        options.recording = target.toStdString();
        if (parser.isSet(txt) && parser.isSet(csv))
            throw UsageError("convert: give only one of --txt and --csv");
        options.output = parser.value(output).toStdString();
        // Text unless asked otherwise, or written to a .csv file (as Save Log As decides).
        options.csv = parser.isSet(csv) ||
                      (!parser.isSet(txt) &&
                       parser.value(output).endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive));
        break;
    }
    parsed.options = std::move(options);
    return parsed;
}

} // namespace hexframe::cli
