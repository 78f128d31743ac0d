#pragma once
// The device end of a pseudo-terminal for the benchmarks: COM1 is pointed at the slave.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "app/Main.h"

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include <string>

class PtyPeer
{
public:
    PtyPeer()
    {
        int slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            qFatal("openpty failed");
        path = ttyname(slave);
        ::close(slave);
        qputenv("HEXFRAME_COM1", QByteArray::fromStdString(path));
    }
    ~PtyPeer() { ::close(master); }

    // Blocks until every byte is taken.
    void writeAll(const std::uint8_t *data, std::size_t n) const
    {
        while (n > 0) {
            const ssize_t w = ::write(master, data, n);
            if (w > 0) {
                data += w;
                n -= std::size_t(w);
            } else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }

    int master = -1;
    std::string path;
};

// Shows the window and opens COM1 (the peer's pseudo-terminal) as Open COM does.
inline void OpenCom1(TForm1 &form)
{
    form.show();
    QApplication::processEvents();
    form.btnOpenClick();
    if (!form.PortOpened())
        qFatal("could not open the pseudo-terminal");
}
