#pragma once

#include <cstdint>

namespace hexframe {

// What the frame check found in a received line: the frames that end in it, and whether any
// of them failed its checksum. The log keeps up to MaxFrames; more are stored as MaxFrames.
// `held` is how many bytes the scanner held undecided when the line began (the start of a
// frame still arriving, from the received lines before): with them and the line's own bytes a
// fresh scanner finds again exactly the frames that end in the line.
struct FrameMark
{
    static constexpr std::uint64_t MaxFrames = 255;
    static constexpr std::uint64_t MaxHeld = 31; // a scanner holds fewer than a frame's 26

    std::uint64_t frames = 0;
    bool failed = false; // only with frames > 0: a line that ends no frame has none failed
    std::uint64_t held = 0;

    bool operator==(const FrameMark &) const = default;
};

} // namespace hexframe
