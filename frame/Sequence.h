#pragma once
// A test sequence: the steps of a plain-text file (docs/sequences.md) that send frames, expect
// frames back within a time, wait, repeat, set the modem lines and write notes, read for the
// frame definition in force. Plain C++, no Qt: the running is session/SequenceRun.h's.

#include "frame/FrameDefinition.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hexframe {

// What is wrong with a sequence file, and where: "line 7, column 8: expected a time, as
// 10 ms", or without a column when the fault is the line as a whole.
class SequenceError : public std::runtime_error
{
public:
    SequenceError(int line, int column, const std::string &what);
    int line() const { return m_line; }
    int column() const { return m_column; } // 1-based; 0 when the whole line is at fault
    const std::string &message() const { return m_message; }

private:
    int m_line;
    int m_column;
    std::string m_message;
};

struct SequenceStep
{
    enum class Kind : std::uint8_t
    {
        Send,          // `frame`
        Expect,        // `pattern` within `time`
        ExpectNothing, // no frame within `time`
        Wait,          // `time`
        Repeat,        // `body`, `count` times
        Dtr,           // `on`
        Rts,           // `on`
        Note,          // `text`
    };
    Kind kind = Kind::Note;
    int line = 0;
    bool goOn = false; // `or continue`: a failure does not stop the run
    std::string name;  // Send: the frame's name, when it was sent by name
    std::vector<std::uint8_t> frame;
    std::vector<std::int16_t> pattern; // -1: any byte
    std::int64_t time = 0;             // µs
    std::uint32_t count = 0;
    bool on = false;
    std::string text;
    std::vector<SequenceStep> body;

    // The line as a reader names it: "send read", "expect 01 03 ?? … within 50 ms".
    std::string title() const;
};

// A frame as a sequence or a send list writes it, for `definition`: hex bytes of one of its
// lengths; the checksum's bytes are written by the definition unless each is written `!XX`.
// `??` stands for a checksum byte only. Throws SequenceError (line 0: the caller's to place).
std::vector<std::uint8_t> FrameFromText(std::string_view text, const FrameDefinition &definition);

class Sequence
{
public:
    static constexpr std::size_t MaxFileBytes = std::size_t(1) << 20;
    static constexpr std::size_t MaxLineLength = 4096;
    static constexpr std::size_t MaxSteps = 10000;
    static constexpr int MaxDepth = 16;
    static constexpr std::uint32_t MaxRepeat = 1000000;
    static constexpr std::int64_t MaxTime = std::int64_t(3600) * 1000000; // an hour, in µs

    // `names`: frames the sequence may send by name besides its own `frame` lines (the send
    // list's). Throws SequenceError.
    static Sequence Parse(std::string_view text, DefinitionPtr definition = nullptr,
                          const std::map<std::string, std::vector<std::uint8_t>> &names = {});

    const std::vector<SequenceStep> &steps() const { return m_steps; }
    const DefinitionPtr &definition() const { return m_definition; }
    // Steps a run takes, repeats counted out (saturating at UINT64_MAX): for progress.
    std::uint64_t stepsToRun() const;

private:
    std::vector<SequenceStep> m_steps;
    DefinitionPtr m_definition = DefaultDefinition();
};

} // namespace hexframe
