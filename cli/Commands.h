#pragma once
// hexframe-cli's commands. Each runs to its end (the count reached, an interrupt, an error)
// and returns the exit status; messages for the operator go to standard error.

#include "cli/Options.h"

#include <functional>

namespace hexframe::cli {

// Called with an interrupt handler to install: SIGINT or SIGTERM ends a command as its end
// would (send stops sending and waits for the replies still due). A command registers its
// handler before it runs the event loop.
using InterruptHook = std::function<void(std::function<void()>)>;

// How a command hears of SIGINT and SIGTERM. An interrupt before the command's own work has
// begun (while it reads a file, or a port on another machine connects) ends it at once with
// one line, "interrupted while …", and exit status 2, as convert's does.
struct InterruptWatch
{
    // For the event loop (above).
    InterruptHook onInterrupt;
    // For work done outside it (a file read, a conversion): asked now and then, true once an
    // interrupt has come.
    std::function<bool()> interrupted;
};

int RunSend(const Options &options, const InterruptWatch &interrupts);
int RunMonitor(const Options &options, const InterruptWatch &interrupts);
int RunRespond(const Options &options, const InterruptWatch &interrupts);
int RunSequence(const Options &options, const InterruptWatch &interrupts);
// An interrupt stops the conversion (exit status 2).
int RunConvert(const Options &options, const InterruptWatch &interrupts);

// "hexframe-cli: " and the message, on standard error.
void SayError(const std::string &message);

} // namespace hexframe::cli
