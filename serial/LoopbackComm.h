#pragma once
// LoopbackComm: a port with a loopback plug in it, for trying hexframe without a device on any
// platform (the device name loop://; on Linux scripts/loopback.sh does the same with socat).
// Every byte sent comes back as received, in the order sent, once the event loop runs; DTR
// loops back to DSR and DCD, RTS to CTS. It keeps the control's rules otherwise: Settings are
// validated, a closed port refuses reads and writes, receive events come on the owner's
// thread, and while receive is paused the bytes wait "in the driver" until Input() takes them
// or the pause ends.

#include "serial/CommControl.h"
#include "serial/LineSettings.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace hexframe {

inline constexpr std::string_view LoopbackDevice = "loop://";
bool IsLoopbackDevice(std::string_view device);

class LoopbackComm : public CommControl
{
    Q_OBJECT
public:
    explicit LoopbackComm(QObject *parent = nullptr);
    ~LoopbackComm() override;

    bool PortOpen() const override { return m_open; }
    // The plug takes every byte at once: nothing waits in an output queue.
    void setOutput(std::span<const std::uint8_t> bytes) override;
    std::optional<ModemLines> modemLines() const override;

protected:
    void applyLine(const LineSettings & /*line*/) override {} // the plug has no line to set
    void applyDtr(bool on) override;
    void applyRts(bool on) override;

    void openPort() override { reset(true); }
    void closePort() override { reset(false); }
    // What came back moves into the input buffer as it has room, and while not paused.
    void readDevice() override { takeArrived(); }
    void readingChanged() override;
    void discardInput() override;

private:
    void reset(bool open);
    void takeArrived();
    void deliverLater();
    void linesChanged();

    bool m_open = false;

    // Sent and on their way back (the driver's side), then in the input buffer.
    std::vector<std::uint8_t> m_coming;
    std::vector<std::pair<std::size_t, Micros>> m_comingTimes;
};

} // namespace hexframe
