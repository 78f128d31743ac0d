#pragma once
// A recording: the file of the log's lines over a run of the program (docs/recording.md has
// the format).
//
// A file is a header (magic, version, its start time) followed by records, each a line's
// kind, time and bytes with a CRC-32C over them; where a port was opened or closed is a
// record too (a session mark), so that the sessions of a run can be told apart in it.
// Records are only ever appended, so what a crash can leave behind is a torn last record; a
// reader ends quietly before it. A record whose check fails elsewhere (a flipped bit, a
// damaged block) is reported by its position and skipped: the reader finds the next record
// that checks out and goes on.

#include "record/Line.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace hexframe {

struct RecordingHeader
{
    std::uint16_t version = 0;
    Micros start = 0; // the recording's start; every record's time is kept relative to it
};

struct Record
{
    LineKind kind = LineKind::Text;
    Micros time = 0;
    std::vector<std::uint8_t> bytes;
    // Opened or Closed for a session mark, a text line of what the window said of the port.
    SessionMark mark = SessionMark::None;
};

// Something a reader could not use: where it starts in the file, and why.
struct ReadProblem
{
    std::uint64_t offset = 0;
    std::string what;
};

namespace recording {
// 2 added session marks, 3 the frame definition in force; a file of an earlier version is read
// as well.
inline constexpr std::uint16_t Version = 3;
// The header this writer makes; records start right after it.
inline constexpr std::size_t HeaderLength = 24;
// The longest line a record holds; longer input is a damaged record, not an allocation.
inline constexpr std::size_t MaxLineBytes = 1 << 20;
// Appends the file's header, or one record, to `out`. A session mark (`mark` other than
// None) is text: its kind must be LineKind::Text.
void EncodeHeader(std::vector<std::uint8_t> &out, Micros start);
void EncodeRecord(std::vector<std::uint8_t> &out, Micros start, LineKind kind, Micros time,
                  std::span<const std::uint8_t> bytes, SessionMark mark = SessionMark::None);
// EncodeRecord in two halves, so that the writer's thread rather than the window's pays for
// the CRCs: the record with its four CRC bytes left zero, then the CRC of every record in
// `records` (whole records only, one after another) filled in.
void EncodeUnsealedRecord(std::vector<std::uint8_t> &out, Micros start, LineKind kind, Micros time,
                          std::span<const std::uint8_t> bytes,
                          SessionMark mark = SessionMark::None);
void SealRecords(std::span<std::uint8_t> records);

enum class Parsed : std::uint8_t
{
    Ok,
    Torn, // the bytes end inside the record
    Bad,
};

// One record as it lies in the bytes it was decoded from; a session mark has kind Text and
// its text in `bytes`.
struct RecordView
{
    LineKind kind = LineKind::Text;
    SessionMark mark = SessionMark::None;
    Micros time = 0;
    std::span<const std::uint8_t> bytes; // points into the bytes given to ParseRecord
};

// Decodes the record at the start of `bytes`, of a file of `version` whose header's start
// is `start` (a version 1 file has no session marks: their kinds are damage in it). On Ok,
// `out` is the record and `length` its whole size in bytes. On Torn, `length` is how many
// bytes the record needs once its head (at most 14 bytes) has been read, else 0: a caller
// reading the file piecewise reads that much and asks again. On Bad, `why` says what is wrong
// and `length` is 0. With `check` false the CRC is not verified, for bytes already known to
// be whole records (read back from where the reader found them).
Parsed ParseRecord(std::span<const std::uint8_t> bytes, Micros start, std::uint16_t version,
                   bool check, RecordView &out, std::size_t &length, std::string &why);
} // namespace recording

class RecordingReader
{
public:
    // Opens a recording file. Throws std::runtime_error naming the path and why it cannot be
    // read: missing, unreadable, a pipe or a device rather than a file (never waited for),
    // not a recording, or a version newer than this reader.
    explicit RecordingReader(const std::string &path);
    // The same over bytes in memory (tests, fuzzing); `what` names them in errors.
    static RecordingReader fromBytes(std::vector<std::uint8_t> bytes, const std::string &what);
    RecordingReader(RecordingReader &&) noexcept;
    RecordingReader &operator=(RecordingReader &&) noexcept;
    ~RecordingReader();

    const RecordingHeader &header() const;
    // The next record that checks out; false at the end of the file. A torn last record ends
    // the file without a problem; a damaged one is added to problems() and skipped.
    bool next(Record &out);
    const std::vector<ReadProblem> &problems() const;
    // True when the file ended inside a record (a session that did not end cleanly).
    bool tornTail() const;

    // Reads on from `offset` instead, forward or back: the next record is the first whole one
    // at or after it whose CRC checks out, as after damage, or none when the file has none
    // there. problems() and tornTail() start afresh, and speak of what is read from there on.
    // For a large recording, whose end is read first (from a little before size()) and the
    // rest after.
    void seek(std::uint64_t offset);
    // Where the record that next() last returned starts in the file.
    std::uint64_t recordOffset() const;

    // For progress: how far the reader has got, of how much.
    std::uint64_t position() const;
    std::uint64_t size() const;

private:
    struct Source;
    RecordingReader(std::unique_ptr<Source> source, const std::string &what);
    std::unique_ptr<Source> m_source;
};

} // namespace hexframe
