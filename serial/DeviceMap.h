#pragma once
// What COM1..COM4 stand for: the device each one opens.
//
// $HEXFRAME_COMn wins when it is set (a script's choice), then the device chosen for COMn
// (Port > Devices…, which the window keeps in its settings), else /dev/ttyS<n-1>. A map is
// handed to whoever opens or shows a port, so the window, its dialog and its control all read
// the same one; two maps share nothing. A map is used on one thread.

#include <array>
#include <string>

namespace hexframe {

class DeviceMap
{
public:
    static constexpr int Ports = 4;
    // Ignored: the environment names nothing (a device given on the command line is that
    // device, whatever HEXFRAME_COM1 says).
    enum class Environment : bool
    {
        Read,
        Ignored
    };

    explicit DeviceMap(Environment environment = Environment::Read) : m_environment(environment) {}

    // The device that COM<port> opens.
    std::string path(int port) const;
    // The device chosen for COM<port> (1..4; another port throws std::invalid_argument);
    // empty for the default.
    void choose(int port, std::string path);
    // Empty when none is chosen, and for a port beyond COM4.
    std::string chosen(int port) const;
    // $HEXFRAME_COM<port> when it is set and the map reads the environment, else empty.
    std::string fromEnvironment(int port) const;

private:
    Environment m_environment;
    std::array<std::string, Ports> m_chosen;
};

} // namespace hexframe
