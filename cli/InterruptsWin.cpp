#include "cli/Interrupts.h"

#include <QCoreApplication>

#include <windows.h>

#include <atomic>

namespace hexframe::cli {

namespace {

// The console's control handler runs on a thread of the system's: it only counts the
// interrupt and posts it to the event loop. The one Interrupts of the program is told.
std::atomic<int> g_pending{0};
Interrupts *g_watching = nullptr;

BOOL WINAPI OnControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_pending.fetch_add(1);
        if (QCoreApplication *app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [] {
                    if (g_watching)
                        g_watching->deliver();
                },
                Qt::QueuedConnection);
        }
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

Interrupts::Interrupts()
{
    SetConsoleCtrlHandler(OnControl, TRUE);
}

Interrupts::~Interrupts()
{
    g_watching = nullptr;
    SetConsoleCtrlHandler(OnControl, FALSE);
}

void Interrupts::watch()
{
    g_watching = this;
}

void Interrupts::deliver()
{
    for (int n = g_pending.exchange(0); n > 0; --n) {
        if (m_handler)
            m_handler();
    }
}

bool Interrupts::pending()
{
    return g_pending.exchange(0) > 0;
}

} // namespace hexframe::cli
