#include "session/FileJob.h"

#include <QMetaObject>

namespace hexframe {

FileJob::FileJob(Work work, OnDestroy onDestroy, QObject *parent)
    : QObject(parent), m_onDestroy(onDestroy)
{
    m_thread = std::thread([this, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work(m_progress);
        } catch (...) {
            error = std::current_exception();
        }
        // Dropped with the job if it is destroyed first: whoever destroyed it has moved on.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                m_running = false;
                emit finished(error);
            },
            Qt::QueuedConnection);
    });
}

FileJob::~FileJob()
{
    if (m_onDestroy == OnDestroy::Cancel)
        cancel();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace hexframe
