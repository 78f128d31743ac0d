/*
 * Opens a pty pair, keeps the master and publishes the slave by path, optionally through an
 * environment variable. An m_master of -1 means the open failed or the master was closed, so a
 * second closeMaster() does nothing. Reads and writes go through the non-blocking master.
 */
#include "testsupport/PtyDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>

PtyDevice::PtyDevice(const char *comVariable)
{
    int slave = -1;
    if (openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0) {
        m_master = -1;
        return;
    }
    // ttyname() needs the slave still open, so the path is copied before the close.
    m_path = ttyname(slave);
    ::close(slave);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // A program the test starts must not hold the device's end: closing it is the device
    // going away only when no one else has it open.
    fcntl(m_master, F_SETFD, fcntl(m_master, F_GETFD) | FD_CLOEXEC);
    if (comVariable)
        m_com.emplace(comVariable, m_path);
}

PtyDevice::~PtyDevice()
{
    closeMaster();
}

void PtyDevice::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

bool PtyDevice::writeAll(const std::uint8_t *data, std::size_t n, int stallMs)
{
    while (n > 0) {
        const ssize_t written = ::write(m_master, data, n);
        if (written > 0) {
            data += written;
            n -= std::size_t(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{m_master, POLLOUT, 0};
        // The limit covers one wait, not the whole transfer: with 100, each stall may last up to
        // 100 ms.
        const int ready = ::poll(&p, 1, stallMs);
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return false;
    }
    return true;
}

std::size_t PtyDevice::readSome(std::uint8_t *data, std::size_t n)
{
    const ssize_t got = ::read(m_master, data, n);
    // End of file and errors also give 0, like an empty line.
    return got > 0 ? std::size_t(got) : 0;
}
