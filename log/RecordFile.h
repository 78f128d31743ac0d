#pragma once

#include "clock/Clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace hexframe {

// A recording open for reading lines back out of it, from any thread.
class RecordFile
{
public:
    // Throws std::runtime_error naming the path and why it cannot be opened. `marksAreRows`:
    // whether its Open COM and Close records are lines of the log (a recording opened to look
    // at) or not (the recording the log is being written into, where they are not shown).
    RecordFile(const std::string &path, Micros start, std::uint16_t version, bool marksAreRows);
    ~RecordFile();
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Reads up to `n` bytes at `offset`; fewer at the end of the file. Throws
    // std::runtime_error on a read error.
    std::size_t read(std::uint64_t offset, std::uint8_t *out, std::size_t n) const;

    const std::string path;
    const Micros start;
    const std::uint16_t version;
    const bool marksAreRows;

private:
    int m_fd = -1;
};

} // namespace hexframe
