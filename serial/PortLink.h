#pragma once
// The serial link: the port's life (configure, open, close, reset), sending a frame, and what
// the port reports (received bytes, line errors). It drives the control through IMSComm and
// tells the window what to show through LinkHost; it knows nothing of widgets.
//
// PortOpened is true only while this program holds the port open and usable. Sending checks
// it; every event of the control is ignored while it is false. BaudRate is the rate of the
// last open attempt; it chooses the settle time before received bytes are read.

#include "serial/IMSComm.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;

namespace hexframe {

class LinkHost
{
public:
    virtual ~LinkHost() = default;
    virtual void AddLog(const QString &text) = 0;                              // guarded, selects
    virtual void appendReceived(const std::uint8_t *bytes, std::size_t n) = 0; // direct append
    virtual void setSendEnabled(bool enabled) = 0;
    virtual bool dtrChecked() const = 0;
    virtual bool rtsChecked() const = 0;
    // An error that no step of the link catches, raised where no caller is waiting (the
    // settle timer): for the application's default handler.
    virtual void unhandledError(const QString &message) = 0;
    // PortOpened, or the reason of the last open attempt, changed.
    virtual void portStatusChanged() {}
};

class PortLink
{
public:
    static constexpr std::size_t RecvBufSize = 2048;
    static constexpr std::uint16_t MaxWriteLength = 128;
    static constexpr std::int16_t QueueStopCount = 26;
    // The longest settle time of ReadDelayFor: after it, any chunk that raised an event is shown.
    static constexpr int MaxReadDelayMs = 50;

    PortLink(IMSComm &comm, LinkHost &host);
    ~PortLink();

    // The control's configuration when the window is created; the port stays closed.
    void configure();
    bool OpenPort(std::uint8_t port, std::int32_t baud);
    void ClosePort();
    void ResetPort();
    void WritePort(const std::uint8_t *data, std::uint16_t length);
    // The control's OnComm: received bytes after the settle time, line errors as notices.
    void onCommEvent();
    void ShowReceived(const std::uint8_t *data, std::size_t count);
    static int ReadDelayFor(std::int32_t baud);

    bool PortOpened() const { return m_portOpened; }
    std::int32_t BaudRate() const { return m_baudRate; }
    const std::array<std::uint8_t, RecvBufSize> &RecvBuf() const { return m_recvBuf; }

    // The system's reason when the last open attempt failed; empty when it succeeded.
    const QString &lastOpenError() const { return m_lastOpenError; }
    // The system's reason when the last write failed and closed the port; cleared by an open.
    const QString &lastWriteError() const { return m_lastWriteError; }
    // Bytes thrown away because reading or showing them failed.
    std::uint64_t discardedBytes() const { return m_discarded; }

private:
    void readAfterSettle();
    void writeFailed(const QString &reason);

    IMSComm &m_comm;
    LinkHost &m_host;
    bool m_portOpened = false;
    std::int32_t m_baudRate = 0;
    std::array<std::uint8_t, RecvBufSize> m_recvBuf{};
    QString m_lastOpenError;
    QString m_lastWriteError;
    std::uint64_t m_discarded = 0;
    bool m_settlePending = false;
    std::unique_ptr<QTimer> m_settleTimer;
};

} // namespace hexframe
