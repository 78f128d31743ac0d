#pragma once
// Lines to text files: the log saved as it stands, or a recording exported.
//
// .txt: each line as the log shows it, after its local date and time to the microsecond:
//   "2026-12-16 15:42:18.123456 Send:AA 00 ..."
// .csv: a header row "time,delta_us,kind,length,hex", then one row per line: the same local
//   time, the microseconds since the line before (empty for the first), the kind (send,
//   receive, text), the byte count, and the bytes in hex as the log shows them ("AA 00 03");
//   a text line's text in place of hex, quoted as CSV quotes.
// A .txt line ends in "\n" as the log's copy does; a .csv row in "\r\n", as RFC 4180 has it
// and spreadsheets expect. Text lines are written as the UTF-8 they hold. A recording's
// session marks are text lines of their own text, so that an export shows where each session
// began and ended.

#include "record/Line.h"
#include "record/Recording.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace hexframe {

enum class ExportFormat : std::uint8_t
{
    Text,
    Csv,
};

// The format a file name asks for (".csv" in any case is CSV; anything else is text).
ExportFormat ExportFormatFor(const std::string &path);

// Turns lines into the rows of one of the formats, for a file or a stream.
class LineFormatter
{
public:
    explicit LineFormatter(ExportFormat format);

    ExportFormat format() const { return m_format; }
    // What comes before the first row: the CSV header row, nothing for text.
    std::string_view header() const;
    // Appends the line's row, with its line end, to `out`.
    void append(std::string &out, LineKind kind, Micros time, std::span<const std::uint8_t> bytes);
    std::uint64_t lines() const { return m_lines; }

private:
    ExportFormat m_format;
    std::uint64_t m_lines = 0;
    Micros m_previous = 0;
    std::int64_t m_cachedSecond = INT64_MIN; // the date and time last formatted, per second
    std::string m_cachedStamp;
};

// Writes lines into a file. The file appears under its name only when finish() succeeds:
// until then it is written beside it (name + ".part"), which the destructor removes.
class ExportWriter
{
public:
    // Throws std::system_error naming the path when it cannot be created.
    ExportWriter(const std::string &path, ExportFormat format);
    // Writes to a descriptor that stays the caller's (standard output): nothing is renamed,
    // and finish() only writes what is gathered. `name` names it in errors.
    struct Stream
    {
        int fd;
        std::string name;
    };
    ExportWriter(Stream stream, ExportFormat format);
    ~ExportWriter();
    ExportWriter(const ExportWriter &) = delete;
    ExportWriter &operator=(const ExportWriter &) = delete;

    void write(LineKind kind, Micros time, std::span<const std::uint8_t> bytes);
    // Flushes, closes and renames into place; throws std::system_error on failure.
    void finish();

    std::uint64_t lines() const { return m_formatter.lines(); }

private:
    void spill();

    std::string m_path;
    std::string m_partPath; // empty for a stream, whose descriptor is not ours to close
    LineFormatter m_formatter;
    int m_fd = -1;
    std::string m_buffer;
};

// Exports a whole recording. `progress(done, total)` is called now and then with bytes of the
// recording read; returning false stops the export (nothing is left behind). Returns the
// problems the reader reported (damaged records skipped); throws std::runtime_error or
// std::system_error when the recording cannot be read or the output written.
std::vector<ReadProblem>
ExportRecording(const std::string &recording, const std::string &output, ExportFormat format,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress = {});
// The same into a writer the caller made (a stream); finish() is left to the caller.
std::vector<ReadProblem>
ExportRecording(const std::string &recording, ExportWriter &out,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress = {});

} // namespace hexframe
