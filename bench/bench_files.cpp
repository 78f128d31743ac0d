// File work in the real window, with its event loop running:
//   - what the session's recording costs the window's thread per line, at the 1 ms repeat's
//     mix of a "Send:" line and a 26-byte "Rece Buffer" line, recording against none (a
//     session of its own over the fake control, logging into the window's log pane);
//   - Save Log As of 10^6 and 10^7 lines to .txt and .csv, and Open Recording of recordings
//     of as many lines: wall time, and the longest the event loop went unserved meanwhile
//     (a 1 ms timer's longest interval between ticks);
//   - what a line of the recording takes on disk.
//
//   bench_files [largest size in lines, default 10000000]
//   bench_files --open FILE   opens FILE as Open Recording does and says what it holds, in
//                             "name value" lines (scripts/crashcheck.sh reads them)

#include "BenchCommon.h"
#include "PtyPeer.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"
#include "session/TrafficSession.h"
#include "tests/support/Controls.h"
#include "tests/support/FakeComm.h"
#include "testsupport/CpuTime.h"
#include "testsupport/Find.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace hexframe;
namespace fs = std::filesystem;

namespace {

// The default frame as the window sends it; the loopback's echo brings the same bytes back.
constexpr std::uint8_t Frame[FrameLength] = {0xAA, 0x00, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01, 0,
                                             0,    0,    0,    0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0x98};

struct Waited
{
    double seconds = 0;
    double longestGapMs = 0;
    double gapEndMs = 0; // when the longest interval ended, from the start
    double gapCpuMs = 0; // the window thread's CPU time in it: busy, or not given a core
    bool timedOut = false;
};

// Runs `begin`, then the event loop until `done` holds (looked at every millisecond) or
// `timeoutMs` passes. A 1 ms timer measures the longest interval between its ticks, the time
// `begin` itself takes included: how long the window could not have drawn or received.
Waited RunUntil(const std::function<void()> &begin, const std::function<bool()> &done,
                int timeoutMs)
{
    Waited waited;
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock, sinceTick;
    double cpuAtTick = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gapMs = double(sinceTick.nsecsElapsed()) / 1e6;
        const double cpu = ThreadCpuSeconds();
        if (gapMs > waited.longestGapMs) {
            waited.longestGapMs = gapMs;
            waited.gapEndMs = double(clock.nsecsElapsed()) / 1e6;
            waited.gapCpuMs = (cpu - cpuAtTick) * 1e3;
        }
        cpuAtTick = cpu;
        sinceTick.restart();
        if (done() || clock.elapsed() > timeoutMs) {
            waited.seconds = double(clock.nsecsElapsed()) / 1e9;
            waited.timedOut = !done();
            loop.quit();
        }
    });
    ticker.start(1);
    clock.start();
    sinceTick.start();
    cpuAtTick = ThreadCpuSeconds();
    begin();
    loop.exec();
    return waited;
}

std::string GapText(const Waited &w)
{
    return bench::Fmt("%.1f ms", w.longestGapMs);
}

std::string GapWhere(const Waited &w)
{
    return bench::Fmt("at %.0f", w.gapEndMs) + bench::Fmt(" of %.0f ms", w.seconds * 1e3) +
           bench::Fmt(", %.1f ms CPU", w.gapCpuMs);
}

std::string Size(long long lines)
{
    return lines == 1'000'000 ? "10^6" : lines == 10'000'000 ? "10^7" : std::to_string(lines);
}

// ---- what recording costs the window's thread ------------------------------------------------

// Ticks of the 1 ms repeat's mix, flat out, on a session of its own over the fake control
// with the window's log pane as its log: a send of the default frame (what the Send button
// hands the session) and the line the echo makes, read at once as the settle time would read
// it (so both runs log exactly the same lines, whatever the scheduler does with a real echo,
// and no system call's varying time hides what a recorded line costs). Without `send`, the
// received lines alone: the same recording work per line under a far smaller cost of its own.
double TicksCpuPerLine(TrafficSession &session, FakeComm &fake, int ticks, bool send)
{
    const double cpu = ThreadCpuSeconds();
    for (int i = 0; i < ticks; ++i) {
        if (send)
            session.send(Frame);
        fake.receive({Frame, Frame + FrameLength}); // read and logged at once
        if (i % 10 == 9)
            QApplication::processEvents();
    }
    return (ThreadCpuSeconds() - cpu) / double(send ? 2 * ticks : ticks);
}

struct Cost
{
    double offNs = 0, onNs = 0, extraNs = 0, lowNs = 0, highNs = 0;
};

// Runs of `ticks`, recording and not in turns; the extra is the median of the differences
// between the two runs of each turn, which come seconds apart at most and so see the same
// machine.
Cost Compare(TrafficSession &session, FakeComm &fake, const fs::path &recordings, int ticks,
             int turns, bool send, long long &recordedLines)
{
    std::vector<double> on, off, extra;
    for (int turn = 0; turn < turns; ++turn) {
        double perLine[2] = {};
        // Alternating which goes first, so that neither always follows the other.
        for (const bool recording : {turn % 2 == 0, turn % 2 != 0}) {
            // A recording started afresh, or none; then COM1 opened again, as Open COM does.
            session.recordInto(recording ? recordings.string() : std::string(), std::uint64_t(1)
                                                                                    << 40);
            if (!session.open(1, LineSettings{}) || (session.recording() != nullptr) != recording)
                qFatal("the session did not start as asked (recording %d)", recording);
            QApplication::processEvents();
            perLine[recording] = TicksCpuPerLine(session, fake, ticks, send);
            if (recording)
                recordedLines += send ? 2LL * ticks : ticks;
        }
        off.push_back(perLine[0]);
        on.push_back(perLine[1]);
        extra.push_back(perLine[1] - perLine[0]);
    }
    const auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2] * 1e9;
    };
    Cost cost;
    cost.offNs = median(off);
    cost.onNs = median(on);
    cost.extraNs = median(extra);
    cost.lowNs = extra.front() * 1e9;
    cost.highNs = extra.back() * 1e9;
    return cost;
}

void RecordingCost(PtyPeer &peer, const fs::path &folder)
{
    // The device reads everything it is sent, as a real one would.
    std::atomic<bool> stop = false;
    std::thread device([&] {
        std::uint8_t buf[65536];
        while (!stop) {
            pollfd p{peer.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                peer.readSome(buf, sizeof buf);
        }
    });

    const fs::path recordings = folder / "recordings";
    constexpr int MixTicks = 2'000, MixTurns = 30, ReceivedTicks = 20'000, ReceivedTurns = 30;
    long long recordedLines = 0;
    Cost mix, received;
    {
        FakeComm fake;
        LogView log;
        log.show();
        TrafficSession session(fake, log);
        session.configure();
        session.setReadAtOnce(true);
        if (!session.open(1, LineSettings{}))
            qFatal("the fake control did not open");
        TicksCpuPerLine(session, fake, MixTicks, true); // warm caches and the log's first chunks
        mix = Compare(session, fake, recordings, MixTicks, MixTurns, true, recordedLines);
        received =
            Compare(session, fake, recordings, ReceivedTicks, ReceivedTurns, false, recordedLines);
        session.close();
    } // the session waits for its recordings to reach their files as it goes
    stop = true;
    device.join();

    bench::Row("files",
               "1 ms mix: session CPU per line, no recording" +
                   bench::Fmt(" (%.0fk lines)", MixTicks * 2.0 * MixTurns / 1000),
               bench::Fmt("%.0f ns", mix.offNs));
    bench::Row("files", "  the same, recording", bench::Fmt("%.0f ns", mix.onNs));
    bench::Row("files", "  recording's extra per line, median of 30 turns",
               bench::Fmt("%.0f ns", mix.extraNs), "<= 1000 ns", mix.extraNs <= 1000);
    bench::Row("files", "  extra per line, lowest to highest turn",
               bench::Fmt("%.0f", mix.lowNs) + bench::Fmt("..%.0f ns", mix.highNs));
    bench::Row("files",
               "received lines alone: CPU per line, none" +
                   bench::Fmt(" (%.0fk)", double(ReceivedTicks) * ReceivedTurns / 1000),
               bench::Fmt("%.0f ns", received.offNs));
    bench::Row("files", "  the same, recording", bench::Fmt("%.0f ns", received.onNs));
    bench::Row("files", "  recording's extra per line, median of 30 turns",
               bench::Fmt("%.0f ns", received.extraNs), "<= 1000 ns", received.extraNs <= 1000);
    bench::Row("files", "  extra per line, lowest to highest turn",
               bench::Fmt("%.0f", received.lowNs) + bench::Fmt("..%.0f ns", received.highNs));

    // What the sessions left on disk: every line, at so many bytes.
    long long records = 0, problems = 0;
    std::uint64_t bytes = 0;
    int files = 0;
    for (const auto &entry : fs::directory_iterator(recordings)) {
        if (entry.path().extension() != ".hxrec")
            continue;
        ++files;
        RecordingReader reader(entry.path().string());
        Record record;
        while (reader.next(record))
            records += record.mark == hexframe::SessionMark::None ? 1 : 0; // lines, not marks
        problems += qint64(reader.problems().size());
        bytes += reader.size() - hexframe::recording::HeaderLength;
    }
    bench::Row("files",
               "recorded / logged lines, recording on (" + std::to_string(files) + " recordings)",
               std::to_string(records) + "/" + std::to_string(recordedLines), "all",
               records == recordedLines && problems == 0);
    const double perLine = records ? double(bytes) / double(records) : 0;
    bench::Row("files", "recording's file bytes per 26-byte line", bench::Fmt("%.1f B", perLine),
               "<= 40 B", perLine <= 40);
    fs::remove_all(recordings);
}

// ---- Save Log As and Open Recording ----------------------------------------------------------

// The log filled as the window's own paths fill it, as fast as that goes: a line sent and
// its echo every millisecond of a made-up session.
void Fill(LogView &log, long long lines, Micros start)
{
    QElapsedTimer clock;
    clock.start();
    for (long long i = 0; i < lines; i += 2) {
        const Micros t = start + i * 500;
        log.appendSend(t, Frame, FrameLength);
        log.appendReceived(t + 300, Frame, FrameLength);
        if (i % 100'000 == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
    bench::Row("files", "filling the log for it (" + Size(lines) + " lines), per line",
               bench::Fmt("%.0f ns", double(clock.nsecsElapsed()) / double(lines)));
}

void Save(TForm1 &form, const fs::path &folder, long long lines)
{
    for (const char *extension : {".txt", ".csv"}) {
        const fs::path path = folder / (std::string("log") + extension);
        const Waited w = RunUntil([&] { form.saveLogAs(QString::fromStdString(path.string())); },
                                  [&] { return !FileJobShown(form); }, 600'000);
        const bool written = !w.timedOut && fs::exists(path);
        const double mb = written ? double(fs::file_size(path)) / 1e6 : 0;
        const bool million = lines == 1'000'000;
        bench::Row("files",
                   "Save Log As " + Size(lines) + " lines, " + extension +
                       bench::Fmt(" (%.0f MB)", mb),
                   written ? bench::Fmt("%.2f s", w.seconds) : std::string("not written"),
                   million ? "< 1 s" : "", million ? int(written && w.seconds < 1) : -1);
        bench::Row("files", "  longest interval between 1 ms ticks meanwhile", GapText(w));
        bench::Row("files", "    when it ended; window thread's CPU in it", GapWhere(w));
        fs::remove(path);
    }
}

fs::path MakeRecording(const fs::path &folder, long long lines, Micros start)
{
    const fs::path path = folder / "made.hxrec";
    RecordingWriter writer(RecordingWriter::AtPath{path.string()}, start, {});
    for (long long i = 0; i < lines; i += 2) {
        const Micros t = start + i * 500;
        writer.append(LineKind::Send, t, Frame);
        writer.append(LineKind::Received, t + 300, Frame);
        // What waits for the disk stays well under what the writer holds before it drops.
        if (i % 200'000 == 0)
            writer.flush();
    }
    writer.flush();
    if (writer.failed() || writer.droppedLines() != 0)
        qFatal("the recording could not be made (%" PRIu64 " lines dropped)",
               writer.droppedLines());
    return path;
}

void Open(TForm1 &form, LogView &log, const fs::path &recording, long long lines)
{
    // The operator clears the log of the save first; that is timed on its own.
    QElapsedTimer clock;
    clock.start();
    Click(form, "Button3");
    const double clearMs = double(clock.nsecsElapsed()) / 1e6;
    bench::Row("files", "Clear of " + Size(lines) + " lines", bench::Fmt("%.1f ms", clearMs));
    QApplication::processEvents();

    const Waited w =
        RunUntil([&] { form.openRecording(QString::fromStdString(recording.string())); },
                 [&] { return !FileJobShown(form) && log.count() == lines; }, 600'000);
    const bool million = lines == 1'000'000;
    bench::Row(
        "files",
        "Open Recording " + Size(lines) +
            bench::Fmt(" lines (%.0f MB), until all shown", double(fs::file_size(recording)) / 1e6),
        w.timedOut ? std::to_string(log.count()) + " lines shown" : bench::Fmt("%.2f s", w.seconds),
        million ? "< 1 s" : "", million ? int(!w.timedOut && w.seconds < 1) : -1);
    bench::Row("files", "  longest interval between 1 ms ticks meanwhile", GapText(w));
    bench::Row("files", "    when it ended; window thread's CPU in it", GapWhere(w));
}

void Files(const fs::path &folder, long long maxLines)
{
    TForm1 form;
    form.show();
    QApplication::processEvents();
    LogView &log = *Find<LogView>(form, "ListBox1");
    const Micros start = Now();
    for (long long lines = 1'000'000; lines <= maxLines; lines *= 10) {
        Click(form, "Button3");
        Fill(log, lines, start);
        Save(form, folder, lines);
        const fs::path recording = MakeRecording(folder, lines, start);
        Open(form, log, recording, lines);
        fs::remove(recording);
    }
}

// ---- bench_files --open FILE -----------------------------------------------------------------

int OpenAndTell(const std::string &path)
{
    // What the reader makes of the file, read apart from the window: its damage and its end.
    long long records = 0;
    Micros lastRecord = 0;
    std::vector<ReadProblem> problems;
    bool torn = false;
    try {
        RecordingReader reader(path);
        Record record;
        while (reader.next(record)) {
            ++records;
            lastRecord = record.time;
        }
        problems = reader.problems();
        torn = reader.tornTail();
    } catch (const std::exception &e) {
        std::printf("error %s\n", e.what());
        return 2;
    }

    TForm1 form;
    form.show();
    QApplication::processEvents();
    LogView &log = *Find<LogView>(form, "ListBox1");
    const Waited w = RunUntil([&] { form.openRecording(QString::fromStdString(path)); },
                              [&] { return !FileJobShown(form); }, 600'000);
    QApplication::processEvents();
    const TrafficLog &lines = log.lines();
    long long kinds[3] = {};
    for (std::size_t row = 0; row < lines.size(); ++row)
        ++kinds[std::size_t(lines.kind(row))];
    std::printf("lines %zu\n", lines.size());
    std::printf("send %lld\n", kinds[std::size_t(LineKind::Send)]);
    std::printf("received %lld\n", kinds[std::size_t(LineKind::Received)]);
    std::printf("text %lld\n", kinds[std::size_t(LineKind::Text)]);
    std::printf("reader_records %lld\n", records);
    std::printf("problems %zu\n", problems.size());
    for (const ReadProblem &p : problems)
        std::printf("problem at %" PRIu64 ": %s\n", p.offset, p.what.c_str());
    std::printf("torn_tail %s\n", torn ? "yes" : "no");
    std::printf("last_time_us %lld\n",
                (long long)(lines.empty() ? 0 : lines.time(lines.size() - 1)));
    std::printf("reader_last_time_us %lld\n", (long long)lastRecord);
    std::printf("open_seconds %.3f\n", w.seconds);
    std::printf("window_says %s\n", qPrintable(Find<QLabel>(form, "JobPanel")->text()));
    return w.timedOut ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool openOnly = argc == 3 && std::string(argv[1]) == "--open";
    std::optional<PtyPeer> peer;
    if (!openOnly)
        peer.emplace();
    QApplication app(argc, argv);
    if (openOnly)
        return OpenAndTell(argv[2]);

    const long long maxLines = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    const fs::path folder = fs::temp_directory_path() / ("bench_files." + std::to_string(getpid()));
    fs::create_directories(folder);
    RecordingCost(*peer, folder);
    Files(folder, maxLines);
    fs::remove_all(folder);
    return 0;
}
