/*
 * Opens a recording once and serves reads at explicit offsets through pread, which never moves the
 * descriptor's file position, so threads can share one object.
 */
#include "log/RecordFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace hexframe {

RecordFile::RecordFile(const std::string &path, Micros start, std::uint16_t version,
                       bool marksAreRows)
    : path(path), start(start), version(version), marksAreRows(marksAreRows),
      m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    if (m_fd < 0)
        throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
}

RecordFile::~RecordFile()
{
    ::close(m_fd);
}

std::size_t RecordFile::read(std::uint64_t offset, std::uint8_t *out, std::size_t n) const
{
    std::size_t got = 0;
    // pread may return fewer bytes than asked before the end of the file, so only a zero return
    // ends the loop early.
    while (got < n) {
        const ssize_t r = ::pread(m_fd, out + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
        if (r == 0)
            break;
        got += std::size_t(r);
    }
    return got;
}

} // namespace hexframe
