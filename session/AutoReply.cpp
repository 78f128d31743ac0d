#include "session/AutoReply.h"

#include "session/FileJob.h"
#include "session/SequenceRun.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace hexframe {

std::optional<std::string> RulesProblem(const ReplyRules &rules)
{
    for (const ReplyRule &rule : rules.rules())
        if (const std::optional<std::string> problem = SendProblem(rule.reply.size()))
            return "line " + std::to_string(rule.line) + ": a reply of " +
                   std::to_string(rule.reply.size()) + " bytes is " + *problem;
    return std::nullopt;
}

struct AutoReply::Loaded
{
    std::optional<ReplyRules> rules; // none when the load was cancelled
};

AutoReply::AutoReply(QObject *parent) : QObject(parent)
{
    m_hitsTimer = new QTimer(this);
    m_hitsTimer->setSingleShot(true);
    m_hitsTimer->setInterval(HitsIntervalMs);
    connect(m_hitsTimer, &QTimer::timeout, this, &AutoReply::hitsChanged);
}

AutoReply::~AutoReply()
{
    m_closing = true;
    m_jobs.clear(); // each cancelled, its thread joined
}

void AutoReply::load(const QString &path)
{
    if (m_closing)
        return;
    const std::uint64_t generation = ++m_generation;
    m_lastFile = path;
    auto loaded = std::make_shared<Loaded>();
    auto job = std::make_unique<FileJob>(
        [loaded, file = path.toStdString(),
         definition = m_definition](FileJob::Progress &progress) {
            loaded->rules = ReplyRules::ReadFile(
                file, [&progress] { return progress.cancelled(); }, definition);
            if (loaded->rules)
                if (const std::optional<std::string> problem = RulesProblem(*loaded->rules))
                    throw std::runtime_error(*problem);
        },
        FileJob::OnDestroy::Cancel);
    FileJob *running = job.get();
    // The job reports through the event loop, never before this connection is made.
    connect(running, &FileJob::finished, this,
            [this, running, generation, path, loaded](const std::exception_ptr &error) {
                finished(running, generation, path, loaded, error);
            });
    m_jobs.push_back(std::move(job));
    emit loadStarted(path);
    m_problem.clear();
    emit problemChanged();
    setLoading(true);
}

void AutoReply::finished(FileJob *job, std::uint64_t generation, const QString &path,
                         const std::shared_ptr<Loaded> &loaded, const std::exception_ptr &error)
{
    const auto it =
        std::find_if(m_jobs.begin(), m_jobs.end(),
                     [job](const std::unique_ptr<FileJob> &j) { return j.get() == job; });
    if (it != m_jobs.end()) {
        // Deleted once its signal is over.
        it->release()->deleteLater();
        m_jobs.erase(it);
    }
    // A load that a newer one overtook, or that ends while the window goes, is nobody's now.
    if (m_closing || generation != m_generation)
        return;
    setLoading(false);
    const QString name = QFileInfo(path).fileName();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            m_problem = name + QStringLiteral(": ") + QString::fromUtf8(e.what());
        } catch (...) {
            m_problem = name + QStringLiteral(": unknown error");
        }
        emit problemChanged();
        return;
    }
    if (!loaded->rules)
        return; // cancelled, which only a closing window does
    use(std::move(*loaded->rules), path);
}

void AutoReply::use(ReplyRules rules, const QString &path)
{
    m_rules = std::move(rules);
    m_hasRules = true;
    m_rulesFile = path;
    m_problem.clear();
    m_hits.assign(m_rules.rules().size(), 0);
    m_hitsTimer->stop();
    emit rulesChanged();
}

void AutoReply::setDefinition(DefinitionPtr definition)
{
    if (!definition || SameDefinition(*definition, *m_definition)) {
        if (definition)
            m_definition = std::move(definition);
        return;
    }
    m_definition = std::move(definition);
    // Rules of other frames answer none of these: read again for the new ones.
    const QString file = m_loading ? m_lastFile : m_rulesFile;
    if (m_hasRules) {
        m_hasRules = false;
        m_rules = ReplyRules();
        m_rulesFile.clear();
        m_hits.clear();
        m_hitsTimer->stop();
        emit rulesChanged();
    }
    if (!file.isEmpty())
        load(file);
}

void AutoReply::setLoading(bool on)
{
    if (m_loading == on)
        return;
    m_loading = on;
    emit loadingChanged(on);
}

void AutoReply::windowClosing()
{
    m_closing = true;
    for (const std::unique_ptr<FileJob> &job : m_jobs)
        job->cancel();
    m_hitsTimer->stop();
    setLoading(false);
}

void AutoReply::setAnswering(bool on)
{
    if (m_answering == on)
        return;
    m_answering = on;
    emit answeringChanged(on);
}

void AutoReply::countHit(std::size_t rule)
{
    if (rule >= m_hits.size())
        return;
    ++m_hits[rule];
    if (!m_hitsTimer->isActive())
        m_hitsTimer->start();
}

} // namespace hexframe
