#pragma once
// Where hexframe-cli's lines go: standard output, each line as the window's log shows it with
// its timestamps on ("15:42:18.123456 +12.345 ms Send:AA 00 ..."), or as the rows of a CSV
// export; and, when asked, a recording of the same lines.
//
// Lines are gathered and written once the event loop has handled what came in together, so
// a burst costs one write; a consumer that has gone (a closed pipe) is noticed there.

#include "record/Export.h"
#include "record/Line.h"
#include "record/RecordingWriter.h"

#include <QTimer>

#include <functional>
#include <memory>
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
        RecordOnly, // into the recording alone
    };
    void line(LineKind kind, Micros time, std::span<const std::uint8_t> bytes, Show show = Shown);
    void text(Micros time, std::string_view utf8);
    // A line for standard output alone, after its time: a checked frame in monitor
    // --print-frames.
    void shownOnly(Micros time, const std::string &text);
    // A mark for the recording alone (the frame definition in force): not a line.
    void mark(SessionMark mark, Micros time, std::string_view utf8);
    // Writes what is gathered now.
    void flush();

    // Every line from now on is also recorded by `writer` (none: by nothing).
    void setRecording(std::shared_ptr<RecordingWriter> writer) { m_recording = std::move(writer); }
    // The lines taken so far, printed or recorded.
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
    std::shared_ptr<RecordingWriter> m_recording;
    std::size_t m_lines = 0;
};

} // namespace hexframe::cli
