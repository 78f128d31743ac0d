#pragma once
// A send list: named frames to send with a key or a double click, each sent once or repeated
// at its own interval, kept in a small TOML file (docs/send-list.md) that names the frame
// definition its rows are written for. Plain C++, no Qt: the window's dock is
// app/SendListDock.h.

#include "frame/FrameDefinition.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hexframe {

// What is wrong with a send list file, and where: "line 7, column 9: ...", or without a
// column when the fault is the file as a whole.
class SendListError : public std::runtime_error
{
public:
    SendListError(int line, int column, const std::string &what);
    int line() const { return m_line; }
    int column() const { return m_column; } // 1-based; 0 when no place in a line is at fault
    const std::string &message() const { return m_message; }

private:
    int m_line;
    int m_column;
    std::string m_message;
};

struct SendRow
{
    std::string name;
    std::string text;                // the frame as written: hex bytes, `??`, `!XX`
    std::vector<std::uint8_t> frame; // the bytes the text stands for, for the list's definition
    std::uint32_t repeat = 0;        // ms between sends while it repeats; 0: sent once

    // Where the row's bytes were written in its file (line 0: not read from a file), so that
    // a fault of the frame is placed there: the value's place, and the column of the text's
    // first character when the file has the text as it stands (0 when escapes or a multi-line
    // string stand between them).
    int line = 0;
    int column = 0;
    int textColumn = 0;
};

class SendList
{
public:
    static constexpr int Version = 1;
    static constexpr std::size_t MaxFileBytes = std::size_t(1) << 20;
    static constexpr std::size_t MaxRows = 1000;
    static constexpr std::size_t MaxNameLength = 64; // characters
    static constexpr std::uint32_t MaxRepeat = 2147483647;
    // `frames` of a list of the default frame (with the header View > Frame Header gives).
    static constexpr std::string_view DefaultFrames = "default";

    // Reads a file's text: the rows as written and the definition they are for, not yet
    // their bytes (makeFrames). Throws SendListError.
    static SendList Parse(std::string_view text);
    // The same, and each row's bytes made for `definition`.
    static SendList Parse(std::string_view text, const FrameDefinition &definition);

    // Each row's bytes for `definition`. A row that does not read throws SendListError at the
    // row's place in its file; the rows keep the bytes they had.
    void makeFrames(const FrameDefinition &definition);
    // The file's text, which Parse reads back to the same list.
    std::string write() const;

    // Why `name` cannot be a row's name (empty, longer than MaxNameLength characters, or with
    // a control character); nullopt when it can. Not whether another row has it (find).
    static std::optional<std::string> NameProblem(std::string_view name);
    // Why `ms` cannot be a repeat interval (other than 0, for none).
    static std::optional<std::string> RepeatProblem(std::int64_t ms);
    // The row named `name`, or -1.
    int find(std::string_view name) const;

    // The definition the rows are for: DefaultFrames, or a definition file's path (relative
    // to the list's folder, or absolute).
    std::string frames{DefaultFrames};
    std::vector<SendRow> rows;
    // Where `frames` was written (line 0: not read from a file, or left out): a definition
    // that does not read is placed there.
    int framesLine = 0;
    int framesColumn = 0;
};

} // namespace hexframe
