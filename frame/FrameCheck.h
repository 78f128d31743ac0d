#pragma once
// The one check of a frame as a file or a command line writes it against its definition:
// whether a frame of the definition can have these bytes, going this way, and which kind it
// is. `send --frame`, a sequence's send and expect steps, both sides of a reply rule and a
// send list's rows are read through it, so that what no frame can be is refused where it is
// written rather than sent as a wrong frame or waited for in vain.
//
// A pattern's `??` bytes (-1) may be anything: it is checked as far as its known bytes go
// (a length field written `??` allows any length the definition's frames have).
//
// Plain C++, no Qt.

#include "frame/FrameDefinition.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hexframe {

enum class WrittenAs : std::uint8_t
{
    // A frame to send: its checksum is the definition's to write, whatever stands there.
    Frame,
    // A frame to match (an expect step, a rule's pattern): one whose checksum is written whole
    // and does not hold is none that comes.
    Pattern,
};

struct FrameFit
{
    std::string problem; // empty: it fits
    int kind = -1;       // the first of the definition's kinds it fits (-1: no kinds)
    int byte = -1;       // the byte at fault, when one is (0-based), else -1

    bool fits() const { return problem.empty(); }
};

// `what` names the bytes in a problem: "frame", "pattern", "reply".
FrameFit CheckFrame(const FrameDefinition &definition, std::span<const std::int16_t> bytes,
                    FrameDirection way, WrittenAs as, const char *what);

// The same for whole bytes (`send --frame`).
FrameFit CheckFrame(const FrameDefinition &definition, std::span<const std::uint8_t> bytes,
                    FrameDirection way, WrittenAs as, const char *what);

} // namespace hexframe
