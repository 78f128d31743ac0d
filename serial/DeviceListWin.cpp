// The serial ports of a Windows machine: the Ports setup class (SetupAPI) for the friendly
// names, and the serial ports' map in the registry (HARDWARE\DEVICEMAP\SERIALCOMM) for ports
// whose driver registers no device of that class. Each opens as \\.\COMn. The loopback plug
// (loop://) comes last.
#include "serial/DeviceList.h"

#include "serial/LoopbackComm.h"

#include <windows.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <set>
#include <string_view>

namespace hexframe {

namespace {

constexpr std::string_view DevicePrefix = R"(\\.\)";

std::string Utf8(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string utf8(std::size_t(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

std::wstring Wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string Property(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property)
{
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE *>(text), sizeof text - 2,
                                           nullptr) ||
        type != REG_SZ)
        return {};
    return Utf8(text);
}

std::string PortName(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - 2;
    DWORD type = 0;
    const LONG read =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? Utf8(name) : std::string();
}

SerialDevice Port(const std::string &name)
{
    SerialDevice device;
    device.node = name;
    device.path = std::string(DevicePrefix) + name;
    device.stable = true; // Windows keeps an adapter's number by its serial number
    return device;
}

// "USB Serial Port (COM5)" without its " (COM5)": the label puts the port after it.
std::string WithoutPort(std::string friendly, const std::string &name)
{
    const std::string tail = " (" + name + ")";
    if (friendly.size() > tail.size() && friendly.ends_with(tail))
        friendly.resize(friendly.size() - tail.size());
    return friendly;
}

} // namespace

std::string DefaultDevicePath(int port)
{
    return std::string(DevicePrefix) + "COM" + std::to_string(port);
}

bool DevicePresent(const std::string &path)
{
    if (path.starts_with(DevicePrefix)) {
        wchar_t target[1024];
        return QueryDosDeviceW(Wide(std::string_view(path).substr(DevicePrefix.size())).c_str(),
                               target, 1024) != 0;
    }
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<SerialDevice> ListSerialDevices(const std::string &)
{
    std::vector<SerialDevice> devices;
    std::set<std::string> seen;
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            const std::string name = PortName(set, device);
            if (!name.starts_with("COM") || !seen.insert(name).second)
                continue; // a printer port (LPT1) is in the class too
            SerialDevice port = Port(name);
            port.maker = Property(set, device, SPDRP_MFG);
            port.product = WithoutPort(Property(set, device, SPDRP_FRIENDLYNAME), name);
            if (port.maker.starts_with("(") || port.product.starts_with(port.maker))
                port.maker.clear(); // "(Standard port types)", or already in the name
            devices.push_back(std::move(port));
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    HKEY map = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t value[256];
            wchar_t data[64];
            DWORD valueSize = 256, dataSize = sizeof data - 2, type = 0;
            if (RegEnumValueW(map, i, value, &valueSize, nullptr, &type,
                              reinterpret_cast<BYTE *>(data), &dataSize) != ERROR_SUCCESS)
                break;
            if (type != REG_SZ)
                continue;
            data[dataSize / sizeof(wchar_t)] = L'\0';
            const std::string name = Utf8(data);
            if (name.empty() || !seen.insert(name).second)
                continue;
            devices.push_back(Port(name));
        }
        RegCloseKey(map);
    }
    std::sort(devices.begin(), devices.end(), [](const SerialDevice &a, const SerialDevice &b) {
        return NaturalLess(a.node, b.node);
    });
    // Last, the port for trying hexframe without a device (Linux has scripts/loopback.sh).
    SerialDevice loop;
    loop.path = std::string(LoopbackDevice);
    loop.product = "loopback plug, every byte sent comes back";
    devices.push_back(std::move(loop));
    return devices;
}

std::string ReadableDeviceName(const std::string &path)
{
    // \\.\COM5 and COM5 are COM5; any other path is its file name.
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos || slash + 1 == path.size())
        return path;
    return path.substr(slash + 1);
}

} // namespace hexframe
