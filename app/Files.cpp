// The File menu's work: the log saved as text or CSV, a recording opened into the log (its
// last screen first when it is large), a recording exported. Each runs as a FileJobs job.
#include "app/Main.h"

#include "app/FileJobs.h"
#include "app/LogPane.h"
#include "app/LogView.h"
#include "app/PlotDock.h"
#include "app/StatusPanels.h"
#include "log/Replay.h"
#include "record/Export.h"
#include "record/Recording.h"

#include <QFileInfo>

#include <memory>
#include <optional>
#include <vector>

void TForm1::saveLogAs(const QString &path)
{
    auto lines =
        std::make_shared<const hexframe::TrafficLog>(m_log->ListBox1()->lines().snapshot());
    const std::string output = path.toStdString();
    const QString name = QFileInfo(path).fileName();
    const std::size_t count = lines->size();
    m_jobs->start(
        QStringLiteral("Saving %1").arg(name),
        [lines, output](hexframe::FileJob::Progress &progress) {
            progress.total = lines->size();
            hexframe::ExportWriter writer(output, hexframe::ExportFormatFor(output));
            std::vector<std::uint8_t> bytes;
            for (std::size_t row = 0; row < lines->size(); ++row) {
                if ((row & 0x3FFF) == 0)
                    progress.done = row;
                lines->payload(row, bytes);
                writer.write(lines->kind(row), lines->time(row), bytes);
            }
            writer.finish();
            progress.done = lines->size();
        },
        false,
        [this, name, count] {
            m_status->showJob(QStringLiteral("Saved %1 lines to %2").arg(count).arg(name));
        });
}

namespace {
// A recording read into a log, with what the window derives from its lines.
struct LoadedRecording
{
    hexframe::TrafficLog lines;
    // Its frame marks, the definitions its rows were checked with (from the recording's own
    // marks) and its reply times.
    std::optional<hexframe::RecordingReplay> replay;
    // Its frames' fields against time, all of them.
    hexframe::PlotModel plot;
    std::vector<hexframe::ReadProblem> problems;
    // The rows of the log its lines go after, the window's own: those there when it was
    // asked for, or its last screen once that is shown. Lines logged meanwhile follow it.
    std::size_t shownRows = 0;
};

// A file this large shows its last screen first, while the rest is read.
constexpr std::uint64_t TailFirstBytes = std::uint64_t(16) << 20;
// How much of its end is read for that screen.
constexpr std::uint64_t TailBytes = std::uint64_t(64) << 10;

QString ProblemsText(const std::vector<hexframe::ReadProblem> &problems)
{
    if (problems.empty())
        return {};
    return QStringLiteral(", %1 damaged record(s) skipped (the first at byte %2: %3)")
        .arg(problems.size())
        .arg(problems.front().offset)
        .arg(QString::fromStdString(problems.front().what));
}

} // namespace

void TForm1::openRecording(const QString &path)
{
    m_jobs->requireIdle();
    // The log shows the file, and nothing of a live session joins it: the port is closed as
    // Close closes it.
    btnCloseClick();
    const std::string input = path.toStdString();
    const QString name = QFileInfo(path).fileName();
    const bool check = m_session->frameCheck();
    // A recording that names no definition is checked with the one in force, as one made
    // before recordings named theirs; one that does starts with the default frame.
    const hexframe::DefinitionPtr inForce = m_session->definition();
    auto loaded = std::make_shared<LoadedRecording>();
    loaded->shownRows = std::size_t(m_log->ListBox1()->count());
    const std::uint64_t job = m_jobs->nextNumber();
    m_jobs->start(
        QStringLiteral("Opening %1").arg(name),
        [this, job, loaded, input, check, inForce](hexframe::FileJob::Progress &progress) {
            hexframe::RecordingReader reader(input);
            const hexframe::DefinitionPtr definition =
                reader.header().version >= 3 ? hexframe::DefaultDefinition() : inForce;
            progress.total = reader.size();
            const auto file = std::make_shared<const hexframe::RecordFile>(
                input, reader.header().start, reader.header().version, true);
            hexframe::Record record;
            if (reader.size() >= TailFirstBytes) {
                // The last screen at once: the records from near the end, found by their
                // checks, their frame marks counted from there.
                hexframe::RecordingReader tailReader(input);
                tailReader.seek(reader.size() - TailBytes);
                // Its definition marks' problems are said once the whole file is read.
                hexframe::RecordingReplay replay(definition, check);
                auto tail = std::make_shared<hexframe::TrafficLog>();
                while (tailReader.next(record)) {
                    if (const auto mark = replay.next(record, tailReader.recordOffset()))
                        tail->appendLine(record.kind, record.time, record.bytes.data(),
                                         record.bytes.size(), *mark);
                }
                QMetaObject::invokeMethod(
                    this,
                    [this, job, loaded, tail] {
                        // Only for the file still being opened: one cancelled since shows
                        // nothing.
                        if (!m_jobs->loading(job))
                            return;
                        loaded->shownRows = tail->size();
                        m_log->ListBox1()->setLines(std::move(*tail));
                        m_log->ListBox1()->showEnd();
                    },
                    Qt::QueuedConnection);
            }
            hexframe::RecordingReplay &replay = loaded->replay.emplace(definition, check);
            hexframe::PlotModel &plot = loaded->plot;
            replay.setFrameSink([&plot](hexframe::Micros time, std::span<const std::uint8_t> frame,
                                        const hexframe::DefinitionPtr &by,
                                        int kind) { plot.addFrame(time, frame, by, kind); });
            loaded->lines.readBackFrom(file);
            plot.setDefinition(definition);
            for (std::uint64_t n = 1; reader.next(record); ++n) {
                if (n == 1)
                    plot.restart(record.time);
                const auto mark = replay.next(record, reader.recordOffset());
                if (!mark)
                    continue;
                loaded->lines.appendRecorded(record.kind, record.time, record.bytes.data(),
                                             record.bytes.size(), *mark, reader.recordOffset(),
                                             reader.position());
                if ((n & 0x3FFF) == 0) {
                    progress.done = reader.position();
                    if (progress.cancelled())
                        return;
                }
            }
            loaded->problems = hexframe::AllProblems(reader, replay.takeProblems());
            progress.done = progress.total.load();
        },
        true,
        [this, loaded, name, check] {
            // Lines logged while the file was read follow it.
            const std::size_t lines = loaded->lines.size();
            const hexframe::TrafficLog &now = m_log->ListBox1()->lines();
            const std::size_t from = loaded->shownRows;
            std::vector<std::uint8_t> bytes;
            for (std::size_t row = from; row < now.size(); ++row) {
                now.payload(row, bytes);
                loaded->lines.appendLine(now.kind(row), now.time(row), bytes.data(), bytes.size(),
                                         now.frameMark(row));
            }
            // Shown at its end, as a log is: the last screen (a large file's came first).
            m_log->ListBox1()->setLines(std::move(loaded->lines));
            m_log->ListBox1()->showEnd();
            hexframe::RecordingReplay &replay = *loaded->replay;
            m_session->logReplaced(check, replay.takeDefinitions(), replay.scanner(),
                                   replay.replies());
            m_plotFromRow = 0;
            m_plot->replace(std::move(loaded->plot));
            m_status->showJob(QStringLiteral("%1: %2 lines%3")
                                  .arg(name)
                                  .arg(lines)
                                  .arg(ProblemsText(loaded->problems)));
        });
}

void TForm1::exportRecording(const QString &recording, const QString &output)
{
    const std::string input = recording.toStdString();
    const std::string out = output.toStdString();
    const QString name = QFileInfo(output).fileName();
    auto problems = std::make_shared<std::vector<hexframe::ReadProblem>>();
    m_jobs->start(
        QStringLiteral("Exporting to %1").arg(name),
        [input, out, problems](hexframe::FileJob::Progress &progress) {
            *problems =
                hexframe::ExportRecording(input, out, hexframe::ExportFormatFor(out),
                                          [&progress](std::uint64_t done, std::uint64_t total) {
                                              progress.total = total;
                                              progress.done = done;
                                              return !progress.cancelled();
                                          });
        },
        false,
        [this, name, problems] {
            m_status->showJob(
                QStringLiteral("Exported to %1%2").arg(name, ProblemsText(*problems)));
        });
}

void TForm1::exportPlot(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) != 0) {
        try {
            m_plot->exportChart(path);
        } catch (const std::exception &e) {
            throw std::runtime_error(std::string("The plot was not exported: ") + e.what());
        }
        m_status->showJob(QStringLiteral("Exported the plot to %1").arg(name));
        return;
    }
    // The log's lines from where the plot starts, each frame a row of the plotted fields, as
    // hexframe-cli convert --fields writes them; the definition of each row its own.
    const std::size_t from = std::min(m_plotFromRow, std::size_t(m_log->ListBox1()->count()));
    auto lines =
        std::make_shared<const hexframe::TrafficLog>(m_log->ListBox1()->lines().snapshot());
    // The definition of the first row, then each change after it.
    auto history = std::make_shared<hexframe::TrafficSession::DefinitionHistory>();
    history->emplace_back(from, m_session->definitionOfRow(from));
    for (const auto &change : m_session->definitionHistory())
        if (change.first > from)
            history->push_back(change);
    std::vector<std::string> fields = m_plot->tickedNames();
    if (fields.empty())
        throw std::runtime_error("No field is plotted: tick one in the plot to export it as CSV.");
    const std::string output = path.toStdString();
    const bool check = m_session->frameCheck();
    m_jobs->start(
        QStringLiteral("Exporting the plot to %1").arg(name),
        [lines, history, from, fields, output, check](hexframe::FileJob::Progress &progress) {
            progress.total = lines->size() - from;
            hexframe::ExportWriter writer(output, hexframe::ExportFormat::Csv);
            hexframe::FieldRowWriter rows(history->front().second, fields);
            rows.begin(writer);
            std::size_t next = 0;
            std::vector<std::uint8_t> bytes;
            for (std::size_t row = from; row < lines->size(); ++row) {
                if (next < history->size() && (*history)[next].first == row)
                    rows.setDefinition((*history)[next++].second);
                if (((row - from) & 0x3FFF) == 0) {
                    progress.done = row - from;
                    if (progress.cancelled())
                        return;
                }
                lines->payload(row, bytes);
                writer.write(lines->kind(row), lines->time(row), bytes);
                if (check && lines->kind(row) == hexframe::LineKind::Received)
                    rows.line(writer, lines->time(row), bytes);
            }
            writer.finish();
            progress.done = progress.total.load();
        },
        false,
        [this, name] { m_status->showJob(QStringLiteral("Exported the plot to %1").arg(name)); });
}
