#pragma once
// A pseudo-terminal for tests: the slave end is the "device" hexframe opens (by its path,
// given to COM1 through HEXFRAME_COM1); the test plays the device on the master end.

#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

class Pty
{
public:
    Pty()
    {
        int slave = -1;
        if (openpty(&m_master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        path = ttyname(slave);
        ::close(slave);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        qputenv("HEXFRAME_COM1", QByteArray::fromStdString(path));
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool valid() const { return m_master >= 0; }
    int master() const { return m_master; }
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    bool write(const std::vector<std::uint8_t> &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += std::size_t(n);
            } else {
                pollfd p{m_master, POLLOUT, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    return false;
            }
        }
        return true;
    }

    // Whatever the device receives within `ms`, stopping early once `want` bytes are in.
    // The Qt event loop keeps running meanwhile.
    std::vector<std::uint8_t> read(std::size_t want, int ms = 2000)
    {
        std::vector<std::uint8_t> got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < want && clock.elapsed() < ms) {
            std::uint8_t buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                got.insert(got.end(), buf, buf + n);
                continue;
            }
            QTest::qWait(1);
        }
        return got;
    }

    std::string path;

private:
    int m_master = -1;
};
