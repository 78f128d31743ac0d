#pragma once
// The application's default handler: the one place where an exception that escaped an event
// handler ends up. It shows the exception's message in a message box and the program goes on.
//
// Every handler of the window is connected through Guarded(), so no exception ever unwinds
// through Qt's event loop. The box is modal but the event loop keeps running behind it, so
// timer sends and serial events go on; an error raised while a box is already open waits for
// that box to close instead of stacking boxes without end (at a 1 ms timer that would be a
// thousand boxes a second).

#include <QString>

#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace hexframe {

class DefaultHandler
{
public:
    static void showException(const QString &message);

    template <class F> static void run(F &&handler) noexcept
    {
        try {
            std::forward<F>(handler)();
        } catch (const std::exception &e) {
            showException(QString::fromUtf8(e.what()));
        } catch (...) {
            showException(QStringLiteral("Unknown error"));
        }
    }

    // The last message shown (or waiting to be shown); for diagnostics and tests.
    static QString lastMessage();
};

// Wraps a handler so that it runs under the default handler.
template <class F> auto Guarded(F handler)
{
    return [handler = std::move(handler)](auto &&...args) {
        DefaultHandler::run([&] { handler(std::forward<decltype(args)>(args)...); });
    };
}

} // namespace hexframe
