#pragma once
// The pseudo-terminal device as the tests use it: reads run the Qt event loop meanwhile, so
// the window can send while the test waits for its bytes.

#include "support/WaitUntil.h"
#include "testsupport/PtyDevice.h"

#include <cstdint>
#include <vector>

class Pty : public PtyDevice
{
public:
    using PtyDevice::PtyDevice;

    // Every byte, giving up when the line takes nothing for a second.
    bool write(const std::vector<std::uint8_t> &bytes)
    {
        return writeAll(bytes.data(), bytes.size(), 1000);
    }

    // Whatever the device receives within `ms`, stopping early once `want` bytes are in.
    // The Qt event loop keeps running meanwhile.
    std::vector<std::uint8_t> read(std::size_t want, int ms = 2000)
    {
        std::vector<std::uint8_t> got;
        WaitUntil(
            [&] {
                std::uint8_t buf[4096];
                std::size_t n = 0;
                while (got.size() < want && (n = readSome(buf, sizeof buf)) > 0)
                    got.insert(got.end(), buf, buf + n);
                return got.size() >= want;
            },
            ms);
        return got;
    }
};
