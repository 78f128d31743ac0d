#pragma once
// The device end of a pseudo-terminal for the benchmarks: COM1 is pointed at the slave.

#include "testsupport/PtyDevice.h"

#include "app/Main.h"

#include <QApplication>
#include <QtGlobal>

class PtyPeer : public PtyDevice
{
public:
    PtyPeer()
    {
        if (!valid())
            qFatal("openpty failed");
    }
};

// Shows the window and opens COM1 (the peer's pseudo-terminal) as Open COM does.
inline void OpenCom1(TForm1 &form)
{
    form.show();
    QApplication::processEvents();
    form.btnOpenClick();
    if (!form.PortOpened())
        qFatal("could not open the pseudo-terminal");
}
