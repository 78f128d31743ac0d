/*
 * Turns the records of a recording into text lines or CSV rows and puts them in a file or an open
 * stream. Records go from the reader through ForEachRecord to an ExportWriter, whose formatter
 * appends each row to one buffer that is written out whenever it reaches SpillBytes. For rows of
 * decoded fields, a FieldRowWriter feeds line bytes to a frame scanner, decodes the frames that
 * pass and hands their cells to the same writer. The CSV header goes out with the first row, so
 * extra columns have to be set before it. An export is complete only after finish(), which writes
 * the rest of the buffer and gives a file its final name.
 */
#include "record/Export.h"

#include "frame/FrameScanner.h"
#include "frame/HexByteText.h"
#include "record/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <system_error>
#include <unistd.h>

namespace hexframe {

namespace {

// Output is gathered this far before one write(2): few system calls, little memory.
constexpr std::size_t SpillBytes = std::size_t(1) << 20;
// Counted in bytes of the recording read, not of output written.
constexpr std::uint64_t ProgressEvery = std::uint64_t(64) << 10;
constexpr char CsvHeader[] = "time,delta_us,kind,length,hex";

// Reads errno itself, so it has to be called straight after the failed call, before anything else
// can change errno.
std::system_error SystemError(const std::string &what)
{
    return std::system_error(errno, std::generic_category(), what);
}

void AppendNumber(std::string &out, std::int64_t v)
{
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

// " AA 00 03" without its first space.
void AppendHex(std::string &out, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    const std::size_t at = out.size();
    // Grows the string first and writes the digits in place, which spares a temporary string for
    // each row.
    out.resize(at + HexBytesLength(bytes.size(), HexSpacing::Before));
    WriteHexBytes(bytes, HexSpacing::Before, out.begin() + std::ptrdiff_t(at));
    out.erase(at, 1);
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
void AppendCsvField(std::string &out, std::span<const std::uint8_t> text)
{
    bool quote = false;
    for (const std::uint8_t c : text)
        quote = quote || c == ',' || c == '"' || c == '\r' || c == '\n';
    if (!quote) {
        out.append(text.begin(), text.end());
        return;
    }
    out += '"';
    // For example, say "hi" becomes "say ""hi""" with the outer quotes included.
    for (const std::uint8_t c : text) {
        if (c == '"')
            out += '"';
        out += char(c);
    }
    out += '"';
}

} // namespace

ExportFormat ExportFormatFor(const std::string &path)
{
    // The length of ".csv". The size test comes first so that the subtraction cannot go below the
    // start of a shorter path; case does not matter, so a.CSV is Csv too.
    constexpr std::size_t n = 4;
    return path.size() >= n && ::strcasecmp(path.c_str() + path.size() - n, ".csv") == 0
               ? ExportFormat::Csv
               : ExportFormat::Text;
}

LineFormatter::LineFormatter(ExportFormat format) : m_format(format)
{
    // localtime_r need not look at TZ again by itself.
    ::tzset();
}

void LineFormatter::setExtraColumns(std::vector<std::string> names)
{
    m_extraColumns = std::move(names);
}

std::string LineFormatter::header() const
{
    // Only CSV has a header; for text the empty string makes the writer's start() add nothing.
    if (m_format != ExportFormat::Csv)
        return {};
    std::string row = CsvHeader;
    for (const std::string &name : m_extraColumns) {
        row += ',';
        AppendCsvField(row, {reinterpret_cast<const std::uint8_t *>(name.data()), name.size()});
    }
    return row + "\r\n";
}

void LineFormatter::appendTime(std::string &out, Micros time)
{
    // Lines come many to a second, so the local date and time are worked out only when the second
    // changes and the cached stamp, which ends in the decimal point, is reused in between.
    auto [second, micros] = Split(time);
    if (second != m_cachedSecond) {
        const auto t = std::time_t(second);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        m_cachedStamp = stamp;
        m_cachedSecond = second;
    }
    out += m_cachedStamp;
    char us[6];
    // Fills the six digits from the last to the first, so leading zeros are kept: 1234
    // microseconds give 001234.
    for (int i = 5; i >= 0; --i, micros /= 10)
        us[i] = char('0' + micros % 10);
    out.append(us, sizeof us);
}

void LineFormatter::append(std::string &out, LineKind kind, Micros time,
                           std::span<const std::uint8_t> bytes)
{
    appendTime(out, time);
    const std::size_t n = bytes.size();
    if (m_format == ExportFormat::Text) {
        out += ' ';
        if (kind == LineKind::Text) {
            out.append(bytes.begin(), bytes.end());
        } else {
            const std::size_t at = out.size();
            out.resize(at + HexLineLength(kind, n));
            WriteHexLine(kind, bytes, out.begin() + std::ptrdiff_t(at));
        }
        out += '\n';
    } else {
        out += ',';
        // Microseconds since the line before, empty in the first row as there is nothing to
        // measure from. A line at 1000500 after one at 1000000 gives 500; a clock that went back
        // gives a negative number.
        if (m_lines > 0)
            AppendNumber(out, time - m_previous);
        out += kind == LineKind::Send       ? ",send,"
               : kind == LineKind::Received ? ",receive,"
                                            : ",text,";
        AppendNumber(out, std::int64_t(n));
        out += ',';
        if (kind == LineKind::Text)
            AppendCsvField(out, bytes);
        else
            AppendHex(out, bytes);
        // Extra columns are filled by frame rows only; a line's row gets one comma for each, so
        // that all rows have as many cells as the header.
        out.append(m_extraColumns.size(), ',');
        out += "\r\n";
    }
    m_previous = time;
    ++m_lines;
}

// Writes a CSV row whatever the format is. The delta cell stays empty, and m_previous and m_lines
// are left alone, so a frame's row between two lines does not disturb the delta of the second.
// Cells that are missing come out empty, and cells beyond the extra columns are dropped.
void LineFormatter::appendFrame(std::string &out, Micros time, std::span<const std::uint8_t> frame,
                                std::span<const std::string> cells)
{
    appendTime(out, time);
    out += ",,frame,";
    AppendNumber(out, std::int64_t(frame.size()));
    out += ',';
    AppendHex(out, frame);
    for (std::size_t i = 0; i < m_extraColumns.size(); ++i) {
        out += ',';
        if (i < cells.size())
            AppendCsvField(
                out, {reinterpret_cast<const std::uint8_t *>(cells[i].data()), cells[i].size()});
    }
    out += "\r\n";
}

ExportWriter::ExportWriter(const std::string &path, ExportFormat format)
    : m_path(path), m_partPath(path + ".part"), m_formatter(format)
{
    // Everything goes to the .part file until finish() renames it, so a file already at the path
    // stays untouched while the export runs. O_TRUNC drops what an interrupted export may have
    // left there.
    m_fd = ::open(m_partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw SystemError("cannot create " + m_partPath);
    // Room for a row of up to 4 MiB on top of a buffer just short of spilling, so that ordinary
    // rows never make it reallocate.
    m_buffer.reserve(SpillBytes + (std::size_t(4) << 20));
}

// Leaves m_partPath empty, which is how the other methods tell a stream from a file; the stream's
// name serves only for error messages.
ExportWriter::ExportWriter(Stream stream, ExportFormat format)
    : m_path(std::move(stream.name)), m_formatter(format), m_fd(stream.fd)
{
    m_buffer.reserve(SpillBytes + (std::size_t(4) << 20));
}

ExportWriter::~ExportWriter()
{
    if (m_partPath.empty())
        return; // finished, or a stream, whose descriptor stays its owner's
    // Reached when the export was given up or failed, and the partial file is removed. The
    // descriptor is already -1 if finish() got as far as closing it.
    if (m_fd >= 0)
        ::close(m_fd);
    ::unlink(m_partPath.c_str());
}

void ExportWriter::setExtraColumns(std::vector<std::string> names)
{
    // Once the header is in the buffer, new names are ignored, since later rows would no longer
    // match it.
    if (!m_started)
        m_formatter.setExtraColumns(std::move(names));
}

// Called before each row and again by finish(), so the header comes once and first, and an export
// without any lines still has it.
void ExportWriter::start()
{
    if (m_started)
        return;
    m_started = true;
    m_buffer += m_formatter.header();
}

void ExportWriter::write(LineKind kind, Micros time, std::span<const std::uint8_t> bytes)
{
    start();
    m_formatter.append(m_buffer, kind, time, bytes);
    if (m_buffer.size() >= SpillBytes)
        spill();
}

void ExportWriter::writeFrame(Micros time, std::span<const std::uint8_t> frame,
                              std::span<const std::string> cells)
{
    start();
    m_formatter.appendFrame(m_buffer, time, frame, cells);
    if (m_buffer.size() >= SpillBytes)
        spill();
}

void ExportWriter::spill()
{
    const char *p = m_buffer.data();
    std::size_t n = m_buffer.size();
    // write(2) may take only part of the buffer, so the loop goes on from where it stopped; a
    // signal that interrupts it before any byte is written just means trying again.
    while (n > 0) {
        const ssize_t w = ::write(m_fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write of nothing does not set errno, so one is supplied here for the exception to
            // carry.
            if (w == 0)
                errno = EIO;
            throw SystemError("cannot write " + (m_partPath.empty() ? m_path : m_partPath));
        }
        p += w;
        n -= std::size_t(w);
    }
    m_buffer.clear();
}

void ExportWriter::finish()
{
    start();
    spill();
    if (m_partPath.empty())
        return; // a stream: nothing to sync or rename
    // On disk before it takes the name, so that a crash leaves the old file or the whole new
    // one, never a short one under the name.
    if (::fsync(m_fd) != 0)
        throw SystemError("cannot write " + m_partPath);
    const int fd = m_fd;
    // Cleared before the close, so that if close reports an error the destructor does not close
    // the same number again, which might by then belong to another file.
    m_fd = -1;
    if (::close(fd) != 0)
        throw SystemError("cannot write " + m_partPath);
    if (!MoveOver(m_partPath, m_path))
        throw SystemError("cannot rename " + m_partPath + " to " + m_path);
    // From here on the destructor has nothing to remove.
    m_partPath.clear();
}

// Returns null when the definition does not parse, after noting the problem with the record's
// offset, so that reading can go on with the definition in force. Only DefinitionError is handled
// this way; other exceptions pass through.
DefinitionPtr ReadDefinitionMark(const Record &record, std::uint64_t offset,
                                 std::vector<ReadProblem> &problems)
{
    try {
        return std::make_shared<const FrameDefinition>(FrameDefinition::Parse(
            {reinterpret_cast<const char *>(record.bytes.data()), record.bytes.size()}));
    } catch (const DefinitionError &e) {
        problems.push_back({offset, std::string("a frame definition that does not read (") +
                                        e.what() +
                                        "); the frames after it are read by the one before"});
        return nullptr;
    }
}

// Null means that the caller keeps the definition it has, either because the new one did not parse
// or because it is the same as the one in force.
DefinitionPtr DefinitionChange(const Record &record, std::uint64_t offset,
                               const FrameDefinition &inForce, std::vector<ReadProblem> &problems)
{
    DefinitionPtr definition = ReadDefinitionMark(record, offset, problems);
    if (definition && SameDefinition(*definition, inForce))
        return nullptr;
    return definition;
}

std::vector<ReadProblem> AllProblems(const RecordingReader &reader, std::vector<ReadProblem> frames)
{
    std::vector<ReadProblem> all = reader.problems();
    all.insert(all.end(), frames.begin(), frames.end());
    // The sort is stable and the reader's problems were put in first, so at equal offsets they
    // come before those of the frames.
    std::stable_sort(all.begin(), all.end(), [](const ReadProblem &a, const ReadProblem &b) {
        return a.offset < b.offset;
    });
    return all;
}

FieldRowWriter::FieldRowWriter(DefinitionPtr definition, std::vector<std::string> only)
    : m_scanner(std::make_unique<FrameScanner>(std::move(definition))), m_only(std::move(only))
{
}

// Defaulted here, where FrameScanner is a complete type, as the unique_ptr needs to destroy one.
FieldRowWriter::~FieldRowWriter() = default;
FieldRowWriter::FieldRowWriter(FieldRowWriter &&) noexcept = default;
FieldRowWriter &FieldRowWriter::operator=(FieldRowWriter &&) noexcept = default;

const FrameDefinition &FieldRowWriter::definition() const
{
    return m_scanner->definition();
}

void FieldRowWriter::setDefinition(DefinitionPtr definition)
{
    if (!definition)
        definition = DefaultDefinition();
    // An equal definition leaves the scanner as it is, along with any frame it is in the middle
    // of; a different one starts a fresh scanner.
    if (SameDefinition(*definition, m_scanner->definition()))
        return;
    *m_scanner = FrameScanner(std::move(definition));
    // The columns stay as begin() chose them, since the header may be out already; only the way
    // from columns to fields is worked out anew. Before begin() there are no columns to map.
    if (m_begun)
        mapColumns(m_scanner->definition());
}

// Settles the columns once, from the definition in force at the first call. A field whose values
// have names gets two: with fields speed and mode, where mode has value names, the columns are
// speed, mode and mode_name.
void FieldRowWriter::begin(ExportWriter &out)
{
    if (m_begun)
        return;
    m_begun = true;
    std::vector<std::string> names;
    const auto wanted = [this](const std::string &name) {
        return m_only.empty() || std::find(m_only.begin(), m_only.end(), name) != m_only.end();
    };
    const FrameDefinition &definition = m_scanner->definition();
    // With kinds: the kind of each frame ("frame_kind", beside the line's "kind"), then the
    // fields of every kind, one column for the fields of one name.
    m_kindColumn = !definition.kinds.empty() && wanted("frame_kind");
    if (m_kindColumn)
        names.emplace_back("frame_kind");
    // Fields of the same name in different kinds share a column, and the first one met decides
    // whether there is a _name column beside it.
    const auto add = [&](const Field &field) {
        if (!wanted(field.name) ||
            std::any_of(m_columns.begin(), m_columns.end(),
                        [&](const Column &c) { return c.field == field.name; }))
            return;
        m_columns.push_back({field.name, false});
        names.push_back(field.name);
        if (!field.names.empty()) {
            m_columns.push_back({field.name, true});
            names.push_back(field.name + "_name");
        }
    };
    for (const Field &field : definition.fields)
        add(field);
    for (const FrameKind &kind : definition.kinds)
        for (const Field &field : kind.fields)
            add(field);
    // Fields asked for that the first definition lacks still get their columns, for the
    // frames of a later one.
    for (const std::string &name : m_only) {
        // The kind column is not in m_columns, so without this test it would be added a second
        // time as a field.
        if (name == "frame_kind" && m_kindColumn)
            continue;
        if (std::none_of(m_columns.begin(), m_columns.end(),
                         [&](const Column &c) { return c.field == name; })) {
            m_columns.push_back({name, false});
            names.push_back(name);
        }
    }
    // Has to reach the writer before its first row, because a writer that has started ignores new
    // names.
    out.setExtraColumns(std::move(names));
    mapColumns(m_scanner->definition());
}

void FieldRowWriter::line(ExportWriter &out, Micros time, std::span<const std::uint8_t> bytes)
{
    // The row's time is that of the line being fed when the scanner reports the frame. Frames
    // reported as not ok get no row.
    m_scanner->feed(bytes.data(), bytes.size(), [&](std::span<const std::uint8_t> frame, bool ok) {
        if (ok)
            this->frame(out, time, frame, m_scanner->definition(), m_scanner->kind());
    });
}

void FieldRowWriter::frame(ExportWriter &out, Micros time, std::span<const std::uint8_t> frame,
                           const FrameDefinition &definition, int kind)
{
    begin(out);
    // Compared by address, so the mapping is rebuilt only when frames come with another definition
    // object.
    if (&definition != m_mappedFor)
        mapColumns(definition);
    // A kind the definition does not have is treated as no kind, -1, which also keeps the indexes
    // below within their tables.
    if (kind < 0 || std::size_t(kind) >= definition.kinds.size())
        kind = -1;
    // Row 0 is for frames of no kind and row k + 1 for kind k, so a definition with two kinds has
    // three rows.
    const std::vector<int> &fieldOf = m_fieldOf[std::size_t(kind) + 1];
    const std::vector<const Field *> fields = FieldsOf(definition, kind);
    const std::size_t first = m_kindColumn ? 1 : 0;
    if (m_kindColumn)
        m_cells[0] = kind >= 0 ? definition.kinds[std::size_t(kind)].name : std::string();
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        std::string &cell = m_cells[first + i];
        cell.clear();
        // This kind of frame has no such field; the cell stays empty but keeps its place in the
        // row.
        if (fieldOf[i] < 0)
            continue;
        const Field &field = *fields[std::size_t(fieldOf[i])];
        const FieldValue value = definition.decode(field, frame);
        if (m_columns[i].valueName) {
            cell = value.name;
        } else {
            char number[32];
            // At most ten significant digits and no trailing zeros: 0.5 is written as 0.5 and
            // 4294967295 in full.
            std::snprintf(number, sizeof number, "%.10g", value.value);
            cell = number;
        }
    }
    out.writeFrame(time, frame, m_cells);
}

// Works out, for each kind and for no kind, which field fills each column, so that frame() need
// not search by name for every frame. -1 marks a column without a field, and a field's value and
// _name columns map to the same index.
void FieldRowWriter::mapColumns(const FrameDefinition &definition)
{
    m_mappedFor = &definition;
    m_fieldOf.assign(definition.kinds.size() + 1, std::vector<int>(m_columns.size(), -1));
    for (int kind = -1; kind < int(definition.kinds.size()); ++kind) {
        const std::vector<const Field *> fields = FieldsOf(definition, kind);
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field *f) {
                return f->name == m_columns[i].field;
            });
            if (it != fields.end())
                m_fieldOf[std::size_t(kind) + 1][i] = int(it - fields.begin());
        }
    }
    m_cells.resize(m_columns.size() + (m_kindColumn ? 1 : 0));
}

namespace {

// Copies every record but the frame definition marks, which are no lines; false when
// `progress` stopped it.
bool CopyRecords(RecordingReader &reader, ExportWriter &out,
                 const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    return ForEachRecord(reader, progress, [&out](const Record &record, std::uint64_t) {
        if (record.mark != SessionMark::Definition)
            out.write(record.kind, record.time, record.bytes);
    });
}

} // namespace

// Hands over the records in order, each with its offset, and returns false if progress asked to
// stop. An empty progress function is allowed, and then the records are read through to the end.
bool ForEachRecord(RecordingReader &reader,
                   const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress,
                   const std::function<void(const Record &record, std::uint64_t offset)> &each)
{
    Record record;
    std::uint64_t nextReport = ProgressEvery;
    while (reader.next(record)) {
        each(record, reader.recordOffset());
        if (progress && reader.position() >= nextReport) {
            if (!progress(reader.position(), reader.size()))
                return false;
            // Counted from the position reached, not in fixed steps, so a long record brings one
            // report and not several: after a report at 70000 the next is due at 135536.
            nextReport = reader.position() + ProgressEvery;
        }
    }
    // The last report always shows the whole size, even for a recording too short for any other,
    // and its answer counts too: false here still means stopped.
    return !progress || progress(reader.size(), reader.size());
}

std::vector<ReadProblem>
ExportRecording(const std::string &recording, const std::string &output, ExportFormat format,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    // The recording is opened first: one that cannot be read leaves no file behind.
    RecordingReader reader(recording);
    ExportWriter out(output, format);
    // When progress stops the copy, finish() is not called and the writer's destructor removes the
    // partial file, leaving any earlier file at `output` as it was.
    if (CopyRecords(reader, out, progress))
        out.finish();
    return reader.problems();
}

// Leaves finish() to the caller, who may have more to write to `out`; whether the copy was stopped
// is known to the caller from its own progress function.
std::vector<ReadProblem>
ExportRecording(const std::string &recording, ExportWriter &out,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    RecordingReader reader(recording);
    CopyRecords(reader, out, progress);
    return reader.problems();
}

} // namespace hexframe
