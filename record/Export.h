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
//
// A CSV export with field rows (ExportFieldRows in log/FieldExport.h: hexframe-cli convert
// --fields) shows the frames as well. The header row goes on with a column for each field of
// the frame definition in force at the recording's first line, in the definition's order,
// named as the field is, and one more after it, "<name>_name", for a field whose raw values
// have names. A line's row leaves these columns empty. After each received line comes a row
// for each good frame that ends in it: the line's time, no delta, the kind "frame", the
// frame's length and its bytes in hex, then each field's value (the raw value scaled, as a
// number) and the name of its raw value (empty when it has none). The frames are those the
// recording's replay finds (log/Replay.h, as File > Open Recording does): a frame may start in
// one received line and end in another, and a frame definition mark puts its definition in
// force from the next line on; a recording with no such mark has the default frame (version
// 3), or the definition given for it (versions 1 and 2, which name none). The header row is
// written before the rest, so that a recording of any size streams through: the frames of a
// later definition fill the columns of the fields of their names, and their fields of other
// names are left out.

#include "record/Line.h"
#include "record/Recording.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hexframe {

class FrameDefinition; // frame/FrameDefinition.h
class FrameScanner;    // frame/FrameScanner.h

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
    // CSV: columns after the lines' own, named `names` (set before the header row is taken).
    // A line's row leaves them empty.
    void setExtraColumns(std::vector<std::string> names);
    // What comes before the first row: the CSV header row, nothing for text.
    std::string header() const;
    // Appends the line's row, with its line end, to `out`.
    void append(std::string &out, LineKind kind, Micros time, std::span<const std::uint8_t> bytes);
    // CSV: appends the row of a frame found in the line before, at that line's time: no delta,
    // the kind "frame", its length and bytes, then `cells`, one for each extra column. Not a
    // line: the next line's delta is from the line before.
    void appendFrame(std::string &out, Micros time, std::span<const std::uint8_t> frame,
                     std::span<const std::string> cells);
    std::uint64_t lines() const { return m_lines; }

private:
    void appendTime(std::string &out, Micros time);

    ExportFormat m_format;
    std::vector<std::string> m_extraColumns;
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

    // CSV: columns after the lines' own (LineFormatter::setExtraColumns), before the first
    // write.
    void setExtraColumns(std::vector<std::string> names);
    void write(LineKind kind, Micros time, std::span<const std::uint8_t> bytes);
    // CSV: a frame's row (LineFormatter::appendFrame).
    void writeFrame(Micros time, std::span<const std::uint8_t> frame,
                    std::span<const std::string> cells);
    // Flushes, closes and renames into place; throws std::system_error on failure.
    void finish();

    std::uint64_t lines() const { return m_formatter.lines(); }
    ExportFormat format() const { return m_formatter.format(); }

private:
    // The header row, before the first row.
    void start();
    void spill();

    std::string m_path;
    std::string m_partPath; // empty for a stream, whose descriptor is not ours to close
    LineFormatter m_formatter;
    int m_fd = -1;
    std::string m_buffer;
    bool m_started = false;
};

// The frame rows and field columns of a CSV export (see the top of this file), for lines
// handed over one by one: the recording's export, and the window's plotted fields.
// A recording's frame definition mark, read: the definition it gives. One that does not read
// gives none and is a problem at `offset` (the record's place), said the same wherever a
// recording is read: the frames after it are read by the one before.
std::shared_ptr<const FrameDefinition>
ReadDefinitionMark(const Record &record, std::uint64_t offset, std::vector<ReadProblem> &problems);
// A frame definition mark met while the frames are read by `inForce`: the definition that
// reads them from the next line on, or none when the mark gives the same one or does not read
// (ReadDefinitionMark's problem).
std::shared_ptr<const FrameDefinition> DefinitionChange(const Record &record, std::uint64_t offset,
                                                        const FrameDefinition &inForce,
                                                        std::vector<ReadProblem> &problems);
// The reader's problems and those found in its records, in the order of the file.
std::vector<ReadProblem> AllProblems(const RecordingReader &reader, std::vector<ReadProblem> found);

class FieldRowWriter
{
public:
    // The frames of `definition` (null: the default frame); the columns of the fields named
    // in `only` (none: every field of the first definition), in the definition's order, then
    // any of `only` it lacks.
    explicit FieldRowWriter(std::shared_ptr<const FrameDefinition> definition,
                            std::vector<std::string> only = {});
    ~FieldRowWriter();
    FieldRowWriter(FieldRowWriter &&) noexcept;
    FieldRowWriter &operator=(FieldRowWriter &&) noexcept;

    // The definition that reads the frames now.
    const FrameDefinition &definition() const;
    // The frames of another definition from the next line on.
    void setDefinition(std::shared_ptr<const FrameDefinition> definition);
    // Before the first row: the columns.
    void begin(ExportWriter &out);
    // After a received line's row: a row for each good frame that ends in it, found by the
    // definition set here.
    void line(ExportWriter &out, Micros time, std::span<const std::uint8_t> bytes);
    // A good frame found elsewhere (a recording's replay) by `definition`, of its kind `kind`
    // (-1: none), which fills the columns of its fields' names; the columns are begun if they
    // were not.
    void frame(ExportWriter &out, Micros time, std::span<const std::uint8_t> frame,
               const FrameDefinition &definition, int kind = -1);

private:
    // Which field of `definition` fills each column: the one of its name.
    void mapColumns(const FrameDefinition &definition);

    struct Column
    {
        std::string field;
        bool valueName = false; // the name of the raw value, not the value
    };

    std::unique_ptr<FrameScanner> m_scanner;
    std::vector<std::string> m_only;
    std::vector<Column> m_columns;
    // For each kind of frame (the first: none, or a definition without kinds), each column's
    // field (its index in FieldsOf the kind), or -1; a definition with kinds adds a column
    // "frame_kind" first.
    std::vector<std::vector<int>> m_fieldOf;
    bool m_kindColumn = false;
    const FrameDefinition *m_mappedFor = nullptr; // the definition m_fieldOf is of
    std::vector<std::string> m_cells;
    bool m_begun = false;
};

// Every record `reader` has left, each with its offset in the file, in order.
// `progress(done, total)` is called now and then with bytes of the recording read, and once at
// the end; returning false stops the reading. Returns false when it was stopped.
bool ForEachRecord(RecordingReader &reader,
                   const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress,
                   const std::function<void(const Record &record, std::uint64_t offset)> &each);

// Exports a whole recording's lines. `progress(done, total)` is called now and then with bytes
// of the recording read; returning false stops the export (nothing is left behind). Returns
// the problems the reader reported (damaged records skipped); throws std::runtime_error or
// std::system_error when the recording cannot be read or the output written.
std::vector<ReadProblem>
ExportRecording(const std::string &recording, const std::string &output, ExportFormat format,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress = {});
// The same into a writer the caller made (a stream); finish() is left to the caller.
std::vector<ReadProblem>
ExportRecording(const std::string &recording, ExportWriter &out,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress = {});

} // namespace hexframe
