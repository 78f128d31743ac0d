#include "record/Export.h"

#include "frame/HexByteText.h"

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
constexpr std::uint64_t ProgressEvery = std::uint64_t(64) << 10;
constexpr char CsvHeader[] = "time,delta_us,kind,length,hex\r\n";

std::system_error SystemError(const std::string &what)
{
    return std::system_error(errno, std::generic_category(), what);
}

void AppendNumber(std::string &out, std::int64_t v)
{
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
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

std::string_view LineFormatter::header() const
{
    return m_format == ExportFormat::Csv ? std::string_view(CsvHeader) : std::string_view();
}

void LineFormatter::append(std::string &out, LineKind kind, Micros time,
                           std::span<const std::uint8_t> bytes)
{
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
    for (int i = 5; i >= 0; --i, micros /= 10)
        us[i] = char('0' + micros % 10);
    out.append(us, sizeof us);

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
        if (m_lines > 0)
            AppendNumber(out, time - m_previous);
        out += kind == LineKind::Send       ? ",send,"
               : kind == LineKind::Received ? ",receive,"
                                            : ",text,";
        AppendNumber(out, std::int64_t(n));
        out += ',';
        if (kind == LineKind::Text) {
            AppendCsvField(out, bytes);
        } else if (n > 0) {
            // " AA 00 03" without its first space.
            const std::size_t at = out.size();
            out.resize(at + HexBytesLength(n, HexSpacing::Before));
            WriteHexBytes(bytes, HexSpacing::Before, out.begin() + std::ptrdiff_t(at));
            out.erase(at, 1);
        }
        out += "\r\n";
    }
    m_previous = time;
    ++m_lines;
}

ExportWriter::ExportWriter(const std::string &path, ExportFormat format)
    : m_path(path), m_partPath(path + ".part"), m_formatter(format)
{
    m_fd = ::open(m_partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        throw SystemError("cannot create " + m_partPath);
    m_buffer.reserve(SpillBytes + (std::size_t(4) << 20));
    m_buffer += m_formatter.header();
}

ExportWriter::ExportWriter(Stream stream, ExportFormat format)
    : m_path(std::move(stream.name)), m_formatter(format), m_fd(stream.fd)
{
    m_buffer.reserve(SpillBytes + (std::size_t(4) << 20));
    m_buffer += m_formatter.header();
}

ExportWriter::~ExportWriter()
{
    if (m_partPath.empty())
        return; // finished, or a stream, whose descriptor stays its owner's
    if (m_fd >= 0)
        ::close(m_fd);
    ::unlink(m_partPath.c_str());
}

void ExportWriter::write(LineKind kind, Micros time, std::span<const std::uint8_t> bytes)
{
    m_formatter.append(m_buffer, kind, time, bytes);
    if (m_buffer.size() >= SpillBytes)
        spill();
}

void ExportWriter::spill()
{
    const char *p = m_buffer.data();
    std::size_t n = m_buffer.size();
    while (n > 0) {
        const ssize_t w = ::write(m_fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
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
    spill();
    if (m_partPath.empty())
        return; // a stream: nothing to sync or rename
    // On disk before it takes the name, so that a crash leaves the old file or the whole new
    // one, never a short one under the name.
    if (::fsync(m_fd) != 0)
        throw SystemError("cannot write " + m_partPath);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        throw SystemError("cannot write " + m_partPath);
    if (::rename(m_partPath.c_str(), m_path.c_str()) != 0)
        throw SystemError("cannot rename " + m_partPath + " to " + m_path);
    m_partPath.clear();
}

namespace {

// Copies every record; false when `progress` stopped it.
bool CopyRecords(RecordingReader &reader, ExportWriter &out,
                 const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    Record record;
    std::uint64_t nextReport = ProgressEvery;
    while (reader.next(record)) {
        // A session mark's kind is Text; the frame definition in force is not a line.
        if (record.mark != SessionMark::Definition)
            out.write(record.kind, record.time, record.bytes);
        if (progress && reader.position() >= nextReport) {
            if (!progress(reader.position(), reader.size()))
                return false;
            nextReport = reader.position() + ProgressEvery;
        }
    }
    return !progress || progress(reader.size(), reader.size());
}

} // namespace

std::vector<ReadProblem>
ExportRecording(const std::string &recording, const std::string &output, ExportFormat format,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    // The recording is opened first: one that cannot be read leaves no file behind.
    RecordingReader reader(recording);
    ExportWriter out(output, format);
    if (CopyRecords(reader, out, progress))
        out.finish();
    return reader.problems();
}

std::vector<ReadProblem>
ExportRecording(const std::string &recording, ExportWriter &out,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    RecordingReader reader(recording);
    CopyRecords(reader, out, progress);
    return reader.problems();
}

} // namespace hexframe
