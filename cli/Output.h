#pragma once
// Where hexframe-cli's lines go: standard output, each line as the window's log shows it with
// its timestamps on ("15:42:18.123456 +12.345 ms Send:AA 00 ..."), or as the rows of a CSV
// export. (The session records them.)
//
// Lines are gathered and written once the event loop has handled what came in together, so
// a burst costs one write; a consumer that has gone (a closed pipe) is noticed there.

#include "record/Export.h"
#include "record/Line.h"

#include <QTimer>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hexframe::cli {

class LineOutput
{
public:
    // `onGone` is called (once, from the event loop) when standard output can take no more.
    LineOutput(int fd, bool csv, std::function<void()> onGone);
    ~LineOutput();

    enum Show : bool
    {
        Shown,
        Unshown, // a line of the run (in its recording), not printed
    };
    // A line of the run; a text line's bytes are its UTF-8.
    void line(LineKind kind, Micros time, std::span<const std::uint8_t> bytes, Show show = Shown);
    // A line for standard output alone, after its time: a checked frame in monitor
    // --print-frames.
    void shownOnly(Micros time, const std::string &text);
    // Writes what is gathered now.
    void flush();

    // The lines of the run taken so far, printed or not.
    std::size_t lines() const { return m_lines; }

private:
    // Renders the line into what is gathered, and has it written.
    void print(LineKind kind, Micros time, std::span<const std::uint8_t> bytes);

    int m_fd;
    bool m_csv;
    LineFormatter m_rows{ExportFormat::Csv};
    std::optional<Micros> m_previous;
    std::string m_buffer;
    bool m_gone = false;
    std::function<void()> m_onGone;
    QTimer m_flushTimer;
    std::size_t m_lines = 0;
};

} // namespace hexframe::cli
