#pragma once
// The File menu's work, one job at a time, on a thread of its own (session/FileJob.h), with
// its progress in the status bar once it has taken longer than ProgressDelayMs and the File
// menu's actions off while it runs.

#include "session/FileJob.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QTimer;

namespace hexframe {

class StatusPanels;

class FileJobs : public QObject
{
    Q_OBJECT
public:
    static constexpr int ProgressDelayMs = 200;

    FileJobs(StatusPanels &panels, QObject *parent = nullptr);
    ~FileJobs() override; // a load is dropped, any other job finished

    // Off while a job runs.
    void setActions(QList<QAction *> actions) { m_actions = std::move(actions); }

    // Runs `work` as the File menu's job and returns its number; `done` runs on the window's
    // thread when it has ended well, an error goes to the default handler. A job that `loads`
    // into the log is cancelled by whatever makes its result stale (cancelLoad) or by the
    // window closing; any other is finished first. Throws while another job runs.
    std::uint64_t start(const QString &what, FileJob::Work work, bool loads,
                        std::function<void()> done);
    // The number the next job started will have.
    std::uint64_t nextNumber() const { return m_number + 1; }
    // Throws std::runtime_error, naming the job, while one runs.
    void requireIdle() const;
    bool running() const { return m_job != nullptr; }
    // Job `number` is the load still running.
    bool loading(std::uint64_t number) const { return m_job && m_loads && number == m_number; }
    // A load still running is cancelled, and the job panel says so.
    void cancelLoad();

private:
    void ended();
    void showProgress();

    StatusPanels &m_panels;
    QList<QAction *> m_actions;
    std::unique_ptr<FileJob> m_job;
    QString m_what;
    bool m_loads = false;
    std::uint64_t m_number = 0; // the latest job started
    QElapsedTimer m_clock;
    QTimer *m_progressTimer = nullptr;
};

} // namespace hexframe
