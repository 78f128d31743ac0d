// What a device that has gone costs while the program waits on: the process's CPU over a
// second of event loop, in the window (no reconnecting), after
//   - the pseudo-terminal closed while the repeat sends every 10 ms (each send of the closed
//     port logged, as always),
//   - ser2net stopped while the port was open, after the send whose write failed (idle),
//   - the pseudo-terminal closed under the serial control alone (hung up, nobody writes).
// A descriptor still watched once its device has gone is ready all the time and would take a
// whole core; the tests check that none is, this prints what each spell costs.

#include "BenchCommon.h"
#include "app/Main.h"
#include "serial/TMSComm.h"
#include "tests/support/Controls.h"
#include "tests/support/WaitUntil.h"
#include "testsupport/CpuTime.h"
#include "testsupport/Find.h"
#include "testsupport/PtyDevice.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/Ser2net.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>

namespace {

// The process's CPU over `ms` of event loop, as a share of a core.
double CpuOfIdle(int ms)
{
    const double cpu = ProcessCpuSeconds();
    bench::Idle(ms);
    return (ProcessCpuSeconds() - cpu) / (ms / 1000.0);
}

void Report(const char *what, double share, double target)
{
    bench::Row("gone", what, bench::Fmt("%.2f %% of a core", 100 * share),
               bench::Fmt("< %.0f %%", 100 * target), share < target);
}

bool StatusStartsWith(TForm1 &form, const char *text)
{
    return Find<QLabel>(form, "StatusPanel2")->text().startsWith(QLatin1String(text));
}

void PtyVanishedWhileRepeating()
{
    auto device = std::make_unique<PtyDevice>();
    TForm1 form;
    form.show();
    Find<QPushButton>(form, "btnOpen")->click();
    Find<QLineEdit>(form, "Edit26")->setText(QStringLiteral("10"));
    Find<QPushButton>(form, "Button1")->click();
    std::uint8_t buf[4096];
    std::size_t got = 0;
    if (!WaitUntil([&] { return (got += device->readSome(buf, sizeof buf)) >= 5 * 26; }, 5000))
        qFatal("no frames from the repeat");
    device->closeMaster();
    if (!WaitUntil([&] { return !PortShownOpen(form); }, 5000))
        qFatal("the write never failed");
    Report("pty gone, the 10 ms repeat sending: CPU", CpuOfIdle(1000), 0.4);
}

void Ser2netStoppedWhileOpen()
{
    Ser2net server(Ser2net::Mode::Rfc2217);
    if (!server.valid())
        qFatal("ser2net: %s", qPrintable(server.error()));
    ScopedEnv com1("HEXFRAME_COM1", server.url().toStdString());
    TForm1 form;
    form.show();
    Find<QPushButton>(form, "btnOpen")->click();
    if (!WaitUntil([&] { return PortShownOpen(form); }, 5000))
        qFatal("ser2net: the port did not open");
    server.stop();
    if (!WaitUntil([&] { return StatusStartsWith(form, "Gone: "); }, 5000))
        qFatal("ser2net: the server's end was not told");
    Find<QPushButton>(form, "btnSend")->click();
    Report("ser2net stopped, closed by the failed write: CPU", CpuOfIdle(1000), 0.5);
}

void ControlHungUp()
{
    PtyDevice device;
    hexframe::TMSComm comm;
    comm.setCommPort(1);
    comm.setPortOpen(true);
    device.closeMaster();
    if (!WaitUntil([&] { return comm.hungUp(); }, 5000))
        qFatal("the hang-up was not noticed");
    Report("the serial control alone, hung up: CPU", CpuOfIdle(1000), 0.3);
    comm.setPortOpen(false);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PtyVanishedWhileRepeating();
    if (Ser2net::installed())
        Ser2netStoppedWhileOpen();
    else
        bench::Row("gone", "ser2net stopped: ser2net is not installed", "-");
    ControlHungUp();
    return 0;
}
