#include "log/TrafficLog.h"

#include "frame/HexByteText.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <system_error>

namespace hexframe {

TrafficLog::~TrafficLog() = default;

namespace {

// The log's chunks are mapped from the system one by one rather than taken from the heap, so
// that a chunk let go of (read back from the file, or cleared) goes back to the system at once
// instead of leaving a hole in the heap, and the pages of a chunk not yet filled cost nothing.
template <class T> std::shared_ptr<T[]> MappedArray(std::size_t n)
{
    const std::size_t bytes = n * sizeof(T);
    void *p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    try {
        return std::shared_ptr<T[]>(static_cast<T *>(p), [bytes](T *q) { ::munmap(q, bytes); });
    } catch (...) {
        ::munmap(p, bytes);
        throw;
    }
}

// Element `i` of a chunk. The chunk's own operator[] takes a signed index; a row's place in
// its chunk is unsigned.
template <class T> T &At(const std::shared_ptr<T[]> &chunk, std::size_t i)
{
    return chunk.get()[i];
}

// A frame mark in 16 bits, for a line read back from a file: the frames (8), failed (1), the
// bytes held (5).
std::uint16_t PackMark(FrameMark mark)
{
    return std::uint16_t(mark.frames | (mark.failed ? 0x100u : 0u) | (mark.held << 9));
}

FrameMark UnpackMark(std::uint16_t bits)
{
    return {std::uint64_t(bits & 0xFF), (bits & 0x100) != 0, std::uint64_t(bits >> 9)};
}

} // namespace

void TrafficLog::follow(const RecordingWriter *writer)
{
    const std::uint64_t serial = writer ? writer->serial() : 0;
    if (serial == m_writerSerial)
        return;
    // The lines that went to the writer before stay in memory: its file is no longer followed,
    // and a writer made later could even have the same address.
    for (std::size_t c = m_chunksLooked; c < m_placed.size(); ++c) {
        if (m_writer && m_placed[c].source == m_writer)
            m_placed[c].whole = false;
    }
    m_writerFile.reset();
    m_writer = writer;
    m_writerSerial = serial;
}

void TrafficLog::readBackFrom(std::shared_ptr<const RecordFile> file)
{
    m_backing = std::move(file);
}

void TrafficLog::appendSend(Micros time, const std::uint8_t *bytes, std::size_t length,
                            const RecordPlace &at)
{
    append(LineKind::Send, time, bytes, length, 0, at);
}

std::uint64_t TrafficLog::markBits(FrameMark mark)
{
    const std::uint64_t frames = std::min(mark.frames, FrameMark::MaxFrames);
    const std::uint64_t failed = mark.failed && frames > 0 ? 1 : 0;
    const std::uint64_t held = std::min(mark.held, FrameMark::MaxHeld);
    return (held << HeldShift) | (failed << FailedShift) | (frames << FramesShift);
}

void TrafficLog::appendReceived(Micros time, const std::uint8_t *bytes, std::size_t length,
                                FrameMark mark, const RecordPlace &at)
{
    append(LineKind::Received, time, bytes, length, markBits(mark), at);
}

void TrafficLog::appendText(Micros time, QStringView text, const RecordPlace &at)
{
    const QByteArray utf8 = text.toUtf8();
    append(LineKind::Text, time, reinterpret_cast<const std::uint8_t *>(utf8.constData()),
           std::size_t(utf8.size()), 0, at);
}

void TrafficLog::appendLine(LineKind kind, Micros time, const std::uint8_t *bytes,
                            std::size_t length, FrameMark mark, const RecordPlace &at)
{
    switch (kind) {
    case LineKind::Send:
    case LineKind::Text: append(kind, time, bytes, length, 0, at); return;
    case LineKind::Received: append(kind, time, bytes, length, markBits(mark), at); return;
    }
    throw std::invalid_argument("unknown line kind");
}

TrafficLog TrafficLog::snapshot() const
{
    TrafficLog copy;
    copy.m_data = m_data;
    copy.m_index = m_index;
    copy.m_times = m_times;
    copy.m_stretches = m_stretches;
    copy.m_recorded = m_recorded;
    copy.m_chunkStart = m_chunkStart;
    copy.m_bytes = m_bytes;
    copy.m_lines = m_lines;
    copy.m_frozen = true;
    return copy;
}

void TrafficLog::append(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
                        std::uint64_t markBits, const RecordPlace &at)
{
    store(kind, time, bytes, length, markBits);
    follow(at.recording);
    // A line the recording did not take (end 0) keeps its chunk in memory.
    place(m_writer, at.offset, at.end);
    if ((m_lines & (BlockRows - 1)) == 0)
        readBack();
}

void TrafficLog::appendRecorded(LineKind kind, Micros time, const std::uint8_t *bytes,
                                std::size_t length, FrameMark mark, std::uint64_t offset,
                                std::uint64_t end)
{
    store(kind, time, bytes, length, kind == LineKind::Received ? markBits(mark) : 0);
    place(m_backing.get(), offset, end);
    if ((m_lines & (ChunkRows - 1)) == 0)
        readBack();
}

void TrafficLog::place(const void *source, std::uint64_t offset, std::uint64_t end)
{
    const std::size_t row = m_lines - 1;
    Placement &placed = m_placed[row >> IndexChunkBits];
    const std::size_t inChunk = row & (IndexChunkSize - 1);
    if (inChunk == 0)
        placed.source = source;
    // A file that holds only lines (one looked at) holds them one right after another; in the
    // one being written, Open COM and Close records may lie between them.
    const bool inOrder = end > offset && offset >= placed.end &&
                         (inChunk == 0 || source != m_backing.get() || offset == placed.end);
    if (!source || source != placed.source || !inOrder) {
        placed.whole = false;
        return;
    }
    if (!placed.whole)
        return;
    if (inChunk % BlockRows == 0)
        placed.blocks.push_back(offset); // reserved with the chunk
    placed.end = end;
}

void TrafficLog::readBack()
{
    // Only chunks that are full, oldest first; one whose lines are not all in one file stays.
    const std::size_t full = m_lines >> IndexChunkBits;
    while (m_chunksLooked < full) {
        const Placement &placed = m_placed[m_chunksLooked];
        if (!placed.whole || !placed.source) {
            ++m_chunksLooked;
            continue;
        }
        std::shared_ptr<const RecordFile> file;
        if (m_backing && placed.source == m_backing.get()) {
            file = m_backing;
        } else if (m_writer && placed.source == m_writer) {
            if (m_writer->writtenBytes() < placed.end)
                return; // still on its way to the disk: looked at again later
            if (!m_writerFile) {
                try {
                    m_writerFile = std::make_shared<const RecordFile>(
                        m_writer->path(), m_writer->start(), recording::Version, false);
                } catch (const std::exception &) {
                    // A file that cannot be read back (taken away already): its lines go on
                    // being recorded, and stay in memory as well.
                    for (std::size_t c = m_chunksLooked; c < m_placed.size(); ++c)
                        m_placed[c].whole = m_placed[c].whole && m_placed[c].source != m_writer;
                    continue;
                }
            }
            file = m_writerFile;
        } else {
            ++m_chunksLooked; // a writer or file no longer followed
            continue;
        }
        try {
            readBack(m_chunksLooked, file);
        } catch (const std::bad_alloc &) {
            return; // kept in memory; tried again at the next chunk
        }
        ++m_chunksLooked;
    }
}

void TrafficLog::readBack(std::size_t chunk, const std::shared_ptr<const RecordFile> &file)
{
    auto recorded = std::make_shared<Recorded>();
    recorded->file = file;
    recorded->blocks = m_placed[chunk].blocks;
    // The chunk's frame marks, each as an index into the few different ones it has: steady
    // traffic has two or three (a send's none, a whole frame, ...), a bit or two a line.
    const std::size_t first = chunk << IndexChunkBits;
    std::vector<std::int16_t> seen(std::size_t(1) << 14, -1);
    std::vector<std::uint16_t> packed(IndexChunkSize);
    for (std::size_t i = 0; i < IndexChunkSize; ++i) {
        packed[i] = PackMark(frameMark(first + i));
        if (seen[packed[i]] < 0 && recorded->palette.size() <= 256) {
            seen[packed[i]] = std::int16_t(recorded->palette.size());
            recorded->palette.push_back(packed[i]);
        }
    }
    const std::size_t kinds = recorded->palette.size();
    recorded->markBits = kinds <= 1     ? 0
                         : kinds <= 2   ? 1
                         : kinds <= 4   ? 2
                         : kinds <= 16  ? 4
                         : kinds <= 256 ? 8
                                        : 16;
    if (recorded->markBits > 0) {
        const std::size_t bits = recorded->markBits;
        recorded->marks.assign(IndexChunkSize * bits / 64, 0);
        for (std::size_t i = 0; i < IndexChunkSize; ++i) {
            const std::uint64_t value = bits == 16 ? packed[i] : std::uint64_t(seen[packed[i]]);
            recorded->marks[i * bits / 64] |= value << (i * bits % 64);
        }
    }
    if (m_recorded.size() <= chunk)
        m_recorded.resize(chunk + 1);
    m_recorded[chunk] = std::move(recorded);
    // From here on nothing may throw: the chunk's lines are read back from the file.
    m_index[chunk].reset();
    m_times[chunk].reset();
    m_placed[chunk] = Placement{};
    releaseData(chunk);
}

void TrafficLog::releaseData(std::size_t chunk)
{
    // A payload chunk goes once every line with bytes in it is read back from a file.
    const std::uint64_t from = m_chunkStart[chunk];
    const std::uint64_t to = chunk + 1 < m_chunkStart.size() ? m_chunkStart[chunk + 1] : m_bytes;
    if (to == from)
        return;
    for (std::uint64_t d = from >> DataChunkBits; d <= (to - 1) >> DataChunkBits; ++d) {
        const std::uint64_t dataFrom = d << DataChunkBits, dataTo = dataFrom + DataChunkSize;
        // The chunks of lines with bytes in [dataFrom, dataTo).
        std::size_t first =
            std::size_t(std::upper_bound(m_chunkStart.begin(), m_chunkStart.end(), dataFrom) -
                        m_chunkStart.begin());
        first = first > 0 ? first - 1 : 0;
        bool allBack = true;
        for (std::size_t c = first; c < m_chunkStart.size() && m_chunkStart[c] < dataTo; ++c) {
            const std::uint64_t cEnd = c + 1 < m_chunkStart.size() ? m_chunkStart[c + 1] : m_bytes;
            if (cEnd > dataFrom && m_index[c]) {
                allBack = false;
                break;
            }
        }
        // The chunk being appended to may still write into the last payload chunk.
        if (allBack && dataTo <= m_bytes && d < m_data.size())
            m_data[std::size_t(d)].reset();
    }
}

std::size_t TrafficLog::linesInMemory() const
{
    std::size_t lines = m_lines;
    for (const auto &recorded : m_recorded) {
        if (recorded)
            lines -= IndexChunkSize;
    }
    return lines;
}

void TrafficLog::store(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
                       std::uint64_t markBits)
{
    if (m_frozen)
        throw std::logic_error("a snapshot of the log takes no lines");
    // Reserve everything first so that a failed allocation leaves the log unchanged.
    if (length > OffsetMask - m_bytes) // the next line's offset would not fit in its entry
        throw std::bad_alloc();
    const bool newStretch =
        m_stretches.empty() ||
        time - m_stretches.back().base > std::numeric_limits<std::int32_t>::max() ||
        time - m_stretches.back().base < std::numeric_limits<std::int32_t>::min();
    if (newStretch && m_stretches.size() == m_stretches.capacity())
        m_stretches.reserve(std::max<std::size_t>(16, m_stretches.capacity() * 2));
    const std::uint64_t newBytes = m_bytes + length;
    const auto dataChunksNeeded = std::size_t((newBytes + DataChunkSize - 1) >> DataChunkBits);
    const std::size_t indexChunksNeeded = (m_lines >> IndexChunkBits) + 1;
    if (m_data.capacity() < dataChunksNeeded)
        m_data.reserve(std::max(dataChunksNeeded, m_data.capacity() * 2));
    if (m_index.capacity() < indexChunksNeeded) {
        m_index.reserve(std::max(indexChunksNeeded, m_index.capacity() * 2));
        m_times.reserve(m_index.capacity());
    }
    while (m_data.size() < dataChunksNeeded)
        m_data.push_back(MappedArray<std::uint8_t>(DataChunkSize));
    if (m_index.size() < indexChunksNeeded) {
        auto times = MappedArray<std::int32_t>(IndexChunkSize);
        auto index = MappedArray<std::uint64_t>(IndexChunkSize);
        m_placed.reserve(m_index.capacity());
        m_chunkStart.reserve(m_index.capacity());
        Placement placed;
        placed.blocks.reserve(IndexChunkSize / BlockRows);
        m_placed.push_back(std::move(placed));
        m_chunkStart.push_back(m_bytes);
        m_index.push_back(std::move(index));
        m_times.push_back(std::move(times));
    }
    if (newStretch)
        m_stretches.push_back({m_lines, time});

    std::uint64_t at = m_bytes;
    std::size_t left = length;
    while (left > 0) {
        const auto offset = std::size_t(at & (DataChunkSize - 1));
        const std::size_t n = std::min(left, DataChunkSize - offset);
        std::memcpy(m_data[std::size_t(at >> DataChunkBits)].get() + offset, bytes, n);
        bytes += n;
        at += n;
        left -= n;
    }
    At(m_index[m_lines >> IndexChunkBits], m_lines & (IndexChunkSize - 1)) =
        (std::uint64_t(kind) << KindShift) | markBits | m_bytes;
    At(m_times[m_lines >> IndexChunkBits], m_lines & (IndexChunkSize - 1)) =
        std::int32_t(time - m_stretches.back().base);
    m_bytes = newBytes;
    ++m_lines;
}

void TrafficLog::clear()
{
    m_data.clear();
    m_data.shrink_to_fit();
    m_index.clear();
    m_index.shrink_to_fit();
    m_times.clear();
    m_times.shrink_to_fit();
    m_stretches.clear();
    m_stretches.shrink_to_fit();
    m_placed.clear();
    m_placed.shrink_to_fit();
    m_recorded.clear();
    m_recorded.shrink_to_fit();
    m_chunkStart.clear();
    m_chunkStart.shrink_to_fit();
    m_chunksLooked = 0;
    m_blocks = {};
    m_bytes = 0;
    m_lines = 0;
}

const TrafficLog::Block &TrafficLog::block(std::size_t row) const
{
    const std::size_t first = row & ~(BlockRows - 1);
    for (const Block &b : m_blocks) {
        if (b.firstRow == first)
            return b;
    }
    Block &b = m_blocks[m_nextBlock];
    m_nextBlock = (m_nextBlock + 1) % m_blocks.size();
    b.firstRow = std::size_t(-1);
    b.lines.clear();
    b.bytes.clear();
    const Recorded &recorded = *m_recorded[row >> IndexChunkBits];
    const RecordFile &file = *recorded.file;
    const std::size_t want = std::min(BlockRows, m_lines - first);
    std::uint64_t at = recorded.blocks[(row & (IndexChunkSize - 1)) / BlockRows];
    // The block's records, read a piece at a time: a screen's worth of short lines is one read.
    std::vector<std::uint8_t> buffer(std::size_t(16) << 10);
    std::size_t have = 0, used = 0;
    std::string why;
    try {
        while (b.lines.size() < want) {
            recording::RecordView record;
            std::size_t length = 0;
            const recording::Parsed parsed =
                recording::ParseRecord(std::span(buffer).subspan(used, have - used), file.start,
                                       file.version, false, record, length, why);
            if (parsed == recording::Parsed::Torn) {
                // Read on: as much as the record needs when its length is known.
                std::memmove(buffer.data(), buffer.data() + used, have - used);
                at += used;
                have -= used;
                used = 0;
                if (length > buffer.size())
                    buffer.resize(length);
                if (have == buffer.size())
                    buffer.resize(buffer.size() * 2);
                const std::size_t got =
                    file.read(at + have, buffer.data() + have, buffer.size() - have);
                if (got == 0)
                    throw std::runtime_error("the file ends early");
                have += got;
                continue;
            }
            if (parsed == recording::Parsed::Bad)
                throw std::runtime_error(why);
            used += length;
            if (record.mark == SessionMark::Definition ||
                (record.mark != SessionMark::None && !file.marksAreRows))
                continue;
            b.lines.push_back({record.kind, record.time, b.bytes.size(), record.bytes.size()});
            b.bytes.insert(b.bytes.end(), record.bytes.begin(), record.bytes.end());
        }
    } catch (const std::exception &error) {
        // The file was cut short or changed under the log: the lines it no longer holds say so.
        const std::string text =
            "<Error> This line cannot be read back from " + file.path + ": " + error.what();
        const Micros time = b.lines.empty() ? 0 : b.lines.back().time;
        while (b.lines.size() < want) {
            b.lines.push_back({LineKind::Text, time, b.bytes.size(), text.size()});
            b.bytes.insert(b.bytes.end(), text.begin(), text.end());
        }
    }
    b.firstRow = first;
    return b;
}

const TrafficLog::ReadLine &TrafficLog::readLine(std::size_t row, const Block *&in) const
{
    in = &block(row);
    return in->lines[row - in->firstRow];
}

std::uint64_t TrafficLog::entry(std::size_t row) const
{
    return At(m_index[row >> IndexChunkBits], row & (IndexChunkSize - 1));
}

std::uint64_t TrafficLog::lineEnd(std::size_t row) const
{
    if (row + 1 >= m_lines)
        return m_bytes;
    // The next line may start a chunk that is read back from a file, its index let go of.
    const std::size_t next = row + 1;
    if ((next & (IndexChunkSize - 1)) == 0)
        return m_chunkStart[next >> IndexChunkBits];
    return lineStart(next);
}

LineKind TrafficLog::kind(std::size_t row) const
{
    if (!inMemory(row)) {
        const Block *in = nullptr;
        return readLine(row, in).kind;
    }
    return LineKind(entry(row) >> KindShift);
}

Micros TrafficLog::time(std::size_t row) const
{
    if (!inMemory(row)) {
        const Block *in = nullptr;
        return readLine(row, in).time;
    }
    const auto stretch =
        std::upper_bound(m_stretches.begin(), m_stretches.end(), row,
                         [](std::size_t r, const Stretch &s) { return r < s.firstRow; });
    return std::prev(stretch)->base +
           At(m_times[row >> IndexChunkBits], row & (IndexChunkSize - 1));
}

FrameMark TrafficLog::frameMark(std::size_t row) const
{
    if (!inMemory(row)) {
        const Recorded &recorded = *m_recorded[row >> IndexChunkBits];
        const std::size_t i = row & (IndexChunkSize - 1), bits = recorded.markBits;
        if (bits == 0)
            return UnpackMark(recorded.palette.front());
        const std::uint64_t value =
            (recorded.marks[i * bits / 64] >> (i * bits % 64)) & ((std::uint64_t(1) << bits) - 1);
        return UnpackMark(bits == 16 ? std::uint16_t(value) : recorded.palette[value]);
    }
    const std::uint64_t e = entry(row);
    return {(e >> FramesShift) & FramesMask, ((e >> FailedShift) & 1) != 0,
            (e >> HeldShift) & HeldMask};
}

void TrafficLog::copyOut(std::uint64_t from, std::size_t length, std::uint8_t *out) const
{
    while (length > 0) {
        const auto offset = std::size_t(from & (DataChunkSize - 1));
        const std::size_t n = std::min(length, DataChunkSize - offset);
        std::memcpy(out, m_data[std::size_t(from >> DataChunkBits)].get() + offset, n);
        out += n;
        from += n;
        length -= n;
    }
}

std::vector<std::uint8_t> TrafficLog::payload(std::size_t row) const
{
    std::vector<std::uint8_t> out;
    payload(row, out);
    return out;
}

void TrafficLog::payload(std::size_t row, std::vector<std::uint8_t> &out) const
{
    if (!inMemory(row)) {
        const Block *in = nullptr;
        const ReadLine &line = readLine(row, in);
        out.assign(in->bytes.begin() + std::ptrdiff_t(line.from),
                   in->bytes.begin() + std::ptrdiff_t(line.from + line.length));
        return;
    }
    const std::uint64_t start = lineStart(row);
    out.resize(std::size_t(lineEnd(row) - start));
    copyOut(start, out.size(), out.data());
}

QString TrafficLog::text(std::size_t row, std::size_t maxChars) const
{
    if (!inMemory(row)) {
        const Block *in = nullptr;
        const ReadLine &line = readLine(row, in);
        std::size_t length = line.length;
        if (line.kind != LineKind::Text)
            length = std::min(length, maxChars / 3 + 1);
        return ShownText(line.kind, {in->bytes.data() + line.from, length});
    }
    const LineKind lineKind = kind(row);
    const std::uint64_t start = lineStart(row);
    auto length = std::size_t(lineEnd(row) - start);
    if (lineKind != LineKind::Text)
        length = std::min(length, maxChars / 3 + 1); // three characters a byte
    // Rendered from the chunk it lies in; only a line across two chunks is gathered first.
    const auto offset = std::size_t(start & (DataChunkSize - 1));
    if (length == 0) // an empty line may lie where no chunk has been made yet
        return ShownText(lineKind, {});
    if (offset + length <= DataChunkSize)
        return ShownText(lineKind,
                         {m_data[std::size_t(start >> DataChunkBits)].get() + offset, length});
    std::vector<std::uint8_t> bytes(length);
    copyOut(start, length, bytes.data());
    return ShownText(lineKind, bytes);
}

QString TrafficLog::ShownText(LineKind lineKind, std::span<const std::uint8_t> bytes)
{
    switch (lineKind) {
    case LineKind::Send:
    case LineKind::Received: {
        QString line(qsizetype(HexLineLength(lineKind, bytes.size())), Qt::Uninitialized);
        WriteHexLine(lineKind, bytes, line.data());
        return line;
    }
    case LineKind::Text: break;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

std::size_t TrafficLog::memoryBytes() const
{
    std::size_t bytes =
        (m_data.capacity() + m_index.capacity() + m_times.capacity() + m_recorded.capacity()) *
            sizeof(std::shared_ptr<void>) +
        m_stretches.capacity() * sizeof(Stretch) + m_placed.capacity() * sizeof(Placement) +
        m_chunkStart.capacity() * sizeof(std::uint64_t);
    for (const auto &data : m_data)
        bytes += data ? DataChunkSize : 0;
    for (const auto &index : m_index)
        bytes += index ? IndexChunkSize * (sizeof(std::uint64_t) + sizeof(std::int32_t)) : 0;
    for (const Placement &placed : m_placed)
        bytes += placed.blocks.capacity() * sizeof(std::uint64_t);
    for (const auto &recorded : m_recorded) {
        if (recorded)
            bytes += sizeof(Recorded) + recorded->blocks.capacity() * sizeof(std::uint64_t) +
                     recorded->marks.capacity() * sizeof(std::uint64_t) +
                     recorded->palette.capacity() * sizeof(std::uint16_t);
    }
    for (const Block &b : m_blocks)
        bytes += b.lines.capacity() * sizeof(ReadLine) + b.bytes.capacity();
    return bytes;
}

} // namespace hexframe
