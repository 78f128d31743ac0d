#pragma once
// The device end of a pseudo-terminal for the benchmarks: COM1 is pointed at the slave.

#include "testsupport/PtyDevice.h"

#include "app/Main.h"
#include "serial/RepeatTimer.h"
#include "tests/support/Controls.h"
#include "testsupport/Find.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QtGlobal>

#include <functional>

class PtyPeer : public PtyDevice
{
public:
    PtyPeer()
    {
        if (!valid())
            qFatal("openpty failed");
    }
};

// Clicks the window's button `name` ("btnOpen", "btnSend", "Button3"...).
inline void Click(TForm1 &form, const char *name)
{
    Find<QPushButton>(form, QString::fromLatin1(name))->click();
}

// One tick of Timer1, as the timer gives it: a send, whether or not Send is enabled.
inline void Tick(TForm1 &form)
{
    emit Find<hexframe::RepeatTimer>(form, QStringLiteral("Timer1"))->timeout();
}

// Shows the window and opens COM1 (the peer's pseudo-terminal) as Open COM does.
inline void OpenCom1(TForm1 &form)
{
    form.show();
    QApplication::processEvents();
    Click(form, "btnOpen");
    if (!PortShownOpen(form))
        qFatal("could not open the pseudo-terminal");
}

// The event loop run for `ms`.
inline void WaitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The event loop run until `done` holds (looked at every millisecond) or `timeoutMs` passed.
inline bool WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        WaitMs(1);
    return done();
}
