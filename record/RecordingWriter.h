#pragma once
// Writes a session's recording on a thread of its own.
//
// The window's thread only encodes each line into a buffer under a short lock; the writer's
// thread creates the folder and the file, and FlushIntervalMs after the first line that
// finds it idle hands what has gathered to the file in one write, so a line is in the file
// (where a killed program cannot lose it) within about an interval of being logged. At most
// once a second after a write, and at the end, it asks the disk to keep it (fdatasync), so
// that a machine that dies loses at most that second. While nothing is logged the thread
// sleeps without a timeout: an idle recording costs no wake-up at all.
//
// When the file cannot be made or written (an unwritable folder, a full disk) the writer says
// so once through its error handler and takes no more lines; the program goes on. The file is
// held with an exclusive flock while it is written, so that pruning never removes it.

#include "record/Line.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace hexframe {

class RecordingWriter
{
public:
    static constexpr int FlushIntervalMs = 10;
    static constexpr int SyncIntervalMs = 1000;
    // What may wait for the disk before lines are dropped (and counted) instead of held.
    static constexpr std::size_t MaxPendingBytes = std::size_t(64) << 20;
    // A second's worth of lines at the fastest repeat, so that appending rarely reallocates.
    static constexpr std::size_t InitialPending = std::size_t(64) << 10;

    // Called on the writer's thread, once, when the recording stops for an error; the
    // message names the file (or folder) and the system's reason.
    using ErrorHandler = std::function<void(const std::system_error &error)>;

    // Starts a recording in `folder` (made if missing, mode 0700) for a session that started
    // at `start`; its file is named by that time (see SessionFileName). Never throws for the
    // file: failures go to `onError`.
    RecordingWriter(std::string folder, Micros start, ErrorHandler onError);
    // Records into exactly `file.path` instead: made if missing, emptied if it is a regular
    // file, never renamed to dodge one that exists. For a file the user names, and for
    // pointing the writer at a device (/dev/full is a disk that is always full). A pipe that
    // nobody reads is a failure at once, never waited for.
    struct AtPath
    {
        std::string path;
    };
    RecordingWriter(AtPath file, Micros start, ErrorHandler onError);
    // Writes everything appended, syncs and closes. A recording in a folder that nothing was
    // appended to is removed.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Where a line's record lies in the file (record/Line.h): records are placed one after
    // another in the order they are appended; the file holds one once writtenBytes() reaches
    // its end.
    using Placed = RecordPlace;

    // On the window's thread: queue one line. Never waits for the disk. A line is counted in
    // droppedLines() instead (and comes back not recorded) once the writer has failed, while
    // MaxPendingBytes wait for the disk, or when it is longer than recording::MaxLineBytes
    // (the log never makes one).
    Placed append(LineKind kind, Micros time, std::span<const std::uint8_t> bytes);
    // The same for a session mark: where a port was opened or closed, with the text the
    // window logs for it ("Open COM1 (/dev/ttyUSB0) at 9600,n,8,1", "Close COM1").
    void appendMark(SessionMark mark, Micros time, std::span<const std::uint8_t> text);
    // Waits until everything appended so far is in the file (or the writer has failed).
    void flush();

    // A number no other writer of this run has: what tells two recordings apart, where a
    // writer made after one has gone could have its address.
    std::uint64_t serial() const { return m_serial; }
    // The start its records' times are kept against.
    Micros start() const { return m_start; }
    // The file's path once it has been made; empty before, or if it could not be.
    std::string path() const;
    // Once true, the error handler has been called.
    bool failed() const;
    std::uint64_t droppedLines() const { return m_dropped.load(); }
    // Bytes in the file so far, its header included.
    std::uint64_t writtenBytes() const { return m_written.load(); }
    // The writer's thread sleeps with nothing to write: until a line comes, or (`orSync`) also
    // until the sync of what it wrote falls due.
    bool asleep(bool orSync) const
    {
        std::lock_guard lock(m_mutex);
        return m_sleeping && (orSync || !m_sleepTimed);
    }

    // "20261216-154218.123456.hxrec" for a session started then (UTC), so that names sort by
    // time. A second session of the same microsecond gets "...-2.hxrec", then "-3" and so on.
    static std::string SessionFileName(Micros start);

private:
    RecordingWriter(std::string folder, std::string file, bool atPath, Micros start,
                    ErrorHandler onError);
    Placed queue(LineKind kind, Micros time, std::span<const std::uint8_t> bytes, SessionMark mark);
    void run();
    int create(std::string &path, std::string &step);
    void fail(const std::string &step, int error);

    const std::string m_folder;
    const std::string m_file;
    const bool m_atPath; // m_file, not a new file in m_folder
    const Micros m_start;
    const std::uint64_t m_serial;
    ErrorHandler m_onError;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_flushed;
    std::vector<std::uint8_t> m_pending; // encoded records not yet handed to the thread
    std::uint64_t m_appended = 0;        // bytes appended so far (encoded)
    std::uint64_t m_done = 0;            // of those, written (or given up on)
    std::uint64_t m_pendingLines = 0;    // lines in m_pending, counted as dropped if never written
    bool m_flushWanted = false;
    bool m_sleeping = false;   // the writer waits for a line, with nothing to write
    bool m_sleepTimed = false; // ... or for the sync that falls due
    bool m_stop = false;
    std::string m_path;

    std::atomic<bool> m_failed{false};
    // Held while a failure is marked and its handler runs.
    mutable std::mutex m_failing;
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_written{0};
    std::thread m_thread;
};

} // namespace hexframe
