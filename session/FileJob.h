#pragma once
// Long file work (saving the log, opening or exporting a recording) on a thread of its own,
// so the window goes on drawing, sending and receiving meanwhile.
//
// The work reports how far it has got through its Progress and looks at cancelled() now and
// then. When it ends, `finished` comes on the window's thread with the exception it ended in
// (null when it ended well). A job destroyed before it ends is either cancelled (a load that
// nobody will see) or waited for (a save the operator asked for must reach its file).

#include <QObject>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace hexframe {

class FileJob : public QObject
{
    Q_OBJECT
public:
    struct Progress
    {
        std::atomic<std::uint64_t> done{0};
        std::atomic<std::uint64_t> total{0};
        std::atomic<bool> cancel{false};
        bool cancelled() const { return cancel.load(std::memory_order_relaxed); }
    };
    using Work = std::function<void(Progress &)>;
    enum class OnDestroy : std::uint8_t
    {
        Cancel,
        Finish,
    };

    FileJob(Work work, OnDestroy onDestroy, QObject *parent = nullptr);
    ~FileJob() override;

    const Progress &progress() const { return m_progress; }
    bool running() const { return m_running; }
    void cancel() { m_progress.cancel = true; }

signals:
    void finished(std::exception_ptr error);

private:
    Progress m_progress;
    OnDestroy m_onDestroy;
    bool m_running = true;
    std::thread m_thread;
};

} // namespace hexframe
