// The traffic log at scale: the real window's ListBox1, appended to the way the send command
// and ShowReceived do it (a "Send:" line selected each time, then a 26-byte "Rece Buffer"
// line), with the event loop running so the view repaints as it would: first with no
// recording (every line in memory), then recording into a file it reads its older lines back
// from, up to 10^8 lines, and that file opened again. Baseline: QListWidget holding the same
// lines, in the same process.
//
//   bench_log [max lines, default 10000000] [baseline max lines, default 1000000]
//             [recorded max lines, default 100000000; 0 for none]

#include "BenchCommon.h"
#include "app/LogView.h"
#include "app/Main.h"
#include "record/RecordingWriter.h"
#include "tests/support/Controls.h"
#include "testsupport/Find.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>

#include <map>
#include <random>
#include <vector>

namespace {

constexpr int PassEvery = 1000; // lines appended per event-loop pass (about one per ms tick)

std::vector<long long> Marks(long long max)
{
    std::vector<long long> marks;
    for (long long m = 10'000; m <= max; m *= 10)
        marks.push_back(m);
    return marks;
}

// The window shown, its log ready to be appended to.
hexframe::LogView &ShownLog(TForm1 &form)
{
    form.show();
    QApplication::processEvents();
    return *Find<hexframe::LogView>(form, "ListBox1");
}

// Appends as the send command and ShowReceived do, up to `to` lines (from `lines`), the event
// loop run every PassEvery lines; `tailFrom` lines before the end, `tailStart` is set to the
// clock's time.
// With a recording, each line is recorded first and appended with its place, as the session
// does.
void AppendUpTo(hexframe::LogView &log, const std::uint8_t *frame, long long &lines, long long to,
                hexframe::FrameMark mark, const QElapsedTimer &clock, long long tailFrom = -1,
                qint64 *tailStart = nullptr, hexframe::RecordingWriter *recording = nullptr)
{
    const std::span<const std::uint8_t> bytes(frame, 26);
    const auto record = [&](hexframe::LineKind kind) {
        return recording ? recording->append(kind, 0, bytes) : hexframe::RecordPlace{};
    };
    while (lines < to) {
        if (tailStart && to - lines == tailFrom)
            *tailStart = clock.nsecsElapsed();
        log.appendSend(0, frame, 26, record(hexframe::LineKind::Send));
        log.setItemIndex(log.count() - 1);
        log.appendReceived(0, frame, 26, mark, record(hexframe::LineKind::Received));
        lines += 2;
        if (lines % PassEvery == 0)
            QApplication::processEvents();
    }
    QApplication::processEvents();
}

// Repaints, then jumps to a random row and repaints: the time of each, in ms.
std::pair<double, double> PaintAndJump(hexframe::LogView &log)
{
    QElapsedTimer paint;
    paint.start();
    log.viewport()->repaint();
    const double repaintMs = double(paint.nsecsElapsed()) / 1e6;
    std::mt19937_64 random(2);
    const qint64 row = qint64(random() % std::uint64_t(log.count()));
    paint.restart();
    log.setItemIndex(row);
    log.viewport()->repaint();
    return {repaintMs, double(paint.nsecsElapsed()) / 1e6};
}

// The window's log with its lines recorded into a folder, as the session records them: it
// keeps only what it cannot read back yet.
void Recorded(long long maxLines, const std::uint8_t *frame)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/hexframe-bench-XXXXXX"));
    QString file;
    {
        TForm1 form;
        hexframe::RecordingWriter recording(dir.path().toStdString(), hexframe::Now(), nullptr);
        hexframe::LogView &log = ShownLog(form);
        const long long rssBefore = bench::ResidentBytes();
        QElapsedTimer clock;
        clock.start();
        long long lines = 0;
        double rssPerLine = 0, amortizedNs = 0;
        for (long long mark = 1'000'000; mark <= maxLines; mark *= 10) {
            AppendUpTo(log, frame, lines, mark, {1, false, 0}, clock, -1, nullptr, &recording);
            amortizedNs = double(clock.nsecsElapsed()) / double(lines);
            rssPerLine = double(bench::ResidentBytes() - rssBefore) / double(lines);
            // The targets hold at a week's scale: at 10^8 lines and beyond.
            const bool last = mark * 10 > maxLines && mark >= 100'000'000;
            char label[64];
            std::snprintf(label, sizeof label, "recorded, %lld lines: ns per append", mark);
            bench::Row("log", label, bench::Fmt("%.0f ns", amortizedNs), last ? "<= 2000 ns" : "",
                       last ? amortizedNs <= 2000 : -1);
            std::snprintf(label, sizeof label, "recorded, %lld lines: memory growth a line", mark);
            bench::Row("log", label, bench::Fmt("%.2f B", rssPerLine), last ? "<= 4 B" : "",
                       last ? rssPerLine <= 4 : -1);
        }
        bench::Row("log", "recorded: lines still in memory, lines not recorded",
                   bench::Fmt("%.0f", double(log.lines().linesInMemory())) + ", " +
                       std::to_string(recording.droppedLines()));
        const auto [repaintMs, jumpMs] = PaintAndJump(log);
        bench::Row("log", "recorded: one repaint at the end", bench::Fmt("%.2f ms", repaintMs),
                   "<= 16 ms", repaintMs <= 16);
        bench::Row("log", "recorded: jump to a random row and repaint",
                   bench::Fmt("%.2f ms", jumpMs), "<= 16 ms", jumpMs <= 16);
        file = QString::fromStdString(recording.path());
    } // the window goes, and the recording is whole

    // The same file opened again: its last screen comes first, the rest is read behind.
    TForm1 form;
    hexframe::LogView &log = ShownLog(form);
    const long long rssBefore = bench::ResidentBytes();
    QElapsedTimer clock;
    clock.start();
    form.openRecording(file);
    while (log.count() == 0 && FileJobShown(form))
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::processEvents();
    log.viewport()->repaint();
    const double lastScreenS = double(clock.nsecsElapsed()) / 1e9;
    const qint64 shownFirst = log.count();
    while (FileJobShown(form))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    const double wholeS = double(clock.nsecsElapsed()) / 1e9;
    const std::size_t lines = log.lines().size();
    char label[64];
    std::snprintf(label, sizeof label, "Open Recording, %zu lines: last screen", lines);
    bench::Row("log", label, bench::Fmt("%.2f s", lastScreenS), "<= 2 s", lastScreenS <= 2);
    bench::Row("log", "Open Recording: lines in the first screen's log",
               bench::Fmt("%.0f", double(shownFirst)));
    bench::Row("log", "Open Recording: every line read", bench::Fmt("%.1f s", wholeS));
    const double openedPerLine = double(bench::ResidentBytes() - rssBefore) / double(lines);
    const bool large = lines >= 100'000'000;
    bench::Row("log", "Open Recording: memory a line", bench::Fmt("%.2f B", openedPerLine),
               large ? "<= 4 B" : "", large ? openedPerLine <= 4 : -1);
    const auto [repaintMs, jumpMs] = PaintAndJump(log);
    bench::Row("log", "opened: jump to a random row and repaint", bench::Fmt("%.2f ms", jumpMs),
               "<= 16 ms", jumpMs <= 16);
    (void)repaintMs;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long maxLines = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
    const long long baselineMax = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
    const long long recordedMax = argc > 3 ? std::atoll(argv[3]) : 100'000'000;

    std::uint8_t frame[26] = {0xAA, 0x00, 0x03, 0xE9, 0x01, 0x00, 0x00, 0x01};
    frame[25] = 0x98;

    // ---- hexframe's log -----------------------------------------------------------------
    TForm1 form;
    hexframe::LogView &log = ShownLog(form);
    const long long rssBefore = bench::ResidentBytes();

    QElapsedTimer clock;
    clock.start();
    long long lines = 0;
    double lastTenK10k = 0, lastTenKMax = 0, amortizedMax = 0;
    std::map<long long, double> tailAt; // ns per append over the last 10,000, by size
    for (const long long mark : Marks(maxLines)) {
        qint64 tailStart = 0;
        AppendUpTo(log, frame, lines, mark, {}, clock, 10'000, &tailStart);
        const qint64 now = clock.nsecsElapsed();
        const double amortizedNs = double(now) / double(lines);
        const double tailNs = double(now - tailStart) / 10'000.0;
        if (mark == 10'000)
            lastTenK10k = tailNs;
        lastTenKMax = tailNs;
        tailAt[mark] = tailNs;
        amortizedMax = amortizedNs;
        const long long rss = bench::ResidentBytes() - rssBefore;
        char label[64];
        std::snprintf(label, sizeof label, "%lld lines", mark);
        bench::Row("log", std::string(label) + ": ns per append, amortized",
                   bench::Fmt("%.0f ns", amortizedNs));
        bench::Row("log", std::string(label) + ": ns per append, last 10,000",
                   bench::Fmt("%.0f ns", tailNs));
        bench::Row("log", std::string(label) + ": resident memory per line",
                   bench::Fmt("%.1f B", double(rss) / double(lines)),
                   mark == maxLines ? "<= 48 B" : "",
                   mark == maxLines ? double(rss) / double(lines) <= 48 : -1);
    }
    bench::Row("log", "amortized append at the largest size", bench::Fmt("%.0f ns", amortizedMax),
               "<= 2000 ns", amortizedMax <= 2000);
    bench::Row("log", "last 10,000 at the largest size / at 10^4",
               bench::Fmt("%.2fx", lastTenKMax / lastTenK10k), "<= 2x",
               lastTenKMax <= 2 * lastTenK10k);

    QElapsedTimer paint;
    paint.start();
    log.viewport()->repaint();
    const double repaintMs = double(paint.nsecsElapsed()) / 1e6;
    bench::Row("log", "one repaint at the end", bench::Fmt("%.2f ms", repaintMs), "<= 16 ms",
               repaintMs <= 16);

    std::mt19937_64 random(1);
    const qint64 row = qint64(random() % std::uint64_t(log.count()));
    paint.restart();
    log.setItemIndex(row);
    log.viewport()->repaint();
    const double jumpMs = double(paint.nsecsElapsed()) / 1e6;
    bench::Row("log", "jump to a random row and repaint", bench::Fmt("%.2f ms", jumpMs), "<= 16 ms",
               jumpMs <= 16);
    log.clear();

    // ---- read back from its recording ----------------------------------------------------
    if (recordedMax > 0)
        Recorded(recordedMax, frame);

    // ---- baseline: QListWidget ----------------------------------------------------------
    // Appending to it one line at a time costs more the more lines it holds, so filling it to
    // 10^6 that way would take hours. It is filled in bulk instead, and then the same append
    // pattern is timed over its last 2,000 lines at each size: the cost of an append there.
    if (baselineMax <= 0)
        return 0;
    hexframe::TrafficLog texts;
    texts.appendSend(0, frame, 26);
    texts.appendReceived(0, frame, 26);
    const QString sendLine = texts.text(0), receivedLine = texts.text(1);
    constexpr int tail = 2'000;
    double baselineTail = 0;
    long long baselineSize = 0;
    for (const long long mark : Marks(baselineMax)) {
        QListWidget widget;
        widget.resize(590, 257);
        widget.setUniformItemSizes(true);
        QStringList bulk;
        bulk.reserve(qsizetype(mark - tail));
        for (long long i = 0; i < mark - tail; i += 2)
            bulk << sendLine << receivedLine;
        widget.addItems(bulk);
        widget.show();
        QApplication::processEvents();
        clock.restart();
        for (int i = 0; i < tail; i += 2) {
            widget.addItem(sendLine);
            widget.setCurrentRow(widget.count() - 1);
            widget.addItem(receivedLine);
            if ((i + 2) % PassEvery == 0)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        baselineTail = double(clock.nsecsElapsed()) / tail;
        baselineSize = mark;
        char label[80];
        std::snprintf(label, sizeof label, "QListWidget, %lld lines: ns per append there", mark);
        bench::Row("log", label, bench::Fmt("%.0f ns", baselineTail));
    }
    const auto ours = tailAt.find(baselineSize);
    if (ours != tailAt.end())
        bench::Row("log",
                   "faster than QListWidget per append at " + std::to_string(baselineSize) +
                       " lines",
                   bench::Fmt("%.0fx", baselineTail / ours->second), ">= 50x",
                   baselineTail / ours->second >= 50);
    return 0;
}
