#pragma once

#include "frame/FrameScanner.h"
#include "log/FrameMark.h"
#include "log/ReplyTimes.h"
#include "record/Export.h"
#include "record/Recording.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace hexframe {

// A recording's records replayed in order, as the session saw them when it logged them: the
// frame scanner goes on with the definition in force at each point (the recording's own
// definition marks; one that does not read is a problem of the file, and the frames after it
// are read by the one before), each received line gets its frame mark, each good frame goes
// to the sink, and the reply times and the definition of each row are built as it goes.
class RecordingReplay
{
public:
    // From which row on each definition was in force, in order; the first from row 0.
    using DefinitionHistory = std::vector<std::pair<std::size_t, DefinitionPtr>>;
    // A good frame of a received line, with the line's time, the definition that found it and
    // the frame's kind in it (-1: none). The bytes are valid during the call only.
    using FrameSink = std::function<void(Micros time, std::span<const std::uint8_t>,
                                         const DefinitionPtr &, int kind)>;

    // Lines checked from `definition` on; with `check` off no line gets frames.
    RecordingReplay(DefinitionPtr definition, bool check);

    void setFrameSink(FrameSink sink) { m_sink = std::move(sink); }

    // The next record, found at `offset` in the file: a line's frame mark (none but for a
    // received line with the check on), or nothing for a definition mark, which is no line.
    std::optional<FrameMark> next(const Record &record, std::uint64_t offset);

    // How many lines so far: the row the next line takes.
    std::size_t rows() const { return m_rows; }
    const FrameScanner &scanner() const { return m_scanner; }
    const DefinitionHistory &definitions() const { return m_definitions; }
    DefinitionHistory takeDefinitions() { return std::move(m_definitions); }
    const ReplyTimes &replies() const { return m_replies; }
    // The definition marks that did not read, in the order of the file.
    const std::vector<ReadProblem> &problems() const { return m_problems; }
    std::vector<ReadProblem> takeProblems() { return std::move(m_problems); }

private:
    void take(const Record &record, std::uint64_t offset);
    FrameMark mark(const Record &record);

    FrameScanner m_scanner;
    bool m_check;
    FrameSink m_sink;
    std::size_t m_rows = 0;
    DefinitionHistory m_definitions;
    ReplyTimes m_replies;
    std::vector<ReadProblem> m_problems;
};

} // namespace hexframe
