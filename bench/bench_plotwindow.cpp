// The plot in the real window:
//   - the window process's CPU at a 1 ms repeat, each frame answered by a device frame of 8
//     fields, with View > Plot off and on, in turns (the plot's model collects either way;
//     shown, the chart repaints at the screen's rate);
//   - the plot's memory after 10^7 frames of 8 fields (the model alone, fed as the session
//     feeds it), and what a frame costs it;
//   - Open Recording of a recording of 10^7 received frames: until the log and the plot
//     show it all, against a recording of as many lines with the frame check off (no plot).
//
//   bench_plotwindow [seconds per turn, default 10] [frames, default 10000000]
#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "app/PlotDock.h"
#include "app/PlotView.h"
#include "frame/FrameScanner.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"
#include "session/Settings.h"
#include "tests/support/Controls.h"
#include "testsupport/CpuTime.h"
#include "testsupport/Find.h"
#include "testsupport/ScopedEnv.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace hexframe;
namespace fs = std::filesystem;

namespace {

// The default frame's 26 bytes with 8 fields of 16 bits in bytes 1..16.
constexpr const char *Definition = R"(version = 1
name = "eight fields"
[start]
header = "AA"
[length]
fixed = 26
[checksum]
kind = "sum8"
[[field]]
name = "f1"
offset = 1
type = "u16"
[[field]]
name = "f2"
offset = 3
type = "u16"
[[field]]
name = "f3"
offset = 5
type = "u16"
[[field]]
name = "f4"
offset = 7
type = "u16"
[[field]]
name = "f5"
offset = 9
type = "u16"
[[field]]
name = "f6"
offset = 11
type = "u16"
[[field]]
name = "f7"
offset = 13
type = "u16"
[[field]]
name = "f8"
offset = 15
type = "u16"
)";

// Frame `n`: each field a wave of its own.
std::array<std::uint8_t, 26> DeviceFrame(std::uint64_t n)
{
    std::array<std::uint8_t, 26> f{};
    f[0] = 0xAA;
    for (int k = 0; k < 8; ++k) {
        // The sine swings the value between 10000 and 50000, so it fits 16 bits and is never
        // negative. The period grows with the field: about 314 frames for k = 0 and about 2070 for
        // k = 7.
        const auto v = std::uint16_t(30000 + 20000 * std::sin(double(n) / (50.0 + 40 * k)));
        // High byte first at 1 + 2k, which matches the offsets in Definition: f1 takes bytes 1 and
        // 2, f8 bytes 15 and 16. Bytes 17 to 24 stay zero.
        f[std::size_t(1 + 2 * k)] = std::uint8_t(v >> 8);
        f[std::size_t(2 + 2 * k)] = std::uint8_t(v);
    }
    // The sum covers the first 25 bytes, header included, and only its low 8 bits are kept. For n
    // = 0 each field is 30000 (0x75 0x30), so the sum is 170 + 8 * 165 = 1490 and byte 25 is 0xD2.
    unsigned sum = 0;
    for (int i = 0; i < 25; ++i)
        sum += f[std::size_t(i)];
    f[25] = std::uint8_t(sum);
    return f;
}

// Answers every 26 bytes it reads with a frame of its own, on a thread of its own.
class Device
{
public:
    // The thread uses the pseudo-terminal by reference from here on, so `pty` must outlive this
    // object.
    explicit Device(PtyDevice &pty) : m_pty(pty)
    {
        m_thread = std::thread([this] { run(); });
    }
    // The flag must be set before the join, or run() would not end. The join is needed because
    // destroying a std::thread that is still joinable terminates the program.
    ~Device()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        std::vector<std::uint8_t> buf(65536);
        // Bytes read but not yet answered. Only their number counts, not their content: a read of
        // 40 gives one answer and leaves 14, and 12 more bytes complete the next.
        std::size_t pending = 0;
        std::uint64_t n = 0;
        while (!m_stop) {
            pollfd p{m_pty.master(), POLLIN, 0};
            // The 20 ms limit brings the loop back to m_stop when nothing arrives; a timeout and a
            // failed poll are both just tried again.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            pending += m_pty.readSome(buf.data(), buf.size());
            for (; pending >= 26; pending -= 26) {
                const auto f = DeviceFrame(n++);
                m_pty.writeAll(f.data(), f.size(), 1000);
            }
        }
    }

    PtyDevice &m_pty;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

DefinitionPtr Eight()
{
    return std::make_shared<const FrameDefinition>(FrameDefinition::Parse(Definition));
}

// Measures the whole process over four turns, with the plot hidden and shown alternately. The
// order of the locals matters: they are destroyed in reverse, so the device's thread is joined
// first, then the window goes, then its settings and the pseudo-terminal.
void Repeat(int seconds)
{
    PtyDevice pty;
    if (!pty.valid())
        qFatal("no pseudo-terminal");
    const ScopedEnv com1("HEXFRAME_COM1", pty.path());
    // The definition chosen in an earlier run, as the settings the window reads at start keep
    // it (View > Frame Definition… writes them).
    QTemporaryDir dir;
    QFile file(QDir(dir.path()).filePath(QStringLiteral("eight.toml")));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(Definition) != qint64(std::string_view(Definition).size()))
        qFatal("the definition file could not be written");
    // Closing writes out QFile's buffer, so the window finds the whole text when it reads the file
    // by name.
    file.close();
    QSettings settings(QDir(dir.path()).filePath(QStringLiteral("hexframe.conf")),
                       QSettings::IniFormat);
    settings.setValue(settings::DefinitionFile.key, file.fileName());
    TForm1 form;
    // The window gets only a pointer, so `settings` is declared before it and outlives it.
    form.useSettings(&settings);
    form.show();
    // The definition arrives while the event loop runs, not at once. Going on without it would
    // measure a stream not split into the eight fields.
    if (!WaitFor([&] { return form.session().chosenDefinition() != nullptr; }, 10000))
        qFatal("the definition was not read");
    Click(form, "btnOpen");
    if (!PortShownOpen(form))
        qFatal("COM1 did not open");
    Device device(pty);
    Find<QLineEdit>(form, QStringLiteral("Edit26"))->setText(QStringLiteral("1"));
    Click(form, "Button1");
    WaitMs(1000);
    auto *plot = form.findChild<QAction *>(QStringLiteral("actionPlot"));
    double off = 0;
    double on = 0;
    // Turns 0 and 2 are hidden, 1 and 3 shown, so a slow drift of the machine falls on both sides.
    for (int turn = 0; turn < 4; ++turn) {
        const bool shown = turn % 2 == 1;
        plot->setChecked(shown);
        // Time for the dock to appear or go, kept out of the measured span.
        WaitMs(500);
        const double cpu = ProcessCpuSeconds();
        const std::uint64_t frames =
            Find<hexframe::PlotDock>(form, QStringLiteral("plotDock"))->model().frames();
        QElapsedTimer clock;
        clock.start();
        WaitMs(seconds * 1000);
        // CPU time over the wall time really passed, as the wait may overrun; several busy threads
        // can take it above 100. The device's thread belongs to this process, so its cost is in
        // every share and largely cancels in on - off.
        const double share =
            100 * (ProcessCpuSeconds() - cpu) / (double(clock.nsecsElapsed()) / 1e9);
        (shown ? on : off) += share / 2;
        bench::Row("plot",
                   std::string("1 ms repeat, 8 fields, plot ") + (shown ? "shown" : "hidden") +
                       bench::Fmt(" (%.0f frames/s): CPU",
                                  double(Find<hexframe::PlotDock>(form, QStringLiteral("plotDock"))
                                             ->model()
                                             .frames() -
                                         frames) /
                                      seconds),
                   bench::Fmt("%.1f %%", share));
    }
    bench::Row("plot", "the plot shown adds, of a core", bench::Fmt("%+.1f points", on - off),
               "<= +3 points", int(on - off <= 3));
    Click(form, "Button2");
}

void Memory(std::uint64_t frames)
{
    const DefinitionPtr definition = Eight();
    PlotModel model;
    model.restart(0);
    const long long before = bench::ResidentBytes();
    QElapsedTimer clock;
    clock.start();
    // The frames made beforehand (a few thousand, over and over), so that only the model is
    // timed.
    std::vector<std::array<std::uint8_t, 26>> made;
    // These frames are made after `before` was read, so the growth reported below includes them,
    // about 0.1 MB.
    for (std::uint64_t n = 0; n < 4096; ++n)
        made.push_back(DeviceFrame(n));
    // The contents repeat every 4096 frames while the time keeps rising by 1000 us, so the model
    // sees one unbroken run.
    for (std::uint64_t n = 0; n < frames; ++n)
        model.addFrame(Micros(n) * 1000, made[n % made.size()], definition);
    const double ns = double(clock.nsecsElapsed()) / double(frames);
    bench::Row("plot", "a frame of 8 fields into the plot's model", bench::Fmt("%.0f ns", ns));
    bench::Row("plot", "the model after " + std::to_string(frames) + " frames (1 ms apart)",
               bench::Fmt("%.1f MB", double(model.memoryBytes()) / 1e6));
    bench::Row("plot", "  the process grew by",
               bench::Fmt("%.1f MB", double(bench::ResidentBytes() - before) / 1e6));

    // A repaint of the chart, 900 x 300, following the newest 10 s, and zoomed out to all.
    PlotView view(model);
    view.resize(900, 300);
    QImage image(view.size(), QImage::Format_RGB32);
    // The passes share one view and build on each other: pass 2 keeps the zoom of pass 1 and
    // unticks every field, which leaves the cost of the chart without its curves.
    for (const int pass : {0, 1, 2}) {
        const bool all = pass == 1;
        if (pass == 2)
            for (std::size_t f = 0; f < model.fields().size(); ++f)
                model.setTicked(f, false);
        // The factor is the run's length over the default span, and the second argument is the
        // run's middle: 10^7 frames last 10^10 us, with the middle at 5 * 10^9.
        if (all)
            view.zoom(double(Micros(frames) * 1000) / double(PlotView::DefaultSpan),
                      Micros(frames) * 500);
        const int paints = 200;
        QElapsedTimer paint;
        paint.start();
        // Painted straight into an image, so neither the event loop nor the screen's rate limits
        // the figure.
        for (int i = 0; i < paints; ++i) {
            QPainter painter(&image);
            view.paintChart(painter, image.rect());
        }
        bench::Row("plot",
                   std::string("a repaint of the chart, 900 x 300, 8 fields, ") +
                       (pass == 2 ? "none ticked"
                        : all     ? "the whole run"
                                  : "the newest 10 s"),
                   bench::Fmt("%.2f ms", double(paint.nsecsElapsed()) / 1e6 / paints));
    }
}

fs::path MakeRecording(const fs::path &folder, std::uint64_t frames)
{
    const fs::path path = folder / "plotted.hxrec";
    RecordingWriter writer(RecordingWriter::AtPath{path.string()}, 1'700'000'000'000'000, {});
    const std::string_view text = Definition;
    // The definition goes in before the first frame, because a reader takes the records in order
    // and needs it to split what follows.
    writer.appendMark(SessionMark::Definition, 1'700'000'000'000'000,
                      {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
    for (std::uint64_t n = 0; n < frames; ++n) {
        const auto f = DeviceFrame(n);
        writer.append(LineKind::Received, 1'700'000'000'000'000 + Micros(n) * 1000, f);
        if (n % 200'000 == 0)
            writer.flush();
    }
    writer.flush();
    // A single lost line would make the recording shorter than `frames`, and Open compares the
    // plotted count with exactly that number.
    if (writer.failed() || writer.droppedLines() != 0)
        qFatal("the recording could not be made (%" PRIu64 " lines dropped)",
               writer.droppedLines());
    return path;
}

void Open(std::uint64_t frames)
{
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("bench_plot_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path recording = MakeRecording(folder, frames);
    // The recording read and its frames found, without a window, with and without the plot's
    // model fed: what plotting adds to opening it.
    for (const bool plotted : {false, true}) {
        QElapsedTimer clock;
        clock.start();
        RecordingReader reader(recording.string());
        // A starting definition only: the recording's first mark replaces the scanner before any
        // frame is fed.
        FrameScanner scanner(DefaultDefinition());
        PlotModel model;
        Record record;
        std::uint64_t found = 0;
        while (reader.next(record)) {
            if (record.mark == SessionMark::Definition) {
                scanner = FrameScanner(std::make_shared<const FrameDefinition>(
                    FrameDefinition::Parse({reinterpret_cast<const char *>(record.bytes.data()),
                                            record.bytes.size()})));
                // The mark's bytes are the definition's text, not received data, so they must not
                // reach the scanner.
                continue;
            }
            scanner.feed(record.bytes.data(), record.bytes.size(),
                         [&](std::span<const std::uint8_t> frame, bool ok) {
                             // Frames that fail the check are neither counted nor plotted.
                             if (!ok)
                                 return;
                             ++found;
                             if (plotted)
                                 model.addFrame(record.time, frame, scanner.sharedDefinition());
                         });
        }
        bench::Row("plot",
                   std::string("the recording read and its frames found") +
                       (plotted ? ", and plotted" : "") +
                       bench::Fmt(" (%.0f frames)", double(found)),
                   bench::Fmt("%.2f s", double(clock.nsecsElapsed()) / 1e9));
    }
    // A new window for each pass, so the second does not start with the first one's log. The pass
    // with the check off is the baseline.
    for (const bool check : {false, true}) {
        TForm1 form;
        form.show();
        if (!check)
            form.findChild<QAction *>(QStringLiteral("actionFrameCheck"))->setChecked(false);
        else
            form.findChild<QAction *>(QStringLiteral("actionPlot"))->setChecked(true);
        // Handles the events pending from showing the window and setting the actions, so their
        // cost stays out of the timing.
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        form.openRecording(QString::fromStdString(recording.string()));
        // The end of the file job shown in the window is taken as the end of opening; the limit is
        // 15 minutes.
        if (!WaitFor([&] { return !FileJobShown(form); }, 900'000))
            qFatal("the recording did not open");
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const std::uint64_t plotted =
            Find<hexframe::PlotDock>(form, QStringLiteral("plotDock"))->model().frames();
        bench::Row("plot",
                   "Open Recording, " + std::to_string(frames) +
                       bench::Fmt(" frames (%.0f MB), ", double(fs::file_size(recording)) / 1e6) +
                       (check ? "checked and plotted" : "frame check off"),
                   bench::Fmt("%.2f s", seconds));
        // A time is worth reporting only if every frame reached the plot. The unchecked pass is
        // exempt, as it plots nothing.
        if (check && plotted != frames)
            qFatal("%" PRIu64 " frames plotted of %" PRIu64, plotted, frames);
    }
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char *argv[])
{
    hexframe::Now();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const auto frames = std::uint64_t(argc > 2 ? std::atoll(argv[2]) : 10'000'000);
    Repeat(seconds);
    Memory(frames);
    Open(frames);
    return 0;
}
