#pragma once
// The frames that end in one received line of the log, found again on demand (for the table
// the operator opens on a line), without keeping every frame: a line's frame mark says how
// many bytes the scanner held when the line began; those bytes, taken from the received lines
// before it, and the line's own bytes give a fresh scanner exactly the frames the first one
// found there.

#include "frame/FrameScanner.h"
#include "log/TrafficLog.h"

#include <optional>
#include <vector>

namespace hexframe {

// `definition` is the one the scanner had when the line came in. Empty for a line that is not
// received bytes, or whose held bytes are no longer in the log.
std::vector<CheckedFrame> FramesEndingIn(const TrafficLog &log, std::size_t row,
                                         const DefinitionPtr &definition);

} // namespace hexframe
