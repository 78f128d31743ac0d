#pragma once
// Reading a file off the window's thread when only the newest read counts: a definition file,
// a send list, a test sequence, reply rules. Each read runs as a FileJob of its own; one
// started while another runs overtakes it, and the overtaken one is told to stop and its
// result, if it still comes, is dropped. Nothing waits for an overtaken read: it ends on its
// thread while the newest runs, so a slow disk or a pipe never holds up the window.
//
// `done` comes on the reader's thread, for the newest read only, unless drop() came first or
// the reader went. A reader that goes cancels its reads and waits for their threads.

#include "session/FileJob.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace hexframe {

class LatestRead : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const std::exception_ptr &error)>;

    explicit LatestRead(QObject *parent = nullptr);
    ~LatestRead() override;

    // Starts `work`, overtaking the read running if any; `done` follows with the exception it
    // ended in (null when it ended well).
    void start(FileJob::Work work, Done done);
    // `read(progress)` makes a value; `done(error, value)` gets it (a value made by default
    // when the read failed).
    template <class Read, class Then> void read(Read read, Then done)
    {
        using T = std::invoke_result_t<Read &, FileJob::Progress &>;
        auto value = std::make_shared<T>();
        start([value, read = std::move(read)](
                  FileJob::Progress &progress) mutable { *value = read(progress); },
              [value, done = std::move(done)](const std::exception_ptr &error) mutable {
                  done(error, std::move(*value));
              });
    }
    // The newest read is nobody's now: told to stop, its result dropped.
    void drop();
    // The newest read has not reported yet.
    bool reading() const { return m_reading; }
    // Reads whose thread has not reported yet, the overtaken and dropped ones included.
    std::size_t pending() const { return m_jobs.size(); }

private:
    void finished(FileJob *job, std::uint64_t generation, const Done &done,
                  const std::exception_ptr &error);

    std::vector<std::unique_ptr<FileJob>> m_jobs;
    std::uint64_t m_generation = 0; // of the newest read
    bool m_reading = false;
};

} // namespace hexframe
