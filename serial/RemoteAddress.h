#pragma once
// A port on another machine, named as a device is: `rfc2217://HOST:PORT` (Telnet with the COM
// port option: the far side's line set from here) or `socket://HOST:PORT` (the bytes alone).
// A numeric IPv6 host is written in brackets (`rfc2217://[::1]:7000`). One option may follow,
// `?timeout=SECONDS` (0.1 to 600): how long opening may take, 5 s unless given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hexframe {

struct RemoteAddress
{
    enum class Kind : bool
    {
        Rfc2217,
        Socket
    };
    static constexpr int DefaultTimeoutMs = 5000;

    Kind kind = Kind::Rfc2217;
    std::string host; // without brackets
    std::uint16_t port = 0;
    int timeoutMs = DefaultTimeoutMs;

    // "HOST:PORT", an IPv6 host in brackets.
    std::string hostPort() const;
};

// Whether the device names a port on another machine (it starts with one of the two schemes);
// such a name is then either a valid address or an error, never a path.
bool IsRemoteDevice(std::string_view device);

// The address, or nullopt with `error` saying what is wrong (for a name that IsRemoteDevice).
std::optional<RemoteAddress> ParseRemoteAddress(std::string_view device, std::string *error);

} // namespace hexframe
