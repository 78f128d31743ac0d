#include "record/RecordingWriter.h"

#include "record/Recording.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hexframe {

namespace {

using Clock = std::chrono::steady_clock;

// mkdir -p, every folder it makes private to the user: recordings are what a device said.
bool MakeFolders(const std::string &folder)
{
    if (folder.empty()) {
        errno = ENOENT; // not the current directory, nor "/" + name
        return false;
    }
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool WriteAll(int fd, const std::uint8_t *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN) {
            // A pipe (opened without blocking) that is full: written once it has room.
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, -1);
            continue;
        }
        if (w < 0)
            return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

bool IsRegular(int fd)
{
    struct stat st
    {
    };
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t NextSerial()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

RecordingWriter::RecordingWriter(std::string folder, Micros start, ErrorHandler onError)
    : RecordingWriter(std::move(folder), std::string(), false, start, std::move(onError))
{
}

RecordingWriter::RecordingWriter(AtPath file, Micros start, ErrorHandler onError)
    : RecordingWriter(std::string(), std::move(file.path), true, start, std::move(onError))
{
}

RecordingWriter::RecordingWriter(std::string folder, std::string file, bool atPath, Micros start,
                                 ErrorHandler onError)
    : m_folder(std::move(folder)), m_file(std::move(file)), m_atPath(atPath), m_start(start),
      m_serial(NextSerial()), m_onError(std::move(onError))
{
    m_pending.reserve(InitialPending);
    m_thread = std::thread([this] { run(); });
    // Named, so that a look at the program's threads (top -H, /proc) tells which one it is.
    pthread_setname_np(m_thread.native_handle(), "hxrec-writer");
}

RecordingWriter::~RecordingWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

RecordingWriter::Placed RecordingWriter::append(LineKind kind, Micros time,
                                                std::span<const std::uint8_t> bytes)
{
    return queue(kind, time, bytes, SessionMark::None);
}

void RecordingWriter::appendMark(SessionMark mark, Micros time, std::span<const std::uint8_t> text)
{
    queue(LineKind::Text, time, text, mark);
}

RecordingWriter::Placed RecordingWriter::queue(LineKind kind, Micros time,
                                               std::span<const std::uint8_t> bytes,
                                               SessionMark mark)
{
    if (m_failed.load(std::memory_order_relaxed) || bytes.size() > recording::MaxLineBytes) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return {this};
    }
    std::lock_guard lock(m_mutex);
    if (m_pending.size() >= MaxPendingBytes) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return {this};
    }
    const std::size_t before = m_pending.size();
    recording::EncodeUnsealedRecord(m_pending, m_start, kind, time, bytes, mark);
    const Placed placed{this, recording::HeaderLength + m_appended,
                        recording::HeaderLength + m_appended + (m_pending.size() - before)};
    m_appended += m_pending.size() - before;
    ++m_pendingLines;
    // The first line after a quiet spell wakes the writer, which sleeps while there is
    // nothing to write; the lines after it gather until it writes them.
    if (m_sleeping)
        m_wake.notify_one();
    return placed;
}

void RecordingWriter::flush()
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_appended;
    if (m_done >= target)
        return;
    m_flushWanted = true;
    m_wake.notify_one();
    m_flushed.wait(lock, [&] { return m_done >= target; });
}

std::string RecordingWriter::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

std::string RecordingWriter::SessionFileName(Micros start)
{
    // Floor division: a time before the epoch still names the second it falls in.
    const auto [seconds, micros] = Split(start);
    const auto t = std::time_t(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d.%06lld.hxrec", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(micros));
    return name;
}

// Opens the file to record into; -1 with errno set and `step` saying what failed.
int RecordingWriter::create(std::string &path, std::string &step)
{
    if (m_atPath) {
        path = m_file;
        step = "cannot create the recording " + path;
        // Without blocking: a pipe that nobody reads fails at once rather than holding the
        // writer (and whoever ends it) until a reader comes.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENXIO)
            step += " (a pipe that nobody reads)";
        return fd;
    }
    if (!MakeFolders(m_folder)) {
        path.clear();
        step = "cannot make the recordings folder " + m_folder;
        return -1;
    }
    const std::string name = SessionFileName(m_start);
    const std::string stem = name.substr(0, name.size() - std::string_view(".hxrec").size());
    for (int n = 1;; ++n) {
        path = m_folder + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".hxrec");
        step = "cannot create the recording " + path;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || n == 1000)
            return fd;
    }
}

bool RecordingWriter::failed() const
{
    if (!m_failed.load())
        return false;
    // A failure seen is one whose handler has run.
    const std::lock_guard hold(m_failing);
    return true;
}

void RecordingWriter::fail(const std::string &step, int error)
{
    const std::lock_guard hold(m_failing);
    m_failed.store(true);
    if (m_onError) {
        // The handler belongs to the window; whatever it throws must not end the program here.
        try {
            m_onError(std::system_error(error, std::generic_category(), "recording: " + step));
        } catch (...) {
        }
    }
}

void RecordingWriter::run()
{
    std::string path, step;
    int fd = create(path, step);
    const bool regular = fd >= 0 && IsRegular(fd);
    bool failed = false;
    auto check = [&](bool ok, const std::string &what) {
        if (!ok && !failed) {
            failed = true;
            fail(what, errno);
        }
        return ok;
    };
    if (check(fd >= 0, step)) {
        {
            std::lock_guard lock(m_mutex);
            m_path = path;
        }
        std::vector<std::uint8_t> header;
        recording::EncodeHeader(header, m_start);
        // A chosen file may be in use by another session: take the lock before emptying it.
        if (check(::flock(fd, LOCK_EX | LOCK_NB) == 0, "cannot lock the recording " + path) &&
            check(!regular || !m_atPath || ::ftruncate(fd, 0) == 0,
                  "cannot empty the recording " + path) &&
            check(WriteAll(fd, header.data(), header.size()), "cannot write the recording " + path))
            m_written.store(header.size());
    }

    const auto interval = std::chrono::milliseconds(FlushIntervalMs);
    const auto syncInterval = std::chrono::milliseconds(SyncIntervalMs);
    auto lastSync = Clock::now();
    bool unsynced = false;
    std::vector<std::uint8_t> batch;
    batch.reserve(m_pending.capacity());
    std::unique_lock lock(m_mutex);
    const auto asked = [&] { return m_stop || m_flushWanted; };
    bool flowing = false; // the last round wrote lines
    for (;;) {
        // Nothing to write after a quiet round: asleep until a line comes (or, with lines
        // written but not yet kept by the disk, until their sync is due). The thread costs
        // nothing while the log is quiet.
        if (!flowing && m_pending.empty() && !asked()) {
            const auto somethingToDo = [&] { return asked() || !m_pending.empty(); };
            m_sleeping = true;
            m_sleepTimed = unsynced && !failed;
            if (m_sleepTimed)
                m_wake.wait_until(lock, lastSync + syncInterval, somethingToDo);
            else
                m_wake.wait(lock, somethingToDo);
            m_sleeping = false;
        }
        // Lines waiting, or coming: more gather for an interval, so that a burst is one
        // write and a stream one wake-up an interval.
        if ((flowing || !m_pending.empty()) && !asked())
            m_wake.wait_until(lock, Clock::now() + interval, asked);
        const auto now = Clock::now();
        m_flushWanted = false;
        batch.swap(m_pending);
        const std::uint64_t lines = m_pendingLines;
        m_pendingLines = 0;
        const std::uint64_t target = m_appended;
        const bool stop = m_stop;
        lock.unlock();

        flowing = !batch.empty();
        if (!batch.empty()) {
            recording::SealRecords(batch);
            if (!failed && check(WriteAll(fd, batch.data(), batch.size()),
                                 "cannot write the recording " + path)) {
                m_written.fetch_add(batch.size());
                unsynced = regular; // a pipe or a device has nothing to sync
            } else {
                // Not known to be in the file: a failed write may have kept any part of them.
                m_dropped.fetch_add(lines);
            }
            batch.clear();
            // A burst (lines logged faster than the disk took them) leaves the buffers large;
            // they go back to their usual size once it has passed.
            if (batch.capacity() > 4 * InitialPending) {
                batch = {};
                batch.reserve(InitialPending);
            }
        }
        if (!failed && unsynced && (stop || now - lastSync >= syncInterval)) {
            check(::fdatasync(fd) == 0, "cannot write the recording " + path + " to disk");
            lastSync = now;
            unsynced = false;
        }

        lock.lock();
        m_done = target;
        m_flushed.notify_all();
        if (stop) {
            // A run that recorded nothing (started and quit) leaves no file behind in the
            // folder; a file the user named stays, a recording with no lines.
            if (target == 0 && !m_atPath && fd >= 0 && !failed)
                ::unlink(path.c_str());
            break;
        }
    }
    lock.unlock();
    if (fd >= 0)
        ::close(fd);
}

} // namespace hexframe
