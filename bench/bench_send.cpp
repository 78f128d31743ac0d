// The send command's cost: status panel, WritePort onto a pseudo-terminal, EditSend and the
// log line, over 10,000 sends, in CPU time of the window's thread.

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/Main.h"
#include "testsupport/CpuTime.h"

#include <QApplication>
#include <QPushButton>

#include <poll.h>

#include <atomic>
#include <thread>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    PtyPeer peer;
    QApplication app(argc, argv);
    const int sends = argc > 1 ? std::atoi(argv[1]) : 10'000;

    // The device reads everything, as a real one would.
    std::atomic<bool> stop = false;
    std::atomic<long long> received = 0;
    std::thread device([&] {
        std::uint8_t buf[65536];
        while (!stop) {
            pollfd p{peer.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                received += qint64(peer.readSome(buf, sizeof buf));
        }
    });

    TForm1 form;
    OpenCom1(form);

    // A tick alone, as Timer1 gives it: the Send button's handler.
    double cpu = ThreadCpuSeconds();
    for (int i = 0; i < sends; ++i)
        Tick(form);
    const double handler = (ThreadCpuSeconds() - cpu) / sends * 1e6;
    QApplication::processEvents();

    // And with an event-loop pass after each send, so the window repaints as at a 1 ms timer.
    cpu = ThreadCpuSeconds();
    for (int i = 0; i < sends; ++i) {
        Tick(form);
        QApplication::processEvents();
    }
    const double withPaint = (ThreadCpuSeconds() - cpu) / sends * 1e6;

    const long long expected = 2LL * sends * 26;
    for (int i = 0; i < 200 && received < expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    device.join();

    bench::Row("send", "CPU per send (handler)", bench::Fmt("%.1f us", handler), "<= 20 us",
               handler <= 20);
    bench::Row("send", "CPU per send with a repaint after each", bench::Fmt("%.1f us", withPaint));
    // Each send first purges what the line has not yet sent; back to back, that is most of
    // the previous frame. Shown for the record, not a target.
    bench::Row("send", "bytes the device read / bytes sent",
               std::to_string(received.load()) + "/" + std::to_string(expected));
    return 0;
}
