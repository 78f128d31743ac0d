#pragma once
// The traffic log's lines, stored compactly so that hours of traffic fit in memory.
//
// A line is kept as what it was made from, not as its text: a "Send:" line as the frame's
// bytes, a "Rece Buffer" line as the bytes received, a notice as UTF-8. The text is rendered
// only when a row is shown. Storage is two chunked arrays (payload bytes and one 64-bit index
// entry per line), so an append never moves what is already stored and costs the same at ten
// million lines as at ten. A 26-byte line costs 34 bytes.
//
// A "Rece Buffer" line also carries its frame mark (how many frames end in it, and whether one
// of them failed its checksum), packed into the index entry beside the payload offset so that
// it costs nothing per line.
//
// Every line keeps its time (record/Clock.h) as 32 bits of microseconds from the base of the
// stretch of time it falls in; a new stretch starts only when a line lies more than half an
// hour from the current base, so a line costs 4 bytes more and a week at one line a
// millisecond holds a few hundred stretches.
//
// A snapshot shares the stored lines with the log it was taken from, for reading on another
// thread (a save) while the log goes on growing: appends after the snapshot only write where
// the snapshot never reads, and a clear drops the log's share, not the snapshot's.

#include "record/Line.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hexframe {

// What the frame check found in a received line: the frames that end in it, and whether any
// of them failed its checksum. The log keeps up to MaxFrames; more are stored as MaxFrames.
// `held` is how many bytes the scanner held undecided when the line began (the start of a
// frame still arriving, from the received lines before): with them and the line's own bytes a
// fresh scanner finds again exactly the frames that end in the line.
struct FrameMark
{
    static constexpr std::uint64_t MaxFrames = 255;
    static constexpr std::uint64_t MaxHeld = 31; // a scanner holds fewer than a frame's 26

    std::uint64_t frames = 0;
    bool failed = false; // only with frames > 0: a line that ends no frame has none failed
    std::uint64_t held = 0;

    bool operator==(const FrameMark &) const = default;
};

class TrafficLog
{
public:
    TrafficLog() = default;
    TrafficLog(const TrafficLog &) = delete;
    TrafficLog &operator=(const TrafficLog &) = delete;
    TrafficLog(TrafficLog &&) noexcept = default;
    TrafficLog &operator=(TrafficLog &&) noexcept = default;

    // Each append stores one line with its time; std::bad_alloc leaves the log as it was.
    void appendSend(Micros time, const std::uint8_t *bytes, std::size_t length);
    void appendReceived(Micros time, const std::uint8_t *bytes, std::size_t length,
                        FrameMark mark = {});
    void appendText(Micros time, QStringView text);
    // A line as it came from elsewhere (a recording): a text line's bytes are its UTF-8.
    void appendLine(LineKind kind, Micros time, const std::uint8_t *bytes, std::size_t length,
                    FrameMark mark = {});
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

    // Heap bytes held by the stored lines (chunks allocated, whether full or not).
    std::size_t memoryBytes() const;

private:
    static constexpr std::size_t DataChunkBits = 20; // 1 MiB of payload per chunk
    static constexpr std::size_t DataChunkSize = std::size_t(1) << DataChunkBits;
    static constexpr std::size_t IndexChunkBits = 16; // 64 Ki lines per index chunk
    static constexpr std::size_t IndexChunkSize = std::size_t(1) << IndexChunkBits;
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
                std::uint64_t markBits = 0);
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

    std::vector<std::shared_ptr<std::uint8_t[]>> m_data;
    std::vector<std::shared_ptr<std::uint64_t[]>> m_index;
    std::vector<std::shared_ptr<std::int32_t[]>> m_times; // parallel to m_index
    std::vector<Stretch> m_stretches;
    bool m_frozen = false;     // a snapshot
    std::uint64_t m_bytes = 0; // payload bytes stored
    std::size_t m_lines = 0;
};

} // namespace hexframe
