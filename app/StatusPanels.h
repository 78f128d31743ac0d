#pragma once
// The panels of StatusBar1: the three described ones (the baud rate of the last Send, the
// device of the port chosen, the port's state) and what hexframe adds after them (the frame
// counts by the frame definition in force, the reply times, the modem lines, why nothing is
// recorded, the File menu's job and its progress). A screen reader reads each panel as it is
// shown.

#include "frame/FrameScanner.h"
#include "log/ReplyTimes.h"
#include "serial/IMSComm.h"
#include "serial/PortLink.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <array>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;
class QWidget;

namespace hexframe {

class ElidedLabel;
class TrafficSession;

class StatusPanels : public QObject
{
    Q_OBJECT
public:
    // The frame counts and the reply times follow the bytes at most this often. Each showing
    // repaints the panel (some 100,000 instructions); at every screen frame that would cost a
    // slow stream of received bytes a quarter more than receiving it.
    static constexpr int IntervalMs = 250;

    // StatusBar1, made in `client` at `place` (the described window's), its panels showing
    // `session`.
    StatusPanels(QWidget *client, QRect place, const TrafficSession &session);

    QStatusBar *StatusBar1() const { return m_bar; }

    // "波特率:9600": the rate of the last Send.
    void showBaudRate(std::int32_t baud);
    // The device COM<port> opens (port 0: none) and the port's state.
    void showPort(int port);
    // The modem lines while a port is open, hidden while none is.
    void showModemLines(bool open, const std::optional<ModemLines> &lines);

    // The frame counts: shown now, or (counted) at most every IntervalMs.
    void setFrameCountsShown(bool shown);
    void showFrameCounts();
    void framesCounted();
    static QString FrameCountsText(const FrameCounts &counts);
    // The frame panel names the definition in force to a screen reader and says what it says
    // in its tooltip.
    void showDefinition();
    // The reply times, the same way.
    void showReplyTimes();
    void replyTimed();
    static QString ReplyTimesText(const ReplyTimes &replies);

    void showRecordingStopped(const QString &message);
    // What the File menu's last job did; its progress in thousandths (nullopt: hidden).
    void showJob(const QString &text);
    void showJobProgress(std::optional<int> thousandths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The frame counts' least width: their text's, where the bar has room for it.
    void fitFrameCounts();

    const TrafficSession &m_session;
    QStatusBar *m_bar;
    std::array<QLabel *, 3> m_described{};
    QLabel *m_frames = nullptr;
    QTimer *m_framesTimer = nullptr;
    ElidedLabel *m_replies = nullptr;
    QTimer *m_repliesTimer = nullptr;
    std::array<QLabel *, 4> m_modem{}; // ModemCTS, ModemDSR, ModemDCD, ModemRI
    ElidedLabel *m_record = nullptr;
    ElidedLabel *m_job = nullptr;
    QProgressBar *m_progress = nullptr;
};

} // namespace hexframe
