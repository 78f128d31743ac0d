#pragma once
// The lines of a traffic session, handed to whoever shows them (the window's log pane,
// hexframe-cli's output, a test).

#include "clock/Clock.h"
#include "log/FrameMark.h"
#include "record/Line.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace hexframe {

// Where a session's lines go, in the order they happen, each with where the session recorded
// it (RecordPlace: none when there is no recording), so that a log can let go of the lines
// the file holds and read them back from there. Each append either takes the line or throws
// (std::bad_alloc) having taken nothing; the recording has it either way.
class SessionLog
{
public:
    virtual ~SessionLog() = default;
    virtual void appendReceived(Micros time, std::span<const std::uint8_t> bytes, FrameMark mark,
                                const RecordPlace &at) = 0;
    // A frame written: the operator's, a script's or an answer.
    virtual void appendSend(Micros time, std::span<const std::uint8_t> frame,
                            const RecordPlace &at) = 0;
    // A notice, in UTF-8.
    virtual void appendNotice(Micros time, std::span<const std::uint8_t> text,
                              const RecordPlace &at) = 0;
    // The lines the log holds now: the rows the definition history counts in.
    virtual std::size_t lineCount() const = 0;
};

} // namespace hexframe
