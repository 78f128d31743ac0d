#pragma once
// The serial devices of this machine, as a user picks among them, and their names made short
// for a status bar. Plain C++: everything is read from the device folder and sysfs.

#include <string>
#include <vector>

namespace hexframe {

struct SerialDevice
{
    std::string path; // what to open: a /dev/serial/by-id/ name, or /dev/ttyUSB0 etc.
    std::string node; // the device node it is or resolves to: /dev/ttyUSB0
    std::string maker, product, serial; // of the USB adapter behind it (sysfs), empty if unknown
    bool stable = false;                // a name under /dev/serial/by-id

    // What the dialog's list shows. A stable name: "FTDI FT232R USB UART, serial A1B2C3
    // (/dev/ttyUSB0)". A node with an adapter known behind it puts the node first,
    // "/dev/ttyUSB0: FTDI FT232R USB UART, serial A1B2C3", so that it does not read the same
    // as the stable name of the same adapter in one list. The path alone when nothing more
    // is known.
    std::string label() const;
};

// The serial devices present: first the stable names under /dev/serial/by-id/, then the
// nodes ttyUSB*, ttyACM*, ttyAMA*, rfcomm* (in that order of kinds), then the ttyS* that have
// a real UART behind them. Natural order within each group (ttyUSB2 before ttyUSB10). Every
// path read lies below `root` ("/" in the program, a fixture tree holding dev/ and sys/ in the
// tests); the paths returned are as the program opens them, without `root`.
std::vector<SerialDevice> ListSerialDevices(const std::string &root = "/");

// The readable part of a device's name for a narrow status bar: a by-id name
// "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0" gives "FTDI FT232R USB UART A1B2C3" (an
// interface or port other than the first is kept: "... if01"); other paths give their file
// name ("/dev/ttyUSB0" -> "ttyUSB0"); whatever cannot be shortened comes back as it is.
std::string ReadableDeviceName(const std::string &path);

// What COM<port> opens when neither the environment nor a choice names a device:
// /dev/ttyS<port-1> on Linux, \\.\COM<port> on Windows.
std::string DefaultDevicePath(int port);

// Whether a device (or a link to one) is there to be opened; for a port being waited for.
bool DevicePresent(const std::string &path);

// Whether `a` comes before `b` when the runs of digits in them are compared as numbers.
bool NaturalLess(const std::string &a, const std::string &b);

} // namespace hexframe
