// Start-up: from the process's start to the window's first paint, and resident memory once
// idle. Uses the X server in $DISPLAY when there is one (as an operator would), else offscreen.

#include "BenchCommon.h"
#include "app/Main.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <fstream>
#include <sstream>

namespace {

// Seconds since this process started, to the kernel's clock tick (10 ms).
double SinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            startTicks = std::stoull(field);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9 -
           double(startTicks) / double(sysconf(_SC_CLK_TCK));
}

class FirstPaint : public QObject
{
public:
    double atMain = 0, sinceStart = 0, sinceMain = 0;
    QElapsedTimer fromMain;
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen && event->type() == QEvent::Paint) {
            seen = true;
            sinceMain = double(fromMain.nsecsElapsed()) / 1e6;
            sinceStart = SinceProcessStart() * 1e3;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    FirstPaint probe;
    probe.fromMain.start();
    probe.atMain = SinceProcessStart() * 1e3;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hexframe"));
    TForm1 form;
    form.installEventFilter(&probe);
    form.show();
    QTimer::singleShot(1500, &app, &QApplication::quit); // then idle for a while
    QApplication::exec();

    const char *platform = qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "X server";
    bench::Row("startup", std::string("main() to first paint (") + platform + ")",
               bench::Fmt("%.1f ms", probe.sinceMain));
    bench::Row("startup", "process start to first paint (10 ms clock)",
               bench::Fmt("%.0f ms", probe.sinceStart));
    bench::Row("startup", "resident memory when idle",
               bench::Fmt("%.1f MB", double(bench::ResidentBytes()) / 1048576));
    return 0;
}
