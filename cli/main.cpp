// hexframe-cli: the window's frames from a script, and a device that answers by rule.

#include "cli/Commands.h"
#include "cli/Options.h"
#include "clock/Clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using hexframe::cli::ExitError;

// SIGINT and SIGTERM come through the event loop: they are blocked before any thread starts
// (every thread inherits that) and read from a signalfd.
class Interrupts
{
public:
    Interrupts()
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
    ~Interrupts()
    {
        delete m_notifier;
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Needs the application object.
    void watch()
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

    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }

    // For work done outside the event loop: whether SIGINT or SIGTERM has come since.
    bool pending()
    {
        signalfd_siginfo info;
        return m_fd >= 0 && ::read(m_fd, &info, sizeof info) == ssize_t(sizeof info);
    }

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void()> m_handler;
};

} // namespace

int main(int argc, char *argv[])
{
    hexframe::Now(); // the program's clock is anchored to the wall clock here, once
    Interrupts interrupts;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("hexframe"));
    QCoreApplication::setOrganizationName(QStringLiteral("hexframe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HEXFRAME_VERSION));
    interrupts.watch();

    using namespace hexframe::cli;
    Parsed parsed;
    try {
        parsed = ParseCommandLine(QCoreApplication::arguments());
    } catch (const UsageError &e) {
        SayError(e.what());
        return ExitError;
    }
    if (!parsed.options) {
        [[maybe_unused]] const ssize_t n =
            ::write(STDOUT_FILENO, parsed.text.data(), parsed.text.size());
        return ExitOk;
    }
    const InterruptHook hook = [&interrupts](std::function<void()> handler) {
        interrupts.setHandler(std::move(handler));
    };
    switch (parsed.options->command) {
    case Command::Send: return RunSend(*parsed.options, hook);
    case Command::Monitor: return RunMonitor(*parsed.options, hook);
    case Command::Respond: return RunRespond(*parsed.options, hook);
    case Command::Run: return RunSequence(*parsed.options, hook);
    case Command::Convert:
        return RunConvert(*parsed.options, [&interrupts] { return interrupts.pending(); });
    }
    return ExitError;
}
