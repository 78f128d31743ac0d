// Modem lines for a pseudo-terminal, preloaded (LD_PRELOAD) into a port server whose serial
// device is a pty. A pty has no DTR, RTS, CTS, DSR or DCD: the kernel answers TIOCMGET,
// TIOCMSET, TIOCMBIS and TIOCMBIC with ENOTTY, and a server that reads the lines before it
// changes them then drops a client's request to set them. Here those four calls succeed on a
// pty: DTR and RTS are kept in this process, and the lines read back are those of a null-modem
// cable looped onto itself (CTS follows RTS, DSR and DCD follow DTR; RI stays off).
//
// Every set call (TIOCMSET, TIOCMBIS, TIOCMBIC) appends the lines as they are after it, as
// `DTR=1 RTS=0`, to the file $HEXFRAME_PTYLINES_LOG names, written at once, so that a test
// sees what reached the device. Any other call, and these four on anything but a pty, go to
// the real ioctl unchanged.
//
// A pty keeps only some of the line's settings (the kernel makes every pty 8 data bits without
// parity), so each TCSETS2 on a terminal also appends what was asked for, as
// `cflag=<hex> iflag=<hex>`, to the file $HEXFRAME_PTYTERMIOS_LOG names, when it is set.

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

IoctlFn RealIoctl()
{
    static const auto real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

std::mutex lock;
int lines = 0; // TIOCM_DTR | TIOCM_RTS, as last set

int LoopedBack(int set)
{
    int got = set & (TIOCM_DTR | TIOCM_RTS);
    if (set & TIOCM_RTS)
        got |= TIOCM_CTS;
    if (set & TIOCM_DTR)
        got |= TIOCM_DSR | TIOCM_CAR;
    return got;
}

void Log(int set)
{
    const char *path = std::getenv("HEXFRAME_PTYLINES_LOG");
    if (!path || !*path)
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[32];
    const int n = std::snprintf(line, sizeof line, "DTR=%d RTS=%d\n", (set & TIOCM_DTR) ? 1 : 0,
                                (set & TIOCM_RTS) ? 1 : 0);
    if (n > 0)
        (void)!::write(fd, line, std::size_t(n));
    ::close(fd);
}

// The call on a pty whose driver has no modem lines: 0, or -1 and errno when `arg` is null.
int Emulate(unsigned long request, void *arg)
{
    auto *bits = static_cast<int *>(arg);
    if (!bits) {
        errno = EFAULT;
        return -1;
    }
    const std::lock_guard<std::mutex> hold(lock);
    if (request == TIOCMGET) {
        *bits = LoopedBack(lines);
        return 0;
    }
    int next = lines;
    if (request == TIOCMSET)
        next = *bits;
    else if (request == TIOCMBIS)
        next |= *bits;
    else
        next &= ~*bits;
    lines = next & (TIOCM_DTR | TIOCM_RTS);
    Log(lines);
    return 0;
}

void LogTermios(const termios2 &tio)
{
    const char *path = std::getenv("HEXFRAME_PTYTERMIOS_LOG");
    if (!path)
        return;
    const std::lock_guard<std::mutex> hold(lock);
    if (std::FILE *log = std::fopen(path, "a")) {
        std::fprintf(log, "cflag=%x iflag=%x\n", unsigned(tio.c_cflag), unsigned(tio.c_iflag));
        std::fclose(log);
    }
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);

    const IoctlFn real = RealIoctl();
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (request == TCSETS2 && arg && ::isatty(fd))
        LogTermios(*static_cast<const termios2 *>(arg));
    const bool modemLines =
        request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
    const int saved = errno;
    const int result = real(fd, request, arg);
    if (!modemLines || result == 0 || errno != ENOTTY || !::isatty(fd))
        return result;
    errno = saved;
    return Emulate(request, arg);
}
