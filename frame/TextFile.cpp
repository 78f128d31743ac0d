#include "frame/TextFile.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace hexframe {

namespace {

[[noreturn]] void TooLarge(std::size_t maxBytes, const std::string &what)
{
    const std::string limit = maxBytes >= (std::size_t(1) << 20)
                                  ? std::to_string(maxBytes >> 20) + " MiB"
                                  : std::to_string(maxBytes >> 10) + " KiB";
    throw std::runtime_error("larger than " + limit + ", the most " + what + " may be");
}

} // namespace

std::optional<std::string> ReadTextFile(const std::string &path, std::size_t maxBytes,
                                        const std::string &what,
                                        const std::function<bool()> &cancelled)
{
    // Opened without blocking, so that a pipe (a FIFO) whose writer takes its time keeps the
    // read cancellable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category());
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        throw std::system_error(errno, std::generic_category());
    if (S_ISDIR(status.st_mode))
        throw std::system_error(EISDIR, std::generic_category());
    if (S_ISREG(status.st_mode) && std::uint64_t(status.st_size) > maxBytes)
        TooLarge(maxBytes, what); // refused before a byte is read
    // A pipe opened without blocking reads as ended until a writer has opened it: until then
    // (or until one has come and gone) the read waits, so that a pipe written after it was
    // opened is read to its end, not as empty.
    bool writerSeen = !S_ISFIFO(status.st_mode);
    std::string text;
    std::array<char, std::size_t(64) << 10> chunk;
    for (;;) {
        if (!writerSeen) {
            pollfd waiting{fd, POLLIN, 0};
            writerSeen = ::poll(&waiting, 1, 50) > 0 && waiting.revents != 0;
            if (!writerSeen && cancelled && cancelled())
                return std::nullopt;
            continue;
        }
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            // A file that grows while it is read, or a device, is held to the same limit.
            if (text.size() + std::size_t(n) > maxBytes)
                TooLarge(maxBytes, what);
            text.append(chunk.data(), std::size_t(n));
            continue;
        }
        if (n == 0)
            return text;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            throw std::system_error(errno, std::generic_category());
        pollfd waiting{fd, POLLIN, 0};
        ::poll(&waiting, 1, 50);
        if (cancelled && cancelled())
            return std::nullopt;
    }
}

} // namespace hexframe
