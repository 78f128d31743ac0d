/*
 * Each timer tick runs sendNow, which fetches the frame, sends it, emits sent and then applies the
 * ending policy. A closing port can end the repeat too, through the connection made in the
 * constructor.
 */
#include "session/RepeatedSend.h"

#include "session/TrafficSession.h"

namespace hexframe {

RepeatedSend::RepeatedSend(TrafficSession &session, Ends ends, QObject *parent, RepeatTimer *timer)
    : QObject(parent), m_session(session), m_ends(ends),
      m_timer(timer ? timer : new RepeatTimer(this))
{
    connect(m_timer, &RepeatTimer::timeout, this, &RepeatedSend::sendNow);
    if (ends == Ends::WhenClosed)
        connect(&session, &TrafficSession::portChanged, this, [this](const PortState &state) {
            // A close while the timer is stopped must not emit ended, as there is no repeat to
            // end.
            if (running() && (state.change == PortState::Change::Closed ||
                              state.change == PortState::Change::OpenFailed))
                end();
        });
}

void RepeatedSend::setFrame(std::vector<std::uint8_t> frame)
{
    m_fixed = std::move(frame);
    // The span views m_fixed without copying it, so it holds only until the next setFrame.
    m_frame = [this] { return std::span<const std::uint8_t>(m_fixed); };
}

void RepeatedSend::setFrame(Frame frame)
{
    m_fixed.clear();
    m_frame = std::move(frame);
}

void RepeatedSend::sendNow()
{
    const std::span<const std::uint8_t> frame =
        m_frame ? m_frame() : std::span<const std::uint8_t>();
    if (m_send)
        m_send(frame);
    else
        m_session.send(frame, m_purge);
    emit sent();
    if (m_ends == Ends::WhenWriteFails && !m_session.PortOpened())
        end();
}

void RepeatedSend::end()
{
    stop();
    emit ended();
}

} // namespace hexframe
