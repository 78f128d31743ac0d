#pragma once
// Tools > Auto Reply: the rules the window answers received frames by, standing in for a
// device, and the loading of a rules file (frame/ReplyRules.h has its format).
//
// A rules file is read and parsed on a thread of its own; the result comes back through the
// event loop. Only the newest load counts: the result of one that a newer load overtook, or
// that arrives once the window has started closing, is dropped. A load that fails leaves the
// rules that were in effect before it. Answering (off at each start) and the hit counts live
// here too; the session (TrafficSession) does the answering, with a frame scanner of its own.

#include "frame/ReplyRules.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace hexframe {

class LatestRead;

class AutoReply : public QObject
{
    Q_OBJECT
public:
    static constexpr std::int64_t MaxFileBytes = ReplyRules::MaxFileBytes;
    // The hit counts are told at most this often (hitsChanged), however fast frames come.
    static constexpr int HitsIntervalMs = 250;

    // Rules are read for the frames of `inForce()`, the definition in force.
    explicit AutoReply(std::function<DefinitionPtr()> inForce, QObject *parent = nullptr);
    ~AutoReply() override; // a load still running is cancelled and waited for

    // Starts reading `path`; what comes of it is told by rulesChanged or problemChanged.
    void load(const QString &path);
    // The file of the last load asked for, or the one the settings remember: Reload's.
    QString lastFile() const { return m_lastFile; }
    void setLastFile(const QString &path) { m_lastFile = path; }
    // The newest load is still being read.
    bool loading() const { return m_loading; }
    // Loads whose thread has not reported yet, the overtaken ones included.
    std::size_t pendingLoads() const;
    // The window is going: no load result is taken from now on, and loads running are told
    // to stop.
    void windowClosing();

    // The definition in force changed: rules read for other frames are dropped, and their
    // file (or the one being read) is read again for these.
    void followDefinition();

    // These rules from now on, as if loaded from `path` (one read already, by a program that
    // must know them before it starts, for the definition in force, which it then keeps).
    void use(ReplyRules rules, const QString &path);
    // The rules in effect: none until a load has worked.
    bool hasRules() const { return m_hasRules; }
    const ReplyRules &rules() const { return m_rules; }
    QString rulesFile() const { return m_rulesFile; } // where they came from
    // Why the last load failed ("rules.txt: line 3, column 12: ..."); empty after one that
    // worked, and while one is being read.
    QString problem() const { return m_problem; }

    bool answering() const { return m_answering; }
    void setAnswering(bool on);

    // How many frames each rule has answered since its file was loaded.
    const std::vector<std::uint64_t> &hits() const { return m_hits; }
    void countHit(std::size_t rule);

signals:
    void loadStarted(const QString &path);
    void rulesChanged(); // new rules in effect, their hit counts at zero
    void problemChanged();
    void loadingChanged(bool loading);
    void answeringChanged(bool on);
    void hitsChanged(); // throttled to HitsIntervalMs

private:
    void finished(const QString &path, std::optional<ReplyRules> &rules,
                  const std::exception_ptr &error);
    void setLoading(bool on);

    LatestRead *m_read; // the rules file, off the thread of the session
    bool m_loading = false;
    bool m_closing = false;
    QString m_lastFile;

    std::function<DefinitionPtr()> m_inForce;
    // The definition the rules in effect, or the ones being read, are for (null: none yet).
    DefinitionPtr m_readFor;
    bool m_hasRules = false;
    ReplyRules m_rules;
    QString m_rulesFile;
    QString m_problem;
    bool m_answering = false;
    std::vector<std::uint64_t> m_hits;
    QTimer *m_hitsTimer = nullptr;
};

} // namespace hexframe
