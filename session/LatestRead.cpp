#include "session/LatestRead.h"

#include <algorithm>

namespace hexframe {

LatestRead::LatestRead(QObject *parent) : QObject(parent) {}

LatestRead::~LatestRead()
{
    m_jobs.clear(); // each cancelled, its thread joined
}

void LatestRead::start(FileJob::Work work, Done done)
{
    drop();
    const std::uint64_t generation = m_generation;
    auto job = std::make_unique<FileJob>(std::move(work), FileJob::OnDestroy::Cancel);
    FileJob *running = job.get();
    // The job reports through the event loop, never before this connection is made.
    connect(running, &FileJob::finished, this,
            [this, running, generation, done = std::move(done)](const std::exception_ptr &error) {
                finished(running, generation, done, error);
            });
    m_jobs.push_back(std::move(job));
    m_reading = true;
}

void LatestRead::drop()
{
    ++m_generation;
    m_reading = false;
    for (const std::unique_ptr<FileJob> &job : m_jobs)
        job->cancel();
}

void LatestRead::finished(FileJob *job, std::uint64_t generation, const Done &done,
                          const std::exception_ptr &error)
{
    const auto it =
        std::find_if(m_jobs.begin(), m_jobs.end(),
                     [job](const std::unique_ptr<FileJob> &j) { return j.get() == job; });
    if (it != m_jobs.end()) {
        // Deleted once its signal is over.
        it->release()->deleteLater();
        m_jobs.erase(it);
    }
    if (generation != m_generation)
        return; // overtaken or dropped: nobody's now
    m_reading = false;
    // A copy: `done` may start the next read, or destroy this reader.
    const Done then = done;
    then(error);
}

} // namespace hexframe
