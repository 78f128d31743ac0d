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

int RunSend(const Options &options, const InterruptHook &onInterrupt);
int RunMonitor(const Options &options, const InterruptHook &onInterrupt);
int RunRespond(const Options &options, const InterruptHook &onInterrupt);
int RunSequence(const Options &options, const InterruptHook &onInterrupt);
// `interrupted` is asked now and then; true stops the conversion (exit status 2).
int RunConvert(const Options &options, const std::function<bool()> &interrupted = {});

// "hexframe-cli: " and the message, on standard error.
void SayError(const std::string &message);

} // namespace hexframe::cli
