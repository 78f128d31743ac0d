#include "cli/Interrupts.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace hexframe::cli {

Interrupts::Interrupts()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) == 0)
        m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    // Output to a reader that has gone fails with EPIPE rather than killing the program,
    // so that the command can end with its summary.
    std::signal(SIGPIPE, SIG_IGN);
}

Interrupts::~Interrupts()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void Interrupts::watch()
{
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] {
        signalfd_siginfo info;
        while (::read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
            if (m_handler)
                m_handler();
        }
    });
}

bool Interrupts::pending()
{
    signalfd_siginfo info;
    return m_fd >= 0 && ::read(m_fd, &info, sizeof info) == ssize_t(sizeof info);
}

} // namespace hexframe::cli
