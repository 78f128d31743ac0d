// The line settings on a Linux tty (termios2); the Settings text itself is LineSettings.cpp's.
#include "serial/LineSettings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace hexframe {

namespace {

// The driver's constant for a standard rate, 0 for any other. A standard rate is set with its
// constant, so that programs reading the line the classic way (tcgetattr, cfgetospeed) see
// it; only the others need a custom rate (BOTHER), which those programs cannot read.
tcflag_t StandardRate(std::int32_t baud)
{
    struct Rate
    {
        std::int32_t baud;
        tcflag_t flag;
    };
    static constexpr Rate rates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Rate &r : rates)
        if (r.baud == baud)
            return r.flag;
    return 0;
}

} // namespace

TtyFlags LineFlags(const LineSettings &s)
{
    TtyFlags flags;
    flags.cflag = CREAD | CLOCAL | HUPCL;
    switch (s.dataBits) {
    case 5: flags.cflag |= CS5; break;
    case 6: flags.cflag |= CS6; break;
    case 7: flags.cflag |= CS7; break;
    default: flags.cflag |= CS8; break;
    }
    if (s.stopTenths > 10)
        flags.cflag |= CSTOPB; // 1.5 stop bits is what the UART makes of CSTOPB with 5 data bits
    switch (s.parity) {
    case 'e': flags.cflag |= PARENB; break;
    case 'o': flags.cflag |= PARENB | PARODD; break;
    case 'm': flags.cflag |= PARENB | PARODD | CMSPAR; break;
    case 's': flags.cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (s.handshaking == comRTS || s.handshaking == comRTSXOnXOff)
        flags.cflag |= CRTSCTS;
    if (s.handshaking == comXOnXoff || s.handshaking == comRTSXOnXOff)
        flags.iflag |= IXON | IXOFF;
    return flags;
}

void ApplyLineSettings(int fd, const LineSettings &s)
{
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        throw std::system_error(errno, std::generic_category(), "reading the line settings");

    const TtyFlags flags = LineFlags(s);
    tio.c_iflag = flags.iflag;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // The input rate bits stay 0: the input rate is the output rate.
    const tcflag_t standard = StandardRate(s.baud);
    tio.c_cflag = flags.cflag | (standard ? standard : BOTHER);
    tio.c_ispeed = speed_t(s.baud);
    tio.c_ospeed = speed_t(s.baud);
    for (auto &c : tio.c_cc)
        c = 0;
    // VMIN 1: a non-blocking read with nothing waiting fails with EAGAIN. With VMIN 0 it
    // returns 0, which could not be told from the end of the line.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VSTART] = 0x11; // XON
    tio.c_cc[VSTOP] = 0x13;  // XOFF
    if (ioctl(fd, TCSETS2, &tio) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "setting " + std::to_string(s.baud) + " baud");
}

std::int64_t TtyBaudRate(int fd)
{
    termios2 tio{};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return tio.c_ospeed;
}

} // namespace hexframe
