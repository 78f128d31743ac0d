#include "app/Main.h"
#include "clock/Clock.h"
#include "record/RecordingFolder.h"

#include <QApplication>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    hexframe::Now(); // the program's clock is anchored to the wall clock here, once
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hexframe"));
    QApplication::setOrganizationName(QStringLiteral("hexframe"));
    // ~/.config/hexframe/hexframe.conf: the View menu's choices. A fresh user's first start
    // looks as it always has. Made before the window, so it outlives it.
    QSettings settings;
    TForm1 Form1;
    Form1.useSettings(&settings);
    // Every session is recorded under ~/.local/state/hexframe; what exceeds the cap (2 GiB in
    // all unless the settings say otherwise) is removed, oldest first.
    bool capRead = false;
    const qulonglong cap = settings
                               .value(QStringLiteral("recording/maxTotalBytes"),
                                      qulonglong(hexframe::DefaultRecordingCap))
                               .toULongLong(&capRead);
    Form1.useRecordingFolder(QString::fromStdString(hexframe::DefaultRecordingFolder()),
                             capRead ? cap : hexframe::DefaultRecordingCap);

    // SIGTERM and SIGINT close the window as the operator would, so the port is closed
    // properly; the handler only writes a byte that the event loop picks up.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &Form1, [&Form1] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
            Form1.close();
        });
        struct sigaction action = {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    Form1.show();
    return QApplication::exec();
}
