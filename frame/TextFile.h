#pragma once
// A small text file read whole (a rules file, a frame definition, a test sequence), with a
// limit, so that a file picked by mistake is refused without being read whole, and a source
// that keeps the read waiting (a pipe) stays cancellable.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace hexframe {

// The file's bytes. Throws std::system_error with the system's reason, or std::runtime_error
// ("larger than 16 MiB, the most <what> may be") for a file over `maxBytes`. A pipe (a FIFO) is
// read to its end: until its writers have closed it, one that has not opened it yet included.
// A read that waits is done in short polls; `cancelled` is asked between them, and nullopt
// comes back when it says so (without `cancelled`, a pipe whose writer never comes or never
// closes is waited for for ever).
std::optional<std::string> ReadTextFile(const std::string &path, std::size_t maxBytes,
                                        const std::string &what,
                                        const std::function<bool()> &cancelled = {});

} // namespace hexframe
