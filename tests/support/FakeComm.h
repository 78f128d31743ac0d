#pragma once
// A scriptable stand-in for the serial control, on the controls' own base (CommControl): the
// properties are validated and kept, and the input buffer taken, as the real controls do it.
// It records every property write in order, holds an input buffer the test fills, opens no
// device, and fails on request.

#include "serial/CommControl.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

class FakeComm : public hexframe::CommControl
{
public:
    // The writes, as "Name=value", in the order they happened.
    QStringList writes;
    std::vector<std::uint8_t> sent;          // every byte given to Output
    std::vector<std::uint8_t> &input = m_in; // bytes waiting in the input buffer
    std::size_t purgedInput = 0;             // bytes thrown away by InBufferCount = 0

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

    bool &paused = m_paused;
    // The control's clock: what flushOutput returns; bytes received are read at its time.
    hexframe::Micros clock = 1'000'000;
    int flushes = 0;
    // The device's modem input lines; modemLines() reads them while the port is open.
    std::optional<hexframe::ModemLines> &lines = m_lines;

    using CommControl::raise;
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

    bool PortOpen() const override { return m_open; }
    // Written as the two properties it holds: the Settings text, then the handshaking when it
    // changes. Refused on cue before the settings are looked at.
    void setLine(const hexframe::LineSettings &line) override
    {
        log("Settings", QString::fromStdString(hexframe::SettingsText(line)));
        if (failSettings)
            throw std::invalid_argument("bad settings");
        CommControl::setLine(line);
    }
    // Written first, whatever then fails.
    void setCommPort(std::int16_t port) override
    {
        log("CommPort", QString::number(port));
        CommControl::setCommPort(port);
    }
    void setPortOpen(bool open) override
    {
        log("PortOpen", open ? "1" : "0");
        if (open && (failOpen || failReopenAfter == 0))
            throw std::system_error(EACCES, std::generic_category(),
                                    "Cannot open COM" + std::to_string(m_commPort) +
                                        " (/dev/fake)");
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
    bool hungUp() const override { return m_hungUp; }
    void setInputLen(std::int16_t length) override
    {
        log("InputLen", QString::number(length));
        CommControl::setInputLen(length);
    }
    void setRThreshold(std::int16_t t) override
    {
        log("RThreshold", QString::number(t));
        CommControl::setRThreshold(t);
    }
    void setSThreshold(std::int16_t t) override
    {
        log("SThreshold", QString::number(t));
        CommControl::setSThreshold(t);
    }
    void setInputMode(std::int32_t mode) override
    {
        log("InputMode", QString::number(mode));
        CommControl::setInputMode(mode);
    }

    void setInBufferCount(std::int16_t count) override
    {
        log("InBufferCount", QString::number(count));
        purgedInput += m_in.size();
        CommControl::setInBufferCount(count);
    }
    std::int16_t OutBufferCount() override
    {
        requireOpen("OutBufferCount");
        return std::int16_t(queueDrains ? 0 : m_queued);
    }
    void setOutBufferCount(std::int16_t count) override
    {
        log("OutBufferCount", QString::number(count));
        if (failPurgeOutput)
            throw std::runtime_error("purge failed");
        m_queued = 0;
    }
    void setOutput(std::span<const std::uint8_t> bytes) override
    {
        requireOpen("Output");
        if (m_outputs++ == failOutputAt)
            throw std::runtime_error("write failed");
        if (m_hungUp)
            throw std::system_error(EIO, std::generic_category(), "Writing to /dev/fake");
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        m_queued += int(bytes.size());
    }
    std::vector<std::uint8_t> Input() override
    {
        requireOpen("Input");
        if (failInput)
            throw std::runtime_error("read failed");
        m_takenAt = m_receivedAt;
        return CommControl::Input();
    }
    hexframe::Micros flushOutput() override
    {
        requireOpen("flushOutput");
        ++flushes;
        return clock;
    }
    // Each byte a microsecond after the one before: a line's time shows which byte it is of.
    hexframe::Micros inputTime(std::size_t offset) const override
    {
        return m_takenAt + hexframe::Micros(offset);
    }
    // The device's lines while the port is open, hung up or not.
    std::optional<hexframe::ModemLines> modemLines() const override
    {
        return m_open ? lines : std::nullopt;
    }

    // Writes of the given properties only, in order.
    QStringList writesOf(const QStringList &names) const
    {
        QStringList out;
        for (const QString &w : writes)
            if (names.contains(w.section('=', 0, 0)))
                out << w;
        return out;
    }

protected:
    void applyLine(const hexframe::LineSettings &line) override
    {
        if (line.handshaking != m_settings.handshaking)
            log("Handshaking", QString::number(line.handshaking));
    }
    void applyHandshaking(const hexframe::LineSettings &line) override
    {
        log("Handshaking", QString::number(line.handshaking));
    }
    void applyDtr(bool on) override
    {
        log("DTREnable", on ? "1" : "0");
        if (failDTR)
            throw std::runtime_error("DTR failed");
    }
    void applyRts(bool on) override { log("RTSEnable", on ? "1" : "0"); }
    // The fake opens no device.
    void openPort() override {}
    void closePort() override {}

private:
    void log(const char *name, const QString &value)
    {
        writes << QString::fromLatin1(name) + '=' + value;
    }

    bool m_open = false;
    int m_queued = 0;
    hexframe::Micros m_receivedAt = 0; // when the first byte waiting now arrived
    hexframe::Micros m_takenAt = 0;    // the same for what Input() last returned
    int m_outputs = 0;
    bool m_hungUp = false;
};
