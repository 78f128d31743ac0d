#include "serial/DeviceList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace hexframe {

namespace {

// A path as the program names it ("/dev/ttyUSB0"), read below `root`.
fs::path under(const fs::path &root, const fs::path &programPath)
{
    return root / programPath.relative_path();
}

// The first line of a small sysfs attribute, without the newline; empty when it cannot be
// read.
std::string readAttribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

bool isDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

// The maker, product and serial number of the USB device behind tty `name`. The tty's
// `device` link names the driver's own folder (a usb-serial port such as .../1-2:1.0/ttyUSB0)
// or the USB interface (.../1-3:1.0 for cdc-acm); the strings belong to the USB device that
// holds that interface, the first folder upwards with an idVendor. Stopping there, not at the
// first folder with a product, keeps an adapter without strings from showing those of its
// hub or of the host controller.
void readAdapter(const fs::path &root, const std::string &name, SerialDevice &device)
{
    std::error_code error;
    const fs::path link = under(root, "/sys/class/tty") / name / "device";
    fs::path folder = fs::canonical(link, error);
    if (error)
        return;
    const fs::path top = fs::weakly_canonical(under(root, "/sys/devices"), error);
    if (error)
        return;
    // Only folders below sys/devices: a link that leads elsewhere says nothing of an adapter.
    const auto below = [&top](const fs::path &p) {
        const auto [t, q] = std::mismatch(top.begin(), top.end(), p.begin(), p.end());
        return t == top.end() && q != p.end();
    };
    for (; below(folder); folder = folder.parent_path()) {
        if (fs::exists(folder / "idVendor", error)) {
            device.maker = readAttribute(folder / "manufacturer");
            device.product = readAttribute(folder / "product");
            device.serial = readAttribute(folder / "serial");
            return;
        }
    }
}

// The node a by-id link stands for, as the program names it, or empty when the link leads
// nowhere (udev removes the link after the node, so for a moment it can dangle). A target
// that is absolute is read below `root` too.
std::string resolveLink(const fs::path &root, fs::path programPath)
{
    for (int hop = 0; hop < 16; ++hop) {
        std::error_code error;
        const fs::path real = under(root, programPath);
        if (!fs::is_symlink(real, error)) {
            if (!fs::exists(real, error))
                return {};
            return programPath.string();
        }
        const fs::path target = fs::read_symlink(real, error);
        if (error)
            return {};
        programPath = target.is_absolute()
                          ? target.lexically_normal()
                          : (programPath.parent_path() / target).lexically_normal();
    }
    return {}; // a loop of links
}

std::vector<std::string> entries(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_directory(typeError))
            names.push_back(it->path().filename().string());
    }
    return names;
}

// A legacy ttyS port: the 8250 driver registers the ports a PC may have at the fixed ISA
// addresses (ttyS0..3, and up to nr_uarts more), whether or not a UART answers there, and
// gives each a port address and an irq either way; only its probe tells them apart, and it
// leaves `type` at 0 (PORT_UNKNOWN) where nothing answered. So a ttyS counts only when sysfs
// gives it a type other than 0; one sysfs does not know cannot be told from an empty one and
// is left out too (it can still be typed in by name).
bool hasUart(const fs::path &root, const std::string &name)
{
    const std::string type = readAttribute(under(root, "/sys/class/tty") / name / "type");
    return isDigits(type) && type.find_first_not_of('0') != std::string::npos;
}

// The number after the last `tag` in `name` ("-port0" gives "0"), taken off `name`; empty,
// with `name` as it was, when it does not end so.
std::string takeSuffix(std::string_view &name, std::string_view tag, bool hex)
{
    const std::size_t at = name.rfind(tag);
    if (at == std::string_view::npos || at == 0)
        return {};
    const std::string_view number = name.substr(at + tag.size());
    const bool valid = !number.empty() && std::all_of(number.begin(), number.end(), [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                   : std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!valid)
        return {};
    name = name.substr(0, at);
    return std::string(number);
}

void sortNaturally(std::vector<SerialDevice> &devices, std::size_t from)
{
    std::sort(
        devices.begin() + static_cast<std::ptrdiff_t>(from), devices.end(),
        [](const SerialDevice &a, const SerialDevice &b) { return NaturalLess(a.path, b.path); });
}

} // namespace

std::string DefaultDevicePath(int port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}

bool DevicePresent(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::vector<SerialDevice> ListSerialDevices(const std::string &rootText)
{
    const fs::path root = rootText.empty() ? fs::path("/") : fs::path(rootText);
    std::vector<SerialDevice> devices;

    const fs::path byId = "/dev/serial/by-id";
    for (const std::string &name : entries(under(root, byId))) {
        SerialDevice device;
        device.path = (byId / name).string();
        device.node = resolveLink(root, device.path);
        if (device.node.empty())
            continue;
        device.stable = true;
        readAdapter(root, fs::path(device.node).filename().string(), device);
        devices.push_back(std::move(device));
    }
    sortNaturally(devices, 0);

    const std::vector<std::string> dev = entries(under(root, "/dev"));
    // USB adapters first, as the likeliest pick; then the UARTs of boards such as the
    // Raspberry Pi, then Bluetooth.
    constexpr std::array<std::string_view, 4> kinds = {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm"};
    for (const std::string_view kind : kinds) {
        const std::size_t from = devices.size();
        for (const std::string &name : dev) {
            if (!name.starts_with(kind) || !isDigits(std::string_view(name).substr(kind.size())))
                continue;
            SerialDevice device;
            device.path = device.node = "/dev/" + name;
            readAdapter(root, name, device);
            devices.push_back(std::move(device));
        }
        sortNaturally(devices, from);
    }

    const std::size_t from = devices.size();
    for (const std::string &name : dev) {
        if (name.starts_with("ttyS") && isDigits(std::string_view(name).substr(4)) &&
            hasUart(root, name)) {
            SerialDevice device;
            device.path = device.node = "/dev/" + name;
            devices.push_back(std::move(device));
        }
    }
    sortNaturally(devices, from);
    return devices;
}

std::string ReadableDeviceName(const std::string &path)
{
    const fs::path p(path);
    std::string name = p.filename().string();
    if (name.empty())
        return path;
    // udev's by-id names: <bus>-<ID_SERIAL>[-if<interface>[-port<port>]], where ID_SERIAL is
    // the maker, product and serial number with '_' for every space.
    const bool byIdFolder = p.parent_path().filename() == "by-id";
    if (!byIdFolder && p.has_parent_path())
        return name;
    std::string_view rest(name);
    if (!rest.starts_with("usb-") && !rest.starts_with("pci-"))
        return name;
    rest.remove_prefix(4);
    const std::string port = takeSuffix(rest, "-port", false);
    const std::string interface = takeSuffix(rest, "-if", true);
    // udev writes '_' for a space and for what it will not put in a name, so
    // "Arduino (www.arduino.cc)" arrives as "Arduino__www.arduino.cc_": one space for each
    // run, none at the ends.
    std::string shown;
    for (const char c : rest) {
        if (c != '_')
            shown += c;
        else if (!shown.empty() && shown.back() != ' ')
            shown += ' ';
    }
    if (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    if (shown.empty())
        return name;
    // The first interface and port go without saying; another one tells two ports of one
    // adapter apart.
    if (interface.find_first_not_of('0') != std::string::npos)
        shown += " if" + interface;
    if (port.find_first_not_of('0') != std::string::npos)
        shown += " port" + port;
    return shown;
}

} // namespace hexframe
