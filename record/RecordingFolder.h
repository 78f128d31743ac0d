#pragma once
// Where recordings live, and how big the folder may grow.

#include <cstdint>
#include <string>
#include <vector>

namespace hexframe {

// $XDG_STATE_HOME/hexframe, or ~/.local/state/hexframe when it is unset or not absolute.
std::string DefaultRecordingFolder();

inline constexpr std::uint64_t DefaultRecordingCap = std::uint64_t(2) << 30; // 2 GiB

struct PruneResult
{
    std::vector<std::string> removed; // paths, oldest first
    std::uint64_t keptBytes = 0;      // what the recordings left take
};

// Removes recordings (the folder's *.hxrec files) oldest first, by name, until what is left
// takes at most `capBytes`. A file that a writer holds (its flock is taken) is never removed
// and counts towards what is kept. A folder that does not exist has nothing to prune. Never
// throws: a folder that cannot be read, or a file that cannot be removed, is left as it is.
PruneResult PruneRecordings(const std::string &folder, std::uint64_t capBytes);

} // namespace hexframe
