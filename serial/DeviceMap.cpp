/*
 * Finds the device path for a COM number by asking one source after another, where an empty string
 * means that the source has no answer.
 */
#include "serial/DeviceMap.h"

#include "serial/DeviceList.h"

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace hexframe {

std::string DeviceMap::fromEnvironment(int port) const
{
    if (m_environment == Environment::Ignored)
        return {};
    const std::string variable = "HEXFRAME_COM" + std::to_string(port);
    const char *path = std::getenv(variable.c_str());
    // A std::string cannot be built from the null of an unset variable; one set to nothing counts
    // as unset too.
    return path ? path : "";
}

void DeviceMap::choose(int port, std::string path)
{
    // Checked before the subtraction below, which would turn port 0 into a huge index.
    if (port < 1 || port > Ports)
        throw std::invalid_argument("Only COM1..COM4 can be given a device");
    m_chosen[std::size_t(port - 1)] = std::move(path);
}

std::string DeviceMap::chosen(int port) const
{
    if (port < 1 || port > Ports)
        return {};
    return m_chosen[std::size_t(port - 1)];
}

std::string DeviceMap::path(int port) const
{
    if (std::string path = fromEnvironment(port); !path.empty())
        return path;
    if (std::string path = chosen(port); !path.empty())
        return path;
    return DefaultDevicePath(port);
}

} // namespace hexframe
