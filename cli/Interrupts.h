#pragma once
// Ctrl+C and the system's request to stop, through the event loop, so that a command can end
// with its summary. On Linux, SIGINT and SIGTERM are blocked before any thread starts (every
// thread inherits that) and read from a signalfd (Interrupts.cpp); on Windows the console's
// control handler posts them to the event loop (InterruptsWin.cpp).

#include <functional>

class QSocketNotifier;

namespace hexframe::cli {

class Interrupts
{
public:
    Interrupts();
    ~Interrupts();
    Interrupts(const Interrupts &) = delete;
    Interrupts &operator=(const Interrupts &) = delete;

    // Needs the application object.
    void watch();

    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }

    // For work done outside the event loop: whether an interrupt has come since.
    bool pending();

#ifdef _WIN32
    // From the event loop: hands the interrupts counted since to the handler.
    void deliver();
#endif

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::function<void()> m_handler;
};

} // namespace hexframe::cli
