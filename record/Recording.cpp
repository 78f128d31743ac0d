#include "record/Recording.h"

#include "record/Crc32c.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hexframe {

namespace {

constexpr std::uint8_t Magic[8] = {0x48, 0x58, 0x52, 0x45, 0x43, 0x0D, 0x0A, 0x1A};
constexpr std::size_t HeaderLengthV1 = 24;
static_assert(recording::HeaderLength == HeaderLengthV1);
// A later version may grow its header, but never past this: a length beyond it is damage.
constexpr std::size_t MaxHeaderLength = 4096;
constexpr std::uint8_t SyncMask = 0xF0;
constexpr std::uint8_t Sync = 0xA0;
// The kind in a record's first byte: a line's LineKind, or one of the session marks.
constexpr std::uint8_t MaxLineKind = std::uint8_t(LineKind::Text);
constexpr std::uint8_t OpenedKind = 3;
constexpr std::uint8_t ClosedKind = 4;
constexpr std::uint8_t DefinitionKind = 5;
constexpr std::uint8_t SequenceKind = 6;
constexpr std::uint8_t MaxKindV1 = MaxLineKind;
constexpr std::uint8_t MaxKindV2 = ClosedKind;
constexpr std::uint8_t MaxKind = SequenceKind;
constexpr std::size_t MaxTimeVarint = 10;  // 64 bits, 7 a byte
constexpr std::size_t MaxLengthVarint = 3; // enough for MaxLineBytes (2^20 < 2^21)
constexpr std::size_t MaxRecordHead = 1 + MaxTimeVarint + MaxLengthVarint;
constexpr std::size_t CrcBytes = 4;
static_assert(recording::MaxLineBytes < (std::size_t(1) << (7 * MaxLengthVarint)));

void PutLE(std::uint8_t *p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

std::uint64_t GetLE(const std::uint8_t *p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

std::uint8_t *PutVarint(std::uint8_t *p, std::uint64_t v)
{
    while (v >= 0x80) {
        *p++ = std::uint8_t(v | 0x80);
        v >>= 7;
    }
    *p++ = std::uint8_t(v);
    return p;
}

} // namespace

namespace recording {

void EncodeHeader(std::vector<std::uint8_t> &out, Micros start)
{
    const std::size_t at = out.size();
    out.resize(at + HeaderLengthV1);
    std::uint8_t *p = out.data() + at;
    std::memcpy(p, Magic, sizeof Magic);
    PutLE(p + 8, Version, 2);
    PutLE(p + 10, HeaderLengthV1, 2);
    PutLE(p + 12, std::uint64_t(start), 8);
    PutLE(p + 20, Crc32c({p, 20}), 4);
}

void EncodeUnsealedRecord(std::vector<std::uint8_t> &out, Micros start, LineKind kind, Micros time,
                          std::span<const std::uint8_t> bytes, SessionMark mark)
{
    if (bytes.size() > MaxLineBytes)
        throw std::length_error("recording: a line of " + std::to_string(bytes.size()) +
                                " bytes is over the limit");
    if (std::uint8_t(kind) > MaxLineKind)
        throw std::invalid_argument("recording: unknown line kind");
    if (mark != SessionMark::None && kind != LineKind::Text)
        throw std::invalid_argument("recording: a session mark is text");
    const std::uint8_t code = mark == SessionMark::Opened       ? OpenedKind
                              : mark == SessionMark::Closed     ? ClosedKind
                              : mark == SessionMark::Definition ? DefinitionKind
                              : mark == SessionMark::Sequence   ? SequenceKind
                                                                : std::uint8_t(kind);
    const std::size_t at = out.size();
    out.resize(at + MaxRecordHead + bytes.size() + CrcBytes);
    std::uint8_t *p = out.data() + at;
    *p++ = std::uint8_t(Sync | code);
    // Unsigned, so that any two times have a difference (modulo 2^64) and adding it back to
    // the start restores the time exactly; zigzag keeps small negative offsets short.
    const auto delta = std::int64_t(std::uint64_t(time) - std::uint64_t(start));
    p = PutVarint(p, (std::uint64_t(delta) << 1) ^ std::uint64_t(delta >> 63));
    p = PutVarint(p, bytes.size());
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    p += bytes.size();
    PutLE(p, 0, 4);
    out.resize(std::size_t(p + CrcBytes - out.data()));
}

void SealRecords(std::span<std::uint8_t> records)
{
    std::uint8_t *p = records.data();
    std::uint8_t *const end = p + records.size();
    while (p < end) {
        std::uint8_t *q = p + 1;
        while (*q & 0x80)
            ++q;
        ++q;
        std::size_t count = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = *q++;
            count |= std::size_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                break;
        }
        q += count;
        PutLE(q, Crc32c({p, std::size_t(q - p)}), 4);
        p = q + CrcBytes;
    }
}

void EncodeRecord(std::vector<std::uint8_t> &out, Micros start, LineKind kind, Micros time,
                  std::span<const std::uint8_t> bytes, SessionMark mark)
{
    const std::size_t at = out.size();
    EncodeUnsealedRecord(out, start, kind, time, bytes, mark);
    SealRecords(std::span(out).subspan(at));
}

Parsed ParseRecord(std::span<const std::uint8_t> bytes, Micros start, std::uint16_t version,
                   bool check, RecordView &out, std::size_t &length, std::string &why)
{
    length = 0;
    const std::size_t avail = bytes.size();
    if (avail == 0)
        return Parsed::Torn;
    const std::uint8_t *p = bytes.data();
    const std::uint8_t sync = p[0];
    if ((sync & SyncMask) != Sync) {
        why = "no record starts here";
        return Parsed::Bad;
    }
    const std::uint8_t kind = sync & ~SyncMask;
    if (kind > (version == 1 ? MaxKindV1 : version == 2 ? MaxKindV2 : MaxKind)) {
        why = "unknown line kind " + std::to_string(kind);
        return Parsed::Bad;
    }
    std::size_t i = 1;
    std::uint64_t zigzag = 0;
    for (std::size_t n = 0;; ++n) {
        if (n == MaxTimeVarint) {
            why = "its time is damaged";
            return Parsed::Bad;
        }
        if (i >= avail)
            return Parsed::Torn;
        const std::uint8_t b = p[i++];
        if (n == MaxTimeVarint - 1 && b > 1) {
            why = "its time is damaged";
            return Parsed::Bad;
        }
        zigzag |= std::uint64_t(b & 0x7F) << (7 * n);
        if (!(b & 0x80))
            break;
    }
    std::size_t count = 0;
    for (std::size_t n = 0;; ++n) {
        if (n == MaxLengthVarint) {
            why = "its length is damaged";
            return Parsed::Bad;
        }
        if (i >= avail)
            return Parsed::Torn;
        const std::uint8_t b = p[i++];
        count |= std::size_t(b & 0x7F) << (7 * n);
        if (!(b & 0x80))
            break;
    }
    if (count > MaxLineBytes) {
        why = "its length " + std::to_string(count) + " is over the limit";
        return Parsed::Bad;
    }
    const std::size_t head = i;
    const std::size_t whole = head + count + CrcBytes;
    if (avail < whole) {
        length = whole;
        return Parsed::Torn;
    }
    const std::size_t checked = whole - CrcBytes;
    if (check && Crc32c({p, checked}) != GetLE(p + checked, 4)) {
        why = "its check fails";
        return Parsed::Bad;
    }
    out.kind = kind > MaxLineKind ? LineKind::Text : LineKind(kind);
    out.mark = kind == OpenedKind       ? SessionMark::Opened
               : kind == ClosedKind     ? SessionMark::Closed
               : kind == DefinitionKind ? SessionMark::Definition
               : kind == SequenceKind   ? SessionMark::Sequence
                                        : SessionMark::None;
    const std::uint64_t delta = (zigzag >> 1) ^ (~(zigzag & 1) + 1);
    out.time = Micros(std::uint64_t(start) + delta);
    out.bytes = bytes.subspan(head, count);
    length = whole;
    return Parsed::Ok;
}

} // namespace recording

struct RecordingReader::Source
{
    ~Source()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Makes [off, off + n) readable at window(off), as far as the file goes, and returns how
    // much of it there is. Offsets asked for never go back before the last one, so what lies
    // before it is dropped and the window stays within one record and one block.
    std::size_t have(std::uint64_t off, std::size_t n)
    {
        const std::uint64_t end = std::min<std::uint64_t>(off + n, size);
        if (off >= end)
            return 0;
        if (end > windowStart + window.size()) {
            if (off > windowStart) {
                const std::size_t drop =
                    std::size_t(std::min<std::uint64_t>(off - windowStart, window.size()));
                window.erase(window.begin(), window.begin() + std::ptrdiff_t(drop));
                windowStart += drop;
            }
            while (windowStart + window.size() < end) {
                const std::uint64_t from = windowStart + window.size();
                const std::size_t want = std::size_t(std::min<std::uint64_t>(block, size - from));
                const std::size_t got = read(from, want);
                if (got < want) {
                    size = from + got; // it shrank since it was opened
                    break;
                }
            }
        }
        const std::uint64_t avail = windowStart + window.size();
        return off >= avail ? 0 : std::size_t(std::min<std::uint64_t>(end, avail) - off);
    }

    const std::uint8_t *at(std::uint64_t off) const
    {
        return window.data() + std::size_t(off - windowStart);
    }

    // Appends up to `n` bytes from `from` to the window; returns how many there were.
    std::size_t read(std::uint64_t from, std::size_t n)
    {
        const std::size_t old = window.size();
        window.resize(old + n);
        std::size_t got = 0;
        if (fd < 0) {
            got = std::size_t(std::min<std::uint64_t>(n, memory.size() - from));
            std::memcpy(window.data() + old, memory.data() + from, got);
        } else {
            while (got < n) {
                const ssize_t r =
                    ::pread(fd, window.data() + old + got, n - got, off_t(from + got));
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0 && errno == ESPIPE) // a terminal, and the like
                    throw std::runtime_error(what + ": a device, not a recording file");
                if (r < 0)
                    throw std::runtime_error(what + ": " + std::strerror(errno));
                if (r == 0)
                    break;
                got += std::size_t(r);
            }
        }
        window.resize(old + got);
        return got;
    }

    void readHeader()
    {
        const std::size_t avail = have(0, HeaderLengthV1);
        auto notOne = [&](const char *why) {
            return std::runtime_error(what + ": not a recording (" + why + ")");
        };
        if (avail == 0)
            throw notOne(device ? "nothing could be read from it" : "the file is empty");
        if (avail < sizeof Magic || std::memcmp(at(0), Magic, sizeof Magic) != 0)
            throw notOne("it does not start as one");
        if (avail < 12)
            throw notOne("its header is cut short");
        const auto version = std::uint16_t(GetLE(at(8), 2));
        const auto length = std::size_t(GetLE(at(10), 2));
        if (length < HeaderLengthV1 || length > MaxHeaderLength)
            throw notOne("its header is damaged");
        if (have(0, length) < length)
            throw notOne("its header is cut short");
        if (Crc32c({at(0), length - CrcBytes}) != GetLE(at(length - CrcBytes), 4))
            throw notOne("its header is damaged");
        if (version > recording::Version)
            throw std::runtime_error(what + ": recorded by a newer hexframe (version " +
                                     std::to_string(version) + ")");
        // Version 2 only added kinds of record: its header is version 1's.
        if (version == 0 || length != HeaderLengthV1)
            throw notOne("its header is damaged");
        header.version = version;
        header.start = Micros(GetLE(at(12), 8));
        first = length;
        pos = length;
    }

    // Decodes the record at `off`, reading as much of the file as it needs.
    recording::Parsed parse(std::uint64_t off, recording::RecordView &out, std::size_t &length,
                            std::string &why)
    {
        const std::size_t avail = have(off, MaxRecordHead);
        if (avail == 0) {
            length = 0;
            return recording::Parsed::Torn;
        }
        const recording::Parsed result = recording::ParseRecord(
            {at(off), avail}, header.start, header.version, true, out, length, why);
        if (result != recording::Parsed::Torn || length <= avail)
            return result;
        // The head says how long the record is: read the rest (the window may move).
        const std::size_t whole = have(off, length);
        if (whole < length)
            return recording::Parsed::Torn;
        return recording::ParseRecord({at(off), whole}, header.start, header.version, true, out,
                                      length, why);
    }

    // The first offset from `from` on at which a whole record checks out; `size` for none.
    std::uint64_t resync(std::uint64_t from)
    {
        recording::RecordView view;
        std::size_t length = 0;
        std::string why;
        for (std::uint64_t off = from; off < size; ++off) {
            if (have(off, 1) == 0)
                break;
            if ((*at(off) & SyncMask) != Sync)
                continue;
            if (parse(off, view, length, why) == recording::Parsed::Ok)
                return off;
        }
        return size;
    }

    bool next(Record &out)
    {
        while (!ended && have(pos, 1) > 0) {
            recording::RecordView view;
            std::size_t length = 0;
            std::string why;
            const recording::Parsed result = parse(pos, view, length, why);
            if (result == recording::Parsed::Ok) {
                last = pos;
                out.kind = view.kind;
                out.time = view.time;
                out.bytes.assign(view.bytes.begin(), view.bytes.end());
                out.mark = view.mark;
                pos += length;
                return true;
            }
            const std::uint64_t damaged = pos;
            pos = resync(pos + 1);
            if (result == recording::Parsed::Torn) {
                if (pos >= size) {
                    torn = true;
                    break;
                }
                // Whole records follow, so this one's length was damaged rather than cut.
                why = "its length runs past the records after it";
            }
            problems.push_back({damaged, why});
        }
        ended = true;
        pos = size;
        return false;
    }

    void seek(std::uint64_t offset)
    {
        const std::uint64_t from = std::clamp(offset, first, size);
        // The window only moves forward: it starts afresh where the search does.
        window.clear();
        windowStart = from;
        problems.clear();
        torn = false;
        ended = false;
        pos = resync(from);
    }

    std::string what;
    int fd = -1;
    std::vector<std::uint8_t> memory; // the bytes, when they are not a file's
    std::uint64_t size = 0;
    bool device = false; // not a regular file: its size is not known
    std::size_t block = 0;
    std::vector<std::uint8_t> window; // bytes [windowStart, windowStart + window.size())
    std::uint64_t windowStart = 0;
    RecordingHeader header;
    std::uint64_t first = 0; // where the records start, after the header
    std::uint64_t pos = 0;   // where the next record starts
    std::uint64_t last = 0;  // where the record last returned starts
    std::vector<ReadProblem> problems;
    bool torn = false;
    bool ended = false;
};

namespace {
// Large enough that a file is read in few system calls, small beside a line's limit.
constexpr std::size_t FileBlock = std::size_t(256) << 10;
// Small, so that reading from memory (tests, the fuzzer) crosses block boundaries inside
// records as reading a file does.
constexpr std::size_t MemoryBlock = 4096;
} // namespace

RecordingReader::RecordingReader(std::unique_ptr<Source> source, const std::string &what)
    : m_source(std::move(source))
{
    m_source->what = what;
    m_source->readHeader();
}

RecordingReader::RecordingReader(const std::string &path)
{
    auto source = std::make_unique<Source>();
    source->what = path;
    // Opened without blocking: a pipe that nobody writes to would hold the open up for ever.
    source->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source->fd < 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    struct stat st
    {
    };
    if (::fstat(source->fd, &st) != 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        throw std::runtime_error(path + ": " + std::strerror(EISDIR));
    // A recording is read from a file, at the places its records stand; a pipe cannot be.
    if (S_ISFIFO(st.st_mode))
        throw std::runtime_error(path + ": a pipe, not a recording file");
    // A device (/dev/zero) tells no size: its first bytes are read as a header would be, so
    // that it is refused for what they are; it is no recording file whatever they are.
    source->device = !S_ISREG(st.st_mode);
    source->size = source->device ? MaxHeaderLength : std::uint64_t(st.st_size);
    source->block = FileBlock;
    source->readHeader();
    if (source->device)
        throw std::runtime_error(path + ": a device, not a recording file");
    m_source = std::move(source);
}

RecordingReader RecordingReader::fromBytes(std::vector<std::uint8_t> bytes, const std::string &what)
{
    auto source = std::make_unique<Source>();
    source->size = bytes.size();
    source->memory = std::move(bytes);
    source->block = MemoryBlock;
    return RecordingReader(std::move(source), what);
}

RecordingReader::RecordingReader(RecordingReader &&) noexcept = default;
RecordingReader &RecordingReader::operator=(RecordingReader &&) noexcept = default;
RecordingReader::~RecordingReader() = default;

const RecordingHeader &RecordingReader::header() const
{
    return m_source->header;
}

bool RecordingReader::next(Record &out)
{
    return m_source->next(out);
}

const std::vector<ReadProblem> &RecordingReader::problems() const
{
    return m_source->problems;
}

bool RecordingReader::tornTail() const
{
    return m_source->torn;
}

void RecordingReader::seek(std::uint64_t offset)
{
    m_source->seek(offset);
}

std::uint64_t RecordingReader::recordOffset() const
{
    return m_source->last;
}

std::uint64_t RecordingReader::position() const
{
    return m_source->pos;
}

std::uint64_t RecordingReader::size() const
{
    return m_source->size;
}

} // namespace hexframe
