#include "app/FileJobs.h"

#include "app/DefaultHandler.h"
#include "app/StatusPanels.h"

#include <QAction>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace hexframe {

FileJobs::FileJobs(StatusPanels &panels, QObject *parent) : QObject(parent), m_panels(panels)
{
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(50);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { showProgress(); });
}

FileJobs::~FileJobs()
{
    // A save or export the operator asked for reaches its file; a recording being opened is
    // dropped.
    m_job.reset();
}

void FileJobs::requireIdle() const
{
    if (m_job)
        throw std::runtime_error("Wait for " + m_what.toStdString() + " to end first");
}

std::uint64_t FileJobs::start(const QString &what, FileJob::Work work, bool loads,
                              std::function<void()> done)
{
    requireIdle();
    ++m_number;
    using OnDestroy = FileJob::OnDestroy;
    m_job =
        std::make_unique<FileJob>(std::move(work), loads ? OnDestroy::Cancel : OnDestroy::Finish);
    m_loads = loads;
    m_what = what;
    m_clock.start();
    for (QAction *action : m_actions)
        action->setEnabled(false);
    m_panels.showJob({});
    m_progressTimer->start();
    connect(m_job.get(), &FileJob::finished, this,
            [this, done = std::move(done)](const std::exception_ptr &error) {
                // The job is deleted once its signal is over.
                m_job.release()->deleteLater();
                ended();
                if (error) {
                    m_panels.showJob(m_what + QStringLiteral(" failed"));
                    DefaultHandler::run([&] { std::rethrow_exception(error); });
                    return;
                }
                DefaultHandler::run(done);
            });
    return m_number;
}

void FileJobs::cancelLoad()
{
    if (!m_job || !m_loads)
        return;
    m_job.reset(); // its result, had it come already, is dropped with it
    ended();
    m_panels.showJob(QStringLiteral("Opening cancelled"));
}

void FileJobs::ended()
{
    m_progressTimer->stop();
    m_panels.showJobProgress(std::nullopt);
    for (QAction *action : m_actions)
        action->setEnabled(true);
}

void FileJobs::showProgress()
{
    // Work that ends quickly shows nothing; longer work shows how far it has got.
    if (!m_job || m_clock.elapsed() < ProgressDelayMs)
        return;
    const auto &progress = m_job->progress();
    const std::uint64_t total = progress.total;
    const std::uint64_t done = std::min(progress.done.load(), total);
    m_panels.showJobProgress(total ? int(done * 1000 / total) : 0);
    m_panels.showJob(m_what + QStringLiteral("..."));
}

} // namespace hexframe
