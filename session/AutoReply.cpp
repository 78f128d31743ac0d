/*
 * Keeps one set of reply rules matched to the definition in force, with a hit count for each rule.
 * A load parses its file through LatestRead, and the result comes back to finished, which either
 * records the problem and leaves the old rules alone or hands the new ones to use.
 * followDefinition starts the load again when the definition differs. Once m_closing is set, no
 * load starts and no result is taken.
 */
#include "session/AutoReply.h"

#include "session/LatestRead.h"
#include "session/SequenceRun.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace hexframe {

AutoReply::AutoReply(std::function<DefinitionPtr()> inForce, QObject *parent)
    : QObject(parent), m_read(new LatestRead(this)), m_inForce(std::move(inForce))
{
    m_hitsTimer = new QTimer(this);
    m_hitsTimer->setSingleShot(true);
    m_hitsTimer->setInterval(HitsIntervalMs);
    connect(m_hitsTimer, &QTimer::timeout, this, &AutoReply::hitsChanged);
}

AutoReply::~AutoReply()
{
    m_closing = true;
    delete m_read; // each load cancelled, its thread joined
}

void AutoReply::load(const QString &path)
{
    if (m_closing)
        return;
    m_lastFile = path;
    // Kept here as well as in the read below, so that followDefinition compares against the
    // definition the file is being parsed for, even before the result is in.
    m_readFor = m_inForce();
    // A newer load overtakes this one: cancelled, and its result, if any, dropped.
    m_read->read(
        [file = path.toStdString(), definition = m_readFor](FileJob::Progress &progress) {
            return ReplyRules::ReadFile(
                file, [&progress] { return progress.cancelled(); }, definition);
        },
        [this, path](const std::exception_ptr &error, std::optional<ReplyRules> rules) {
            finished(path, rules, error);
        });
    emit loadStarted(path);
    m_problem.clear();
    emit problemChanged();
    setLoading(true);
}

void AutoReply::finished(const QString &path, std::optional<ReplyRules> &rules,
                         const std::exception_ptr &error)
{
    if (m_closing)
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
    if (!rules)
        return; // cancelled, which only a closing window does
    use(std::move(*rules), path);
}

std::size_t AutoReply::pendingLoads() const
{
    return m_read->pending();
}

void AutoReply::use(ReplyRules rules, const QString &path)
{
    m_rules = std::move(rules);
    m_readFor = m_inForce();
    m_hasRules = true;
    m_rulesFile = path;
    m_problem.clear();
    // Sized before rulesChanged goes out, so its receivers find one count for each rule.
    m_hits.assign(m_rules.rules().size(), 0);
    m_hitsTimer->stop();
    emit rulesChanged();
}

void AutoReply::followDefinition()
{
    DefinitionPtr now = m_inForce();
    // An equal definition in a new object only replaces the pointer; rules, counts and a running
    // load stay.
    if (!m_readFor || SameDefinition(*now, *m_readFor)) {
        if (m_readFor)
            m_readFor = std::move(now);
        return;
    }
    m_readFor = std::move(now);
    // Rules of other frames answer none of these: read again for the new ones.
    const QString file = m_loading ? m_lastFile : m_rulesFile;
    // The path was copied above because m_rulesFile is cleared here.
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
    m_read->drop();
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
    // A running timer is left alone, since restarting it at each hit would put the signal off
    // while frames keep coming. Hits at 0, 100 and 200 ms give one hitsChanged, at about 250 ms.
    if (!m_hitsTimer->isActive())
        m_hitsTimer->start();
}

} // namespace hexframe
