#pragma once
// The serial control over this system's own driver: TMSComm over the Linux tty, WinComm over
// the Win32 communications API. Both are CommControls (hungUp, lostOutput, the buffer sizes),
// so that what holds one (PortComm) names neither.

#ifdef _WIN32
#include "serial/WinComm.h"
namespace hexframe {
using LocalComm = WinComm;
}
#else
#include "serial/TMSComm.h"
namespace hexframe {
using LocalComm = TMSComm;
}
#endif
