#pragma once
// A pseudo-terminal standing in for a serial device: hexframe opens the slave end by its path,
// and the test or benchmark plays the device on the master end. The master is non-blocking.
// By default COM1 ($HEXFRAME_COM1) names the slave for as long as the device lives.

#include "testsupport/ScopedEnv.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class PtyDevice
{
public:
    // `comVariable` nullptr: no variable is pointed at the slave.
    explicit PtyDevice(const char *comVariable = "HEXFRAME_COM1");
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool valid() const { return m_master >= 0; }
    int master() const { return m_master; }
    // The slave's device path, as hexframe opens it.
    const std::string &path() const { return m_path; }
    // The device goes away: hexframe's end sees a hang-up.
    void closeMaster();

    // Writes every byte, waiting whenever the line takes no more; false when a wait lasts
    // longer than `stallMs` (-1: wait as long as it takes) or the write fails.
    bool writeAll(const std::uint8_t *data, std::size_t n, int stallMs = -1);
    // What the device has received, up to `n` bytes, without waiting; 0 when nothing is there.
    std::size_t readSome(std::uint8_t *data, std::size_t n);

private:
    int m_master = -1;
    std::string m_path;
    std::optional<ScopedEnv> m_com;
};
