/*
 * Tells port names that point at another machine from other device names, and takes such a name
 * apart into scheme, host, port and timeout. Parsing runs from the left: the scheme, then the
 * options cut off at '?', then host and port, and the options last. Each check that fails returns
 * at once through one helper, so a caller gets a complete address or none, with the reason in
 * words.
 */
#include "serial/RemoteAddress.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace hexframe {

namespace {

constexpr std::string_view Rfc2217Scheme = "rfc2217://";
constexpr std::string_view SocketScheme = "socket://";

// Returns nullopt itself, so that a check can report and leave in one statement; `error` may be
// null when the caller wants no reason.
std::optional<RemoteAddress> Fail(std::string *error, std::string_view device,
                                  const std::string &why)
{
    if (error)
        *error = "'" + std::string(device) + "' is not a port address: " + why +
                 " (write rfc2217://HOST:PORT or socket://HOST:PORT)";
    return std::nullopt;
}

// A colon is left out on purpose: `::1:7000` without brackets splits into host `::1` and port
// `7000`, and is refused here instead of being guessed at.
bool HostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

std::string RemoteAddress::hostPort() const
{
    // The host is kept without brackets, so a colon in it is what marks IPv6: `::1` with port 7000
    // gives `[::1]:7000`.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool IsRemoteDevice(std::string_view device)
{
    return device.starts_with(Rfc2217Scheme) || device.starts_with(SocketScheme);
}

std::optional<RemoteAddress> ParseRemoteAddress(std::string_view device, std::string *error)
{
    RemoteAddress address;
    std::string_view rest;
    if (device.starts_with(Rfc2217Scheme)) {
        address.kind = RemoteAddress::Kind::Rfc2217;
        rest = device.substr(Rfc2217Scheme.size());
    } else if (device.starts_with(SocketScheme)) {
        address.kind = RemoteAddress::Kind::Socket;
        rest = device.substr(SocketScheme.size());
    } else {
        return Fail(error, device, "no rfc2217:// or socket:// in front");
    }

    std::string_view options;
    if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        options = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    std::string_view host;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return Fail(error, device, "an IPv6 host without its ']'");
        host = rest.substr(1, close - 1);
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != host.npos ||
            host.find(':') == host.npos)
            return Fail(error, device, "'" + std::string(host) + "' is not an IPv6 address");
        if (rest.size() == close + 1 || rest[close + 1] != ':')
            return Fail(error, device, "no port after the host");
        // In range even for `[::1]:`, where it yields an empty port that the number check below
        // refuses.
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return Fail(error, device, "no port after the host");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty())
            return Fail(error, device, "no host");
        for (const char c : host)
            if (!HostCharacter(c))
                return Fail(error, device,
                            "'" + std::string(host) +
                                "' is not a host name (an IPv6 address goes in brackets)");
    }
    unsigned value = 0;
    // Takes no sign or space, and `end` shows up trailing characters as in `70x`; 70000 fits
    // `value` and falls to the range check.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535)
        return Fail(error, device, "'" + std::string(port) + "' is not a port number (1 to 65535)");
    address.host = std::string(host);
    address.port = std::uint16_t(value);

    // A repeated timeout overrides the one before it; a lone '?' or a trailing '&' leaves nothing
    // to read and is accepted.
    while (!options.empty()) {
        const std::size_t amp = options.find('&');
        const std::string_view option = options.substr(0, amp);
        options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
        constexpr std::string_view Timeout = "timeout=";
        if (!option.starts_with(Timeout))
            return Fail(error, device, "unknown option '" + std::string(option) + "'");
        const std::string text(option.substr(Timeout.size()));
        char *stop = nullptr;
        // NAN stands for a missing number. It is tested first below, because range comparisons
        // with NaN are false and would let a typed `nan` through.
        const double seconds = text.empty() ? NAN : std::strtod(text.c_str(), &stop);
        if (std::isnan(seconds) || stop != text.c_str() + text.size() || seconds < 0.1 ||
            seconds > 600)
            return Fail(error, device,
                        "timeout '" + text + "' is not a number of seconds from 0.1 to 600");
        address.timeoutMs = int(std::lround(seconds * 1000));
    }
    return address;
}

} // namespace hexframe
