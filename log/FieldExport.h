#pragma once
// A recording exported as CSV with its frames' field rows (record/Export.h says what they
// hold): the lines as ExportRecording writes them, and the frames as the recording's replay
// (RecordingReplay) finds them, so that the frames, and a definition mark that does not read,
// are those File > Open Recording shows.

#include "frame/FrameDefinition.h"
#include "record/Export.h"
#include "record/Recording.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hexframe {

// What reads the frames of a recording.
struct FieldRows
{
    // The frames of a recording that names none: one of versions 1 and 2, made before
    // recordings named their frames (null: the default frame). A version 3 recording names its
    // own: one given for it is refused.
    std::shared_ptr<const FrameDefinition> definition;
};

// Exports a whole recording with field rows. `progress(done, total)` is called now and then
// with bytes of the recording read; returning false stops the export (nothing is left
// behind). Returns the problems the reader reported (damaged records skipped) and the frame
// definitions in it that do not read (their frames are read by the definition before), in the
// order of the file; throws std::runtime_error or std::system_error when the recording cannot
// be read or the output written, or `fields` give a definition for a recording that names its
// own.
std::vector<ReadProblem>
ExportFieldRows(const std::string &recording, const std::string &output, const FieldRows &fields,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress = {});
// The same into a CSV writer the caller made (a stream); finish() is left to the caller.
std::vector<ReadProblem>
ExportFieldRows(const std::string &recording, ExportWriter &out, const FieldRows &fields,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress = {});

} // namespace hexframe
