/*
 * Loads a sequence file, runs it on the session and fills a table with the verdicts. load() reads
 * in the background and loadFinished() keeps the text only if it parses; run() parses that text
 * again and hands the result to a new SequenceRun. While it runs, a timer calls showProgress(),
 * which fetches the verdicts added since the last call, and the run's finished signal triggers a
 * last one. updateButtons() derives what the user may press from running(), loading() and m_path,
 * so it has to be called after any of them changes.
 */
#include "app/SequenceDialog.h"

#include "app/Named.h"

#include "frame/TextFile.h"
#include "session/LatestRead.h"
#include "session/SequenceRun.h"
#include "session/TrafficSession.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace hexframe {

// The session is kept by reference and must outlive the dialog. An empty names function is
// allowed; names() then gives an empty map.
SequenceDialog::SequenceDialog(TrafficSession &session, QWidget *parent, Names names)
    : QDialog(parent), m_session(session), m_names(std::move(names))
{
    setObjectName(QStringLiteral("SequenceDialog"));
    setWindowTitle(tr("Run Sequence"));
    m_read = new LatestRead(this);

    m_file = Shown(new QLabel(this), "sequenceFile", tr("Sequence"), tr("No sequence opened."));
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problem = Shown(new QLabel(this), "sequenceProblem", tr("Problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #c01c28"));
    m_problem->hide();
    m_open = Named(new QPushButton(tr("&Open..."), this), "openSequence", tr("Open sequence"));
    m_runButton = Named(new QPushButton(tr("&Run"), this), "runSequence", tr("Run"));
    m_stop = Named(new QPushButton(tr("&Stop"), this), "stopSequence", tr("Stop"));
    m_progress = Named(new QProgressBar(this), "sequenceProgress", tr("Progress"));
    // Progress is counted in thousandths, whatever the number of steps; showProgress() does the
    // scaling.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_summary = Shown(new QLabel(this), "sequenceSummary", tr("Summary"));

    m_table = Named(new QTableWidget(0, ColumnCount, this), "sequenceSteps", tr("Steps"));
    m_table->setHorizontalHeaderLabels(
        {tr("Line"), tr("Turn"), tr("Step"), tr("Verdict"), tr("Time")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView *header = m_table->horizontalHeader();
    for (const int column : {int(Line), int(Turn), int(Time)})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(Step, QHeaderView::Stretch);
    header->setSectionResizeMode(Verdict, QHeaderView::Interactive);
    header->resizeSection(Verdict, 220);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addStretch();
    buttons->addWidget(m_runButton);
    buttons->addWidget(m_stop);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_file);
    layout->addWidget(m_problem);
    layout->addLayout(buttons);
    layout->addWidget(m_progress);
    layout->addWidget(m_summary);
    layout->addWidget(m_table);
    resize(760, 420);

    // The progress and the table follow a fast run at most ten times a second.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, &SequenceDialog::showProgress);
    connect(m_open, &QPushButton::clicked, this, &SequenceDialog::chooseFile);
    connect(m_runButton, &QPushButton::clicked, this, &SequenceDialog::run);
    connect(m_stop, &QPushButton::clicked, this, &SequenceDialog::stop);
    // No file is loaded yet, so only Open starts out enabled.
    updateButtons();
}

// Defined here, where SequenceRun is complete, as m_run needs in order to delete it.
SequenceDialog::~SequenceDialog() = default;

std::map<std::string, std::vector<std::uint8_t>> SequenceDialog::names() const
{
    return m_names ? m_names() : std::map<std::string, std::vector<std::uint8_t>>();
}

bool SequenceDialog::loading() const
{
    return m_read->reading();
}

bool SequenceDialog::running() const
{
    // m_run stays after its run has ended, so that its results can still be shown; a non-null
    // pointer alone does not mean a run is going on.
    return m_run && m_run->running();
}

void SequenceDialog::chooseFile()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open Sequence"), QFileInfo(m_path).path(),
                                     tr("Test sequences (*.seq *.txt);;All files (*)"));
    if (!path.isEmpty())
        load(path);
}

void SequenceDialog::load(const QString &path)
{
    // A newer load overtakes this one: cancelled, and its result, if any, dropped.
    m_read->read(
        [file = path.toStdString()](FileJob::Progress &progress) {
            // The job works on its own copy of the path and asks about cancellation through the
            // callback, so a read that is no longer wanted can end early.
            return ReadTextFile(file, Sequence::MaxFileBytes, "a sequence file",
                                [&progress] { return progress.cancelled(); });
        },
        [this, path](const std::exception_ptr &error, std::optional<std::string> text) {
            loadFinished(path, text, error);
        });
    ShowText(m_file, tr("Reading %1...").arg(QFileInfo(path).fileName()));
    m_problem->hide();
    // Comes after the read has been asked for, so that loading() can already report it and Run
    // stays off.
    updateButtons();
}

void SequenceDialog::loadFinished(const QString &path, std::optional<std::string> &text,
                                  const std::exception_ptr &error)
{
    const QString name = QFileInfo(path).fileName();
    QString problem;
    try {
        // Rethrown inside the try, so a failed read and a failed parse are reported by the same
        // handler.
        if (error)
            std::rethrow_exception(error);
        // Neither an error nor a text: nothing is shown and loaded() is not emitted.
        if (!text)
            return;
        // Read now, for the frames in force, so that a fault shows at once.
        Sequence::Parse(*text, m_session.definition(), names());
        // Reached only when Parse did not throw. A faulty file therefore leaves the earlier text
        // and path in place, and that sequence can still be run.
        m_text = std::move(*text);
        m_path = path;
    } catch (const std::exception &e) {
        problem = name + QStringLiteral(": ") + QString::fromUtf8(e.what());
    }
    if (!problem.isEmpty()) {
        ShowText(m_problem, problem);
        m_problem->show();
    }
    // Shows m_path, not path: after a failure the label goes back to the file that is still held.
    ShowText(m_file,
             m_path.isEmpty() ? tr("No sequence opened.") : QDir::toNativeSeparators(m_path));
    updateButtons();
    emit loaded();
}

void SequenceDialog::run()
{
    // run() is public, so it cannot rely on the Run button being disabled.
    if (m_path.isEmpty() || running() || loading())
        return;
    std::optional<Sequence> sequence;
    try {
        // For the definition in force now, which may have changed since the file was read.
        sequence = Sequence::Parse(m_text, m_session.definition(), names());
    } catch (const std::exception &e) {
        ShowText(m_problem,
                 QFileInfo(m_path).fileName() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        m_problem->show();
        return;
    }
    m_problem->hide();
    m_table->setRowCount(0);
    // The new run's verdicts count from 0 again, as does the table just emptied.
    m_shownVerdicts = 0;
    // The previous run is destroyed here, so a pointer taken earlier from currentRun() is no
    // longer valid.
    m_run = std::make_unique<SequenceRun>(m_session, std::move(*sequence));
    // Connected before start(), because a run that never waits can finish inside that call and its
    // signal would be missed.
    connect(m_run.get(), &SequenceRun::finished, this, [this](bool passed) {
        m_progressTimer->stop();
        // Picks up the verdicts that came after the timer's last tick.
        showProgress();
        updateButtons();
        emit finished(passed);
    });
    // Started before the run: if the run ends within start(), the handler above stops the timer.
    // In the other order the timer would go on ticking after the end.
    m_progressTimer->start();
    m_run->start();
    updateButtons(); // after the start: a run of steps that never wait is over already
    showProgress();
}

void SequenceDialog::stop()
{
    if (m_run)
        m_run->stop();
}

void SequenceDialog::showProgress()
{
    if (!m_run)
        return;
    const std::vector<SequenceRun::Verdict> &verdicts = m_run->verdicts();
    // Only the newest rows: a run of a million steps keeps the table small.
    const std::size_t from =
        std::max(m_shownVerdicts, verdicts.size() > std::size_t(MaxRows) ? verdicts.size() - MaxRows
                                                                         : std::size_t(0));
    // With 200 verdicts shown and 25000 present, from is max(200, 15000) = 15000, and those
    // between never get a row. With 10000 shown and 10300 present, from is 10000: 300 rows are
    // added and the 300 oldest are removed below.
    for (std::size_t i = from; i < verdicts.size(); ++i) {
        const SequenceRun::Verdict &v = verdicts[i];
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        m_table->setItem(row, Line, new QTableWidgetItem(QString::number(v.step->line)));
        // A pass of 0 leaves the cell empty.
        m_table->setItem(row, Turn,
                         new QTableWidgetItem(v.pass ? QString::number(v.pass) : QString()));
        auto *step = new QTableWidgetItem(QString::fromStdString(v.step->title()));
        step->setToolTip(step->text());
        m_table->setItem(row, Step, step);
        auto *verdict = new QTableWidgetItem(
            v.passed ? tr("passed") : tr("failed: %1").arg(QString::fromStdString(v.why)));
        verdict->setForeground(v.passed ? QColor(0x1a, 0x7f, 0x37) : QColor(0xc0, 0x1c, 0x28));
        verdict->setToolTip(verdict->text());
        m_table->setItem(row, Verdict, verdict);
        // The time is divided by 1000 and shown to three decimals, so 1234 reads "1.234 ms". A
        // negative value means there is no time to show.
        m_table->setItem(row, Time,
                         new QTableWidgetItem(v.took >= 0 ? QStringLiteral("%1 ms").arg(
                                                                double(v.took) / 1000, 0, 'f', 3)
                                                          : QString()));
    }
    if (m_table->rowCount() > MaxRows)
        m_table->model()->removeRows(0, m_table->rowCount() - MaxRows);
    // Scrolls only when verdicts were added, so a tick without news leaves the user's place in the
    // table alone.
    if (verdicts.size() > m_shownVerdicts)
        m_table->scrollToBottom();
    m_shownVerdicts = verdicts.size();

    // At least 1, so that a sequence with no steps to run does not divide by zero.
    const std::uint64_t total = std::max<std::uint64_t>(1, m_run->stepsToRun());
    // 3 steps of 8 give 3000 / 8 = 375 thousandths; the result is capped at the bar's maximum of
    // 1000.
    m_progress->setValue(int(std::min<std::uint64_t>(1000, m_run->stepsDone() * 1000 / total)));
    QString summary = tr("%1 of %2 steps, %3 failed")
                          .arg(m_run->stepsDone())
                          .arg(m_run->stepsToRun())
                          .arg(m_run->failures());
    // The overall result is added only once the run is over; until then the summary holds just the
    // counts.
    if (!m_run->running())
        summary += m_run->passed() ? tr(": passed") : tr(": FAILED");
    ShowText(m_summary, summary);
}

void SequenceDialog::updateButtons()
{
    const bool busy = running();
    // Open stays enabled during a load, since a newer load replaces the one under way.
    m_open->setEnabled(!busy);
    m_runButton->setEnabled(!busy && !loading() && !m_path.isEmpty());
    m_stop->setEnabled(busy);
}

} // namespace hexframe
