#pragma once
// The traffic log's lines, stored compactly so that hours of traffic fit in memory, and a week
// of it once the lines are read back from the recording.
//
// A line is kept as what it was made from, not as its text: a "Send:" line as the frame's
// bytes, a "Rece Buffer" line as the bytes received, a notice as UTF-8. The text is rendered
// only when a row is shown. Storage is two chunked arrays (payload bytes and one 64-bit index
// entry per line), so an append never moves what is already stored and costs the same at ten
// million lines as at ten. A 26-byte line costs 34 bytes.
//
// A line that was recorded (by the session, which hands each line to a RecordingWriter before
// the log) comes with its place in the recording's file. Once a chunk of ChunkRows lines is
// whole in the file, the log lets go of the chunk's lines and reads them
// back from the file when they are asked for (with pread, so the file's pages are the page
// cache's, not the program's): it keeps the file offset of every BlockRows-th line, and each
// line's frame mark as an index into the few marks its chunk has, a bit or two a line. The lines
// still on their way to the disk, and all of them when there is no recording or it failed, stay in
// memory. The few blocks read last are kept decoded, so painting a screen reads the file once.
//
// A "Rece Buffer" line also carries its frame mark (how many frames end in it, and whether one
// of them failed its checksum), packed into the index entry beside the payload offset so that
// it costs nothing per line.
//
// Every line keeps its time (clock/Clock.h) as 32 bits of microseconds from the base of the
// stretch of time it falls in; a new stretch starts only when a line lies more than half an
// hour from the current base, so a line costs 4 bytes more and a week at one line a
// millisecond holds a few hundred stretches.
//
// A snapshot shares the stored lines with the log it was taken from, for reading on another
// thread (a save) while the log goes on growing: appends after the snapshot only write where
// the snapshot never reads, and a clear drops the log's share, not the snapshot's.

#include "log/FrameMark.h"
#include "log/RecordFile.h"
#include "record/Line.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hexframe {

class TrafficLog
{
public:
    TrafficLog() = default;
    TrafficLog(const TrafficLog &) = delete;
    TrafficLog &operator=(const TrafficLog &) = delete;
    TrafficLog(TrafficLog &&) noexcept = default;
    TrafficLog &operator=(TrafficLog &&) noexcept = default;
    ~TrafficLog();

    static constexpr std::size_t ChunkRows = std::size_t(1) << 16;
    static constexpr std::size_t BlockRows = 256;

    // For a log built from a recording that is whole on disk: a line appended with its
    // record's offset in `file` (appendRecorded) is read back from there once its chunk is full.
    void readBackFrom(std::shared_ptr<const RecordFile> file);
    void appendRecorded(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
                        FrameMark mark, std::uint64_t offset, std::uint64_t end);
    // Lines held in memory, and lines read back from a file.
    std::size_t linesInMemory() const;

    // Each append stores one line with its time; std::bad_alloc leaves the log as it was.
    // `at` is where the line was recorded: its chunk is read back from there once the whole
    // chunk is in that file. A line of another recording than the one before, or of none,
    // leaves the lines of the one before in memory: its file is no longer followed.
    void appendSend(Micros time, const std::uint8_t *bytes, std::size_t length,
                    const RecordPlace &at = {});
    void appendReceived(Micros time, const std::uint8_t *bytes, std::size_t length,
                        FrameMark mark = {}, const RecordPlace &at = {});
    void appendText(Micros time, QStringView text, const RecordPlace &at = {});
    // A line as it came from elsewhere (a recording): a text line's bytes are its UTF-8.
    void appendLine(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
                    FrameMark mark = {}, const RecordPlace &at = {});
    void clear();

    // The lines as they are now, to read on another thread; appending to it throws
    // std::logic_error.
    TrafficLog snapshot() const;

    std::size_t size() const { return m_lines; }
    bool empty() const { return m_lines == 0; }

    LineKind kind(std::size_t row) const;
    Micros time(std::size_t row) const;
    // The mark stored with a received line (frames saturated at FrameMark::MaxFrames, failed
    // only with frames); {} for every other line.
    FrameMark frameMark(std::size_t row) const;
    // The line's payload: the frame or received bytes, or the UTF-8 of a text line.
    std::vector<std::uint8_t> payload(std::size_t row) const;
    void payload(std::size_t row, std::vector<std::uint8_t> &out) const; // reusing `out`
    // The line's text; with `maxChars`, at most about that many characters of its start
    // (enough to fill a row on screen without rendering a long chunk whole).
    QString text(std::size_t row, std::size_t maxChars = std::size_t(-1)) const;

    // Heap bytes held by the stored lines (chunks allocated, whether full or not, and what is
    // kept of lines read back from a file).
    std::size_t memoryBytes() const;

private:
    static constexpr std::size_t DataChunkBits = 20; // 1 MiB of payload per chunk
    static constexpr std::size_t DataChunkSize = std::size_t(1) << DataChunkBits;
    static constexpr std::size_t IndexChunkBits = 16; // ChunkRows lines per index chunk
    static constexpr std::size_t IndexChunkSize = std::size_t(1) << IndexChunkBits;
    static_assert(IndexChunkSize == ChunkRows && ChunkRows % BlockRows == 0);
    // An index entry, from the top bit: the kind (2 bits), the bytes held when the line
    // began (5), "a frame failed" (1), the frames ending in the line (8), the payload offset
    // (48 bits: 256 TiB, beyond any memory).
    static constexpr int OffsetBits = 48;
    static constexpr std::uint64_t OffsetMask = (std::uint64_t(1) << OffsetBits) - 1;
    static constexpr int FramesShift = OffsetBits;
    static constexpr std::uint64_t FramesMask = 0xFF;
    static constexpr int FailedShift = FramesShift + 8;
    static constexpr int HeldShift = FailedShift + 1;
    static constexpr std::uint64_t HeldMask = 0x1F;
    static constexpr int KindShift = HeldShift + 5;
    static_assert(FrameMark::MaxFrames == FramesMask && FrameMark::MaxHeld == HeldMask);
    static_assert(KindShift == 62, "three kinds in the top two bits");

    void append(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
                std::uint64_t markBits, const RecordPlace &at);
    void follow(const RecordingWriter *writer);
    void store(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
               std::uint64_t markBits);
    void place(const void *source, std::uint64_t offset, std::uint64_t end);
    void readBack();
    void readBack(std::size_t chunk, const std::shared_ptr<const RecordFile> &file);
    void releaseData(std::size_t chunk);
    bool inMemory(std::size_t row) const { return m_index[row >> IndexChunkBits] != nullptr; }

    // A line read back from a file, decoded.
    struct ReadLine
    {
        LineKind kind;
        Micros time;
        std::size_t from; // its bytes in the block's buffer
        std::size_t length;
    };
    struct Block
    {
        std::size_t firstRow = std::size_t(-1);
        std::vector<ReadLine> lines;
        std::vector<std::uint8_t> bytes;
    };
    const Block &block(std::size_t row) const;
    const ReadLine &readLine(std::size_t row, const Block *&in) const;
    // The row's text as the log shows it (record/Line.h's LineText, made as a QString at once).
    static QString ShownText(LineKind kind, std::span<const std::uint8_t> bytes);
    static std::uint64_t markBits(FrameMark mark);
    std::uint64_t entry(std::size_t row) const;
    std::uint64_t lineStart(std::size_t row) const { return entry(row) & OffsetMask; }
    std::uint64_t lineEnd(std::size_t row) const;
    void copyOut(std::uint64_t from, std::size_t length, std::uint8_t *out) const;

    // The base of each stretch of time, from the row that starts it on.
    struct Stretch
    {
        std::size_t firstRow;
        Micros base;
    };

    // Where the lines of a chunk still in memory lie in a file, while they all lie in one.
    struct Placement
    {
        const void *source = nullptr; // the writer or file the lines went to
        bool whole = true;            // every line of the chunk is in it, in order
        std::uint64_t end = 0;        // the end of the last line's record
        std::vector<std::uint64_t> blocks;
    };
    // What is kept of a chunk whose lines are read back from a file.
    struct Recorded
    {
        std::shared_ptr<const RecordFile> file;
        std::vector<std::uint64_t> blocks; // the offset of each BlockRows-th line
        // Each line's frame mark: an index of markBits bits into the chunk's palette of
        // different marks (none with a single one), or with 16 bits the mark itself.
        std::vector<std::uint16_t> palette;
        std::size_t markBits = 0;
        std::vector<std::uint64_t> marks;
    };

    // The recording the last line went to: alive while its lines come, and looked at only
    // as one comes (its serial tells it from a later writer at the same address).
    const RecordingWriter *m_writer = nullptr;
    std::uint64_t m_writerSerial = 0;
    std::shared_ptr<const RecordFile> m_writerFile;          // opened once the writer has a file
    std::shared_ptr<const RecordFile> m_backing;             // for appendRecorded
    std::vector<Placement> m_placed;                         // by chunk, while in memory
    std::vector<std::shared_ptr<const Recorded>> m_recorded; // by chunk, once read back
    std::vector<std::uint64_t> m_chunkStart; // payload offset of each chunk's first line
    std::size_t m_chunksLooked = 0;          // chunks before it are read back or stay in memory
    mutable std::array<Block, 4> m_blocks;   // decoded last
    mutable std::size_t m_nextBlock = 0;

    std::vector<std::shared_ptr<std::uint8_t[]>> m_data;
    std::vector<std::shared_ptr<std::uint64_t[]>> m_index;
    std::vector<std::shared_ptr<std::int32_t[]>> m_times; // parallel to m_index
    std::vector<Stretch> m_stretches;
    bool m_frozen = false;     // a snapshot
    std::uint64_t m_bytes = 0; // payload bytes stored
    std::size_t m_lines = 0;
};

} // namespace hexframe
