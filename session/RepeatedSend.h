#pragma once
// A frame sent again and again through the session, on a RepeatTimer: the window's Timer1
// (Button1 starts it with Edit26's interval, Button2 stops it), a send list row that repeats,
// and `hexframe-cli send --interval`.
//
// Each tick sends the frame through TrafficSession::send, purging what is unsent first unless
// told not to, or through the sender's own send (the window's, which also shows the baud
// rate); `sent` follows. What ends the repeat is the sender's policy:
//
// - Ends::Never: it ticks on whatever the port does; a failed write is logged and the next
//   tick tries again (the window's Timer1, stopped by Stop, Close and the window's closing).
// - Ends::WhenClosed: Close, a failed Open COM or the window's closing end it; a failed write
//   does not, for a device that comes back (a send list row).
// - Ends::WhenWriteFails: a send that leaves the port closed ends it (hexframe-cli, whose
//   run ends with it).
//
// `ended` tells that the policy ended the repeat: after the `sent` of the send that ended it,
// or as the port closed. The timer keeps RepeatTimer's semantics: an unsigned 32-bit interval
// in ms, 0 never fires, the same interval keeps the schedule, no catch-up burst.

#include "serial/RepeatTimer.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hexframe {

class TrafficSession;

class RepeatedSend : public QObject
{
    Q_OBJECT
public:
    enum class Ends : std::uint8_t
    {
        Never,
        WhenClosed,
        WhenWriteFails,
    };
    using Frame = std::function<std::span<const std::uint8_t>()>;
    using Send = std::function<void(std::span<const std::uint8_t>)>;

    // Ticks on `timer` (the window's Timer1, which stays its own control), or on a timer of
    // its own when there is none.
    RepeatedSend(TrafficSession &session, Ends ends, QObject *parent = nullptr,
                 RepeatTimer *timer = nullptr);

    // The frame of every tick: a fixed one, or read at each tick (the byte fields).
    void setFrame(std::vector<std::uint8_t> frame);
    void setFrame(Frame frame);
    // TrafficSession::send purges what is unsent first; false: every frame goes out after
    // whatever the line still holds.
    void setPurge(bool purge) { m_purge = purge; }
    // Sends each frame this way instead of straight through the session.
    void setSend(Send send) { m_send = std::move(send); }

    void setInterval(std::uint32_t ms) { m_timer->setInterval(ms); }
    std::uint32_t interval() const { return m_timer->interval(); }
    // Starts the ticks (the first one interval from now); stop ends them.
    void start() { m_timer->setEnabled(true); }
    void stop() { m_timer->setEnabled(false); }
    bool running() const { return m_timer->isEnabled(); }
    // One send now, as a tick sends, ended by the policy as a tick is.
    void sendNow();

    // The schedule itself.
    RepeatTimer &timer() { return *m_timer; }

signals:
    void sent();
    // The policy ended the repeat (not Stop).
    void ended();

private:
    void end();

    TrafficSession &m_session;
    Ends m_ends;
    RepeatTimer *m_timer;
    std::vector<std::uint8_t> m_fixed;
    Frame m_frame;
    Send m_send;
    bool m_purge = true;
};

} // namespace hexframe
