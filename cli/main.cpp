// hexframe-cli: the window's frames from a script, and a device that answers by rule.

#include "cli/Commands.h"
#include "cli/Interrupts.h"
#include "cli/Options.h"
#include "clock/Clock.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {

using hexframe::cli::ExitError;
using hexframe::cli::Interrupts;

} // namespace

int main(int argc, char *argv[])
{
    hexframe::Now(); // the program's clock is anchored to the wall clock here, once
    // Declared before the application object, so it is destroyed after it, and it outlives the
    // lambdas below that hold it by reference.
    Interrupts interrupts;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hexframe"));
    QCoreApplication::setOrganizationName(QStringLiteral("hexframe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HEXFRAME_VERSION));
    interrupts.watch();

    using namespace hexframe::cli;
    Parsed parsed;
    try {
        // arguments() needs the QCoreApplication constructed above. A UsageError ends the program
        // here with status 2, before a command runs.
        parsed = ParseCommandLine(QCoreApplication::arguments());
    } catch (const UsageError &e) {
        SayError(e.what());
        return ExitError;
    }
    if (!parsed.options) {
        // The result of the write is dropped on purpose: a short or failed write of this text
        // still exits with 0.
        [[maybe_unused]] const ssize_t n =
            ::write(STDOUT_FILENO, parsed.text.data(), parsed.text.size());
        return ExitOk;
    }
    // Hands the commands two functions, one to install a handler and one to ask whether an
    // interrupt is pending, rather than the Interrupts object itself.
    const InterruptWatch watch{
        [&interrupts](std::function<void()> handler) { interrupts.setHandler(std::move(handler)); },
        [&interrupts] { return interrupts.pending(); }};
    switch (parsed.options->command) {
    case Command::Send: return RunSend(*parsed.options, watch);
    case Command::Monitor: return RunMonitor(*parsed.options, watch);
    case Command::Respond: return RunRespond(*parsed.options, watch);
    case Command::Run: return RunSequence(*parsed.options, watch);
    case Command::Convert: return RunConvert(*parsed.options, watch);
    }
    // Reached only if the command holds a value outside the enumerators, since each case returns.
    return ExitError;
}
