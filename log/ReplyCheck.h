#pragma once
// Which frame received answers which frame sent, when each frame sent awaits one back within a
// time: the oldest frame still waiting takes the next frame the frame check finds, good or
// bad; a frame found with none waiting came unasked; a frame whose time runs out is missing.

#include "clock/Clock.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace hexframe {

class ReplyCheck
{
public:
    struct Counts
    {
        std::uint64_t ok = 0;
        std::uint64_t bad = 0;
        std::uint64_t missing = 0;
        std::uint64_t unexpected = 0; // frames that came with no frame waiting
    };

    // A frame was sent, and awaits its reply until `deadline`.
    void sent(Micros deadline) { m_waiting.push_back(deadline); }
    // A frame was found in what was received.
    void found(bool ok);
    // The frames whose deadline is at or before `now` are missing.
    void expire(Micros now);
    // The frames still waiting are missing (nothing more is waited for).
    void abandon();
    void reset() { *this = {}; }

    const Counts &counts() const { return m_counts; }
    // The frames still waiting for their reply.
    std::size_t due() const { return m_waiting.size(); }
    // The earliest deadline of a frame waiting.
    std::optional<Micros> nextDeadline() const
    {
        return m_waiting.empty() ? std::nullopt : std::optional<Micros>(m_waiting.front());
    }

private:
    std::deque<Micros> m_waiting; // deadlines, in the order the frames were sent
    Counts m_counts;
};

} // namespace hexframe
