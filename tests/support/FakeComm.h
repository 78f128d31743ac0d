#pragma once
// A scriptable stand-in for the serial control: records every property write in order,
// holds an input buffer the test fills, and fails on request.

#include "serial/IMSComm.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

class FakeComm : public hexframe::IMSComm
{
public:
    // The writes, as "Name=value", in the order they happened.
    QStringList writes;
    std::vector<std::uint8_t> sent;  // every byte given to Output
    std::vector<std::uint8_t> input; // bytes waiting in the input buffer
    std::size_t purgedInput = 0;     // bytes thrown away by InBufferCount = 0

    // Failures on request.
    bool failOpen = false;
    bool failDTR = false;
    bool failSettings = false;
    bool failClose = false;
    bool failInput = false;
    bool failPurgeOutput = false;
    int failOutputAt = -1;    // the Output write (0-based, counted since open) that throws
    bool queueDrains = true;  // false: OutBufferCount counts every byte since the purge
    int failReopenAfter = -1; // opens allowed before PortOpen=true throws

    bool paused = false;
    // The control's clock: what flushOutput returns; bytes received are read at its time.
    hexframe::Micros clock = 1'000'000;
    int flushes = 0;
    // The device's modem input lines; modemLines() reads them while the port is open.
    std::optional<hexframe::ModemLines> lines;

    void raise(std::int16_t code)
    {
        m_event = code;
        tellComm();
    }
    // The line refusing bytes already taken, as the real control reports it: later, and
    // through OnWriteError.
    void failQueuedWrite()
    {
        tellWriteError(std::system_error(EIO, std::generic_category(), "Writing to /dev/fake"));
    }
    // The device hangs up while open, told as the real control tells it; writes fail from now
    // on, until the port is closed.
    void hangUp()
    {
        m_hungUp = true;
        tellHangUp(std::system_error(EIO, std::generic_category(),
                                     "Reading from /dev/fake: the device hung up"));
    }
    // The device's modem lines change (or become unknown), told as the real control tells it.
    void changeModemLines(std::optional<hexframe::ModemLines> now)
    {
        lines = now;
        tellModemLines();
    }
    void receive(std::vector<std::uint8_t> bytes, bool raiseEvent = true)
    {
        if (input.empty())
            m_receivedAt = clock;
        input.insert(input.end(), bytes.begin(), bytes.end());
        if (raiseEvent)
            raise(hexframe::comEvReceive);
    }

    std::int16_t CommPort() const override { return m_port; }
    void setCommPort(std::int16_t port) override
    {
        log("CommPort", QString::number(port));
        if (m_open)
            throw std::logic_error("Port already open");
        m_port = port;
    }
    // Written as the two properties it holds: the Settings text, then the handshaking when it
    // changes.
    hexframe::LineSettings line() const override { return m_line; }
    void setLine(const hexframe::LineSettings &line) override
    {
        log("Settings", QString::fromStdString(hexframe::SettingsText(line)));
        if (failSettings)
            throw std::invalid_argument("bad settings");
        hexframe::CheckLine(line);
        if (line.handshaking != m_line.handshaking)
            log("Handshaking", QString::number(line.handshaking));
        m_line = line;
    }
    bool PortOpen() const override { return m_open; }
    void setPortOpen(bool open) override
    {
        log("PortOpen", open ? "1" : "0");
        if (open && (failOpen || failReopenAfter == 0))
            throw std::system_error(EACCES, std::generic_category(),
                                    "Cannot open COM" + std::to_string(m_port) + " (/dev/fake)");
        if (open && failReopenAfter > 0)
            --failReopenAfter;
        if (!open && failClose)
            throw std::runtime_error("close failed");
        if (open && m_open)
            throw std::logic_error("Port already open");
        m_open = open;
        m_outputs = 0;
        m_hungUp = false;
    }
    std::int16_t Handshaking() const override { return m_line.handshaking; }
    void setHandshaking(std::int16_t h) override
    {
        log("Handshaking", QString::number(h));
        m_line.handshaking = h;
    }
    bool DTREnable() const override { return m_dtr; }
    void setDTREnable(bool enable) override
    {
        log("DTREnable", enable ? "1" : "0");
        if (failDTR)
            throw std::runtime_error("DTR failed");
        m_dtr = enable;
    }
    bool RTSEnable() const override { return m_rts; }
    void setRTSEnable(bool enable) override
    {
        log("RTSEnable", enable ? "1" : "0");
        m_rts = enable;
    }
    std::int16_t InBufferCount() override
    {
        requireOpen();
        return std::int16_t(input.size());
    }
    void setInBufferCount(std::int16_t count) override
    {
        log("InBufferCount", QString::number(count));
        purgedInput += input.size();
        input.clear();
    }
    std::int16_t OutBufferCount() override
    {
        requireOpen();
        return std::int16_t(queueDrains ? 0 : m_queued);
    }
    void setOutBufferCount(std::int16_t count) override
    {
        log("OutBufferCount", QString::number(count));
        if (failPurgeOutput)
            throw std::runtime_error("purge failed");
        m_queued = 0;
    }
    std::int16_t InputLen() const override { return m_inputLen; }
    void setInputLen(std::int16_t length) override
    {
        log("InputLen", QString::number(length));
        m_inputLen = length;
    }
    std::int16_t RThreshold() const override { return m_rThreshold; }
    void setRThreshold(std::int16_t t) override
    {
        log("RThreshold", QString::number(t));
        m_rThreshold = t;
    }
    std::int16_t SThreshold() const override { return m_sThreshold; }
    void setSThreshold(std::int16_t t) override
    {
        log("SThreshold", QString::number(t));
        m_sThreshold = t;
    }
    std::int32_t InputMode() const override { return m_inputMode; }
    void setInputMode(std::int32_t mode) override
    {
        log("InputMode", QString::number(mode));
        m_inputMode = mode;
    }
    void setOutput(std::span<const std::uint8_t> bytes) override
    {
        requireOpen();
        if (m_outputs++ == failOutputAt)
            throw std::runtime_error("write failed");
        if (m_hungUp)
            throw std::system_error(EIO, std::generic_category(), "Writing to /dev/fake");
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        m_queued += int(bytes.size());
    }
    std::vector<std::uint8_t> Input() override
    {
        requireOpen();
        if (failInput)
            throw std::runtime_error("read failed");
        std::vector<std::uint8_t> bytes;
        bytes.swap(input);
        m_takenAt = m_receivedAt;
        return bytes;
    }
    std::int16_t CommEvent() const override { return m_event; }
    void setReceivePaused(bool p) override { paused = p; }
    hexframe::Micros flushOutput() override
    {
        requireOpen();
        ++flushes;
        return clock;
    }
    // Each byte a microsecond after the one before: a line's time shows which byte it is of.
    hexframe::Micros inputTime(std::size_t offset) const override
    {
        return m_takenAt + hexframe::Micros(offset);
    }
    std::optional<hexframe::ModemLines> modemLines() const override
    {
        return m_open ? lines : std::nullopt;
    }
    // The fake opens no device: it has no use for the map.
    void setDevices(std::shared_ptr<const hexframe::DeviceMap> /*devices*/) override {}

    // Writes of the given properties only, in order.
    QStringList writesOf(const QStringList &names) const
    {
        QStringList out;
        for (const QString &w : writes)
            if (names.contains(w.section('=', 0, 0)))
                out << w;
        return out;
    }

private:
    void log(const char *name, const QString &value)
    {
        writes << QString::fromLatin1(name) + '=' + value;
    }
    void requireOpen() const
    {
        if (!m_open)
            throw std::logic_error("Operation valid only when the port is open");
    }

    std::int16_t m_port = 1;
    hexframe::LineSettings m_line;
    bool m_open = false;
    bool m_dtr = false;
    bool m_rts = false;
    std::int16_t m_inputLen = 0, m_rThreshold = 0, m_sThreshold = 0;
    std::int32_t m_inputMode = 0;
    std::int16_t m_event = 0;
    int m_queued = 0;
    hexframe::Micros m_receivedAt = 0; // when the first byte waiting now arrived
    hexframe::Micros m_takenAt = 0;    // the same for what Input() last returned
    int m_outputs = 0;
    bool m_hungUp = false;
};
