// The device at the far end of Wine's COM1, for the Windows tests (scripts/windows-test.sh):
// a Linux program, built for the host. It makes a pseudo-terminal, points LINK at its device
// side (Wine's COM1 is LINK, through the registry), and then until SIGTERM or SIGINT:
// - appends every byte it receives to DIR/received, and sends it straight back (a device that
//   echoes);
// - writes the line's output baud rate, as the program under test set it on the device side,
//   to DIR/baud whenever it changes (replaced in one rename, so a reader never sees half).
// DIR/ready appears once LINK is in place. It keeps the device side open itself, so that the
// program's closing the port is not a hang-up that would end the pseudo-terminal.
//
// DIR/hangup, once it appears, unplugs the device: the pseudo-terminal is closed (the program
// holding the port sees a hang-up), and a new one takes LINK; DIR/replugged then counts the
// times.

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStop(int)
{
    g_stop = 1;
}

bool WriteFile(const std::string &path, const std::string &text)
{
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok && ::rename(part.c_str(), path.c_str()) == 0;
}

} // namespace

// A new pseudo-terminal behind LINK (replacing the link in one rename); false on failure.
bool Plug(const std::string &link, int &master, int &device)
{
    // Not openpty: <pty.h> brings the C library's termios, which the kernel's termios2 (any
    // baud rate read back as a number) cannot share a file with.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return false;
    }
    const char *name = ptsname(master);
    device = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (device < 0) {
        std::perror("pts");
        return false;
    }
    const std::string part = link + ".part";
    ::unlink(part.c_str());
    if (::symlink(name, part.c_str()) != 0 || ::rename(part.c_str(), link.c_str()) != 0) {
        std::perror("symlink");
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: pty_peer LINK DIR\n");
        return 2;
    }
    const std::string link = argv[1];
    const std::string dir = argv[2];
    int master = -1, device = -1;
    if (!Plug(link, master, device))
        return 1;
    const int received = ::open((dir + "/received").c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (received < 0) {
        std::perror("received");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    WriteFile(dir + "/ready", "\n");

    const std::string hangup = dir + "/hangup";
    int replugged = 0;
    long baud = -1;
    unsigned char buffer[4096];
    while (!g_stop) {
        if (::access(hangup.c_str(), F_OK) == 0) {
            ::close(device);
            ::close(master);
            if (!Plug(link, master, device))
                return 1;
            ::unlink(hangup.c_str());
            WriteFile(dir + "/replugged", std::to_string(++replugged) + "\n");
            baud = -1;
        }
        // The master answers for the device side's line settings.
        termios2 tio{};
        if (ioctl(master, TCGETS2, &tio) == 0 && long(tio.c_ospeed) != baud) {
            baud = long(tio.c_ospeed);
            WriteFile(dir + "/baud", std::to_string(baud) + "\n");
        }
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            break;
        }
        if (::write(received, buffer, std::size_t(n)) != n)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(master, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += w;
        }
    }
    ::unlink(link.c_str());
    ::close(received);
    ::close(device);
    ::close(master);
    return 0;
}
