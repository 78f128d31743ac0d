/*
 * Steps through a sequence one verdict at a time on the session's event loop. advance() takes
 * steps from nextStep() and hands them to run() until one has to wait; m_waiting then holds that
 * step, and a timer, a received frame, a closed port or stop() decides it. Received bytes go
 * through the scanner into m_received, where the expects look for their frame. Each verdict goes
 * through give(), and finish() ends the run. The step pointers kept here point into m_sequence,
 * which therefore must not change during a run.
 */
#include "session/SequenceRun.h"

#include "session/TrafficSession.h"

#include "serial/DeadlineTimer.h"
#include "serial/PortLink.h"

#include "frame/HexByteText.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace hexframe {

namespace {

// A frame received may wait this many to be expected; older ones go first.
constexpr std::size_t MaxReceived = 10000;

// A negative pattern entry stands for any byte, but the lengths must agree: {0xAA, -1} takes AA 05
// and refuses AA 05 00.
bool Matches(const std::vector<std::int16_t> &pattern, const std::vector<std::uint8_t> &frame)
{
    if (pattern.size() != frame.size())
        return false;
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (pattern[i] >= 0 && pattern[i] != frame[i])
            return false;
    return true;
}

std::string Millis(Micros us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", double(us) / 1000.0);
    return text;
}

// Whether running `steps` does anything: a repeat of nothing but empty repeats is skipped
// rather than counted out.
bool DoesAnything(const std::vector<SequenceStep> &steps)
{
    // A repeat counts only through its body, at whatever depth, so a repeat holding just an empty
    // repeat gives false, however high its count.
    return std::any_of(steps.begin(), steps.end(), [](const SequenceStep &s) {
        return s.kind != SequenceStep::Kind::Repeat || DoesAnything(s.body);
    });
}

} // namespace

std::optional<std::string> SendProblem(std::size_t length)
{
    if (length <= PortLink::MaxWriteLength)
        return std::nullopt;
    return "longer than the " + std::to_string(PortLink::MaxWriteLength) + " bytes a write takes";
}

// m_scanner is built from m_sequence, not from the moved-from parameter, so m_sequence has to stay
// declared before it in the class.
SequenceRun::SequenceRun(TrafficSession &session, Sequence sequence, QObject *parent)
    : QObject(parent), m_session(session), m_sequence(std::move(sequence)),
      m_scanner(m_sequence.definition())
{
    m_total = m_sequence.stepsToRun();
    m_timer = new DeadlineTimer(this);
    connect(m_timer, &DeadlineTimer::timeout, this, &SequenceRun::timedOut);
    // The span is only lent for the length of the signal, and onBytes asks the session for the
    // read times of that same line, so the call has to be direct.
    connect(&m_session, &TrafficSession::bytesReceived, this, &SequenceRun::onBytes,
            Qt::DirectConnection);
    connect(&m_session, &TrafficSession::reconnected, this, [this] {
        if (!m_held)
            return;
        m_held = false;
        m_due = Now(); // the schedule starts again from the device's return
        advance();
    });
    // Only a waiting step is decided here. A port that closes during a send leaves m_waiting null,
    // and run() sees the closed port itself once the send returns.
    connect(&m_session, &TrafficSession::portChanged, this, [this](const PortState &state) {
        if (!m_running || state.opened || !m_waiting)
            return;
        const SequenceStep &step = *m_waiting;
        m_waiting = nullptr;
        m_timer->stop();
        give(step, false, "the port closed");
        // Queued, so that the next step does not touch the port while the session is still
        // reporting its change.
        if (step.goOn)
            QMetaObject::invokeMethod(this, &SequenceRun::advance, Qt::QueuedConnection);
        else
            finish();
    });
}

SequenceRun::~SequenceRun() = default;

void SequenceRun::start()
{
    if (m_running)
        return;
    m_running = true;
    m_passed = true;
    m_done = 0;
    m_failures = 0;
    m_verdicts.clear();
    m_received.clear();
    m_scanner.reset();
    m_heldTimes.clear();
    // The outermost level is the sequence itself, with one turn; each repeat entered adds a level
    // above it.
    m_levels.assign(1, Level{&m_sequence.steps()});
    m_due = Now();
    m_expectFrom = m_due;
    m_expectFromNow = m_due;
    m_session.markRecording(QStringLiteral("Sequence started: %1 steps").arg(m_total));
    advance();
}

void SequenceRun::stop()
{
    if (!m_running)
        return;
    if (m_waiting) {
        const SequenceStep &step = *m_waiting;
        m_waiting = nullptr;
        give(step, false, "stopped");
    }
    m_passed = false;
    finish();
}

std::uint32_t SequenceRun::turn() const
{
    // The level of the step just taken: nextStep leaves it in place until the next step.
    return m_levels.size() > 1 ? m_levels.back().turn : 0;
}

// Walks the nested repeats with a stack instead of recursion, so the run can leave off at any step
// and go on later. A repeat of 3 with two steps in its body yields six steps: next goes 0, 1, 2,
// then turn rises and next returns to 0, until turn 3 is used up and the level is popped.
const SequenceStep *SequenceRun::nextStep()
{
    while (!m_levels.empty()) {
        Level &level = m_levels.back();
        if (level.next < level.steps->size()) {
            // next moves on before a repeat is entered, so the outer level goes on behind the
            // repeat once its body is popped.
            const SequenceStep &step = (*level.steps)[level.next++];
            if (step.kind != SequenceStep::Kind::Repeat)
                return &step;
            if (DoesAnything(step.body))
                m_levels.push_back(Level{&step.body, 0, 1, step.count});
            // The push may have moved the levels, so `level` is fetched afresh at the top of the
            // loop.
            continue;
        }
        if (level.turn < level.turns) {
            ++level.turn;
            level.next = 0;
            continue;
        }
        m_levels.pop_back();
    }
    return nullptr;
}

void SequenceRun::advance()
{
    // A verdict given while a step runs (a frame found during a send) comes back here through
    // the event loop, never from within.
    if (m_advancing)
        return;
    m_advancing = true;
    while (m_running && !m_waiting) {
        if (m_holdWhileAwaited && m_session.awaitedDevice()) {
            m_held = true;
            break;
        }
        const SequenceStep *step = m_again ? std::exchange(m_again, nullptr) : nextStep();
        if (!step) {
            finish();
            break;
        }
        emit stepStarted(step->line);
        // run() may return true without a verdict, as when a send is put off until the device is
        // back; comparing the counts keeps an older failure from being taken for this step's.
        const std::size_t before = m_verdicts.size();
        if (!run(*step))
            break; // waits for a timer or a frame
        if (m_verdicts.size() > before && !m_verdicts.back().passed && !step->goOn) {
            finish();
            break;
        }
    }
    m_advancing = false;
}

bool SequenceRun::run(const SequenceStep &step)
{
    using Kind = SequenceStep::Kind;
    const Micros now = Now();
    switch (step.kind) {
    case Kind::Send:
        if (!m_session.PortOpened()) {
            give(step, false, "the port is not open");
            return true;
        }
        if (const std::optional<std::string> problem = SendProblem(step.frame.size())) {
            give(step, false, *problem);
            return true;
        }
        m_session.send(step.frame, false); // nothing of the run's earlier sends is purged
        // A failed write shows only in the port being closed afterwards.
        if (!m_session.PortOpened()) {
            if (m_holdWhileAwaited && m_session.awaitedDevice()) {
                // The write found the device gone: the step is sent again once it is back.
                m_again = &step;
                return true;
            }
            give(step, false, "the write failed");
            return true;
        }
        // Both clocks are read for the same send: frame times are compared with m_expectFrom,
        // timer deadlines are built on m_expectFromNow.
        m_expectFrom = m_session.sentAt();
        m_expectFromNow = Now();
        m_received.clear(); // what came before the send answers something else
        give(step, true, {});
        return true;
    case Kind::Expect:
    case Kind::ExpectNothing:
        // Set first because tryExpect reads it. A reply that came during an earlier step is
        // already in m_received and decides the expect at once, even if the port has closed since.
        m_waiting = &step;
        if (tryExpect())
            return true;
        if (!m_session.PortOpened()) {
            m_waiting = nullptr;
            give(step, false, "the port is not open");
            return true;
        }
        // Counted from the send, not from this step: if a first expect is met 40 ms after the
        // send, a following expect of 200 ms still runs out at 200 ms, not at 240.
        later(m_expectFromNow + step.time);
        return false;
    case Kind::Wait: {
        if (!m_session.PortOpened()) {
            give(step, false, "the port is not open");
            return true;
        }
        // On the schedule; a run more than a wait behind it (the machine stalled) starts the
        // schedule again from now rather than catching up in a burst.
        Micros due = m_due + step.time;
        // With a wait of 100 ms and m_due at 1000, due is 1100. At 1150 the wait passes at once
        // and the next one is due at 1200, so the pace is caught up; at 1250 it is over 100 ms
        // late, and the schedule restarts from 1250.
        if (due < now - step.time)
            due = now;
        m_due = due;
        if (due <= now) {
            give(step, true, {});
            return true;
        }
        m_waiting = &step;
        later(due);
        return false;
    }
    case Kind::Dtr:
    case Kind::Rts: {
        const bool set =
            step.kind == Kind::Dtr ? m_session.setDtr(step.on) : m_session.setRts(step.on);
        give(step, set, set ? std::string() : "the port is not open");
        return true;
    }
    case Kind::Note:
        m_session.notice(QStringLiteral("<Note> ") + QString::fromStdString(step.text));
        give(step, true, {});
        return true;
    case Kind::Repeat: break; // stepped into by nextStep
    }
    return true;
}

void SequenceRun::later(Micros due)
{
    m_timer->start(due);
}

void SequenceRun::timedOut()
{
    if (!m_running || !m_waiting)
        return;
    const SequenceStep &step = *m_waiting;
    const bool nothing = step.kind == SequenceStep::Kind::ExpectNothing;
    if (step.kind == SequenceStep::Kind::Expect || nothing) {
        // A reply may have come and still be settling: it counts if its bytes came in time.
        m_session.completePendingRead();
        // The read may have called onBytes, which decides the step and queues advance(); going on
        // here would give a second verdict.
        if (!m_waiting)
            return; // decided meanwhile: its verdict is given
        const Micros due = m_expectFromNow + step.time;
        // A timer that fires early is set again for what is left.
        if (Now() < due) {
            later(due);
            return;
        }
        m_waiting = nullptr;
        m_due = std::max(m_due, Now());
        if (nothing) {
            give(step, true, {});
        } else {
            // Frames that fit no expect stay in m_received until the next send, so this counts
            // those since then; candidates with a failed checksum are left out.
            const auto others = std::size_t(std::count_if(m_received.begin(), m_received.end(),
                                                          [](const Received &r) { return r.ok; }));
            std::string why = "no frame matched within " + Millis(step.time);
            if (others != 0)
                why += " (" + std::to_string(others) + " other frame" + (others == 1 ? "" : "s") +
                       " came)";
            give(step, false, why);
        }
    } else {
        if (Now() < m_due) {
            later(m_due);
            return;
        }
        m_waiting = nullptr;
        give(step, true, {});
    }
    if (!m_verdicts.back().passed && !step.goOn)
        finish();
    else
        advance();
}

void SequenceRun::onBytes(Micros time, std::span<const std::uint8_t> bytes)
{
    if (!m_running)
        return;
    const std::size_t heldBefore = m_heldTimes.size();
    m_scanner.feed(bytes.data(), bytes.size(), [&](std::span<const std::uint8_t> frame, bool ok) {
        // The offset counts from the first byte the scanner held before this line. With 3 held,
        // offset 2 takes m_heldTimes[2] and offset 5 takes the line's own byte 2.
        const std::size_t at = m_scanner.offsetOf(frame);
        const Micros first =
            at < heldBefore ? m_heldTimes[at] : m_session.receivedAt(at - heldBefore);
        if (m_received.size() == MaxReceived)
            m_received.pop_front();
        m_received.push_back({{frame.begin(), frame.end()}, first, ok});
    });
    // The times of the bytes held now: the last of those held before and of this line.
    const std::size_t held = m_scanner.held();
    // Filled apart from m_heldTimes, which is still being read. With 3 held before, 10 new bytes
    // and 12 held now, the first two times come from m_heldTimes[1] and [2], the rest from the
    // line.
    std::vector<Micros> times(held);
    const std::size_t all = heldBefore + bytes.size();
    for (std::size_t i = 0; i < held; ++i) {
        const std::size_t at = all - held + i;
        times[i] = at < heldBefore ? m_heldTimes[at] : m_session.receivedAt(at - heldBefore);
    }
    m_heldTimes = std::move(times);
    (void)time;
    // Queued, since this runs inside the session's signal. If the verdict ends the run, tryExpect
    // has queued finish() ahead of this, and advance() then finds the run over.
    if (m_waiting && tryExpect())
        QMetaObject::invokeMethod(this, &SequenceRun::advance, Qt::QueuedConnection);
}

bool SequenceRun::tryExpect()
{
    const SequenceStep &step = *m_waiting;
    if (step.kind == SequenceStep::Kind::ExpectNothing)
        return tryExpectNothing();
    if (step.kind != SequenceStep::Kind::Expect)
        return false;
    // Oldest first. Frames passed over stay for later expects, so replies may be expected in
    // another order than they came.
    for (auto it = m_received.begin(); it != m_received.end(); ++it) {
        if (!it->ok || !Matches(step.pattern, it->bytes))
            continue;
        const Micros took = it->firstByte - m_expectFrom;
        // Taken out, so one frame cannot meet two expects.
        m_received.erase(it);
        m_waiting = nullptr;
        m_timer->stop();
        m_due = std::max(m_due, Now()); // a wait after it counts from the frame
        // Came after its time ran out, only read late: a failure, with the time it took.
        if (took > step.time)
            give(step, false, "the frame came after " + Millis(took), took);
        else
            give(step, true, {}, took);
        // When run() called this, advance() has already finished the run by the time the queued
        // call arrives, and finish() then does nothing.
        if (!m_verdicts.back().passed && !step.goOn)
            QMetaObject::invokeMethod(this, &SequenceRun::finish, Qt::QueuedConnection);
        return true;
    }
    return false;
}

bool SequenceRun::tryExpectNothing()
{
    // The first frame whose first byte came within the time fails it; one that came later
    // (read late, at the deadline) answers nothing it waits for.
    const SequenceStep &step = *m_waiting;
    // Frames already received since the last send count too. For a time of 50 ms, one that began
    // at 30 fails the step and one that began at 60 is passed over.
    const auto came = std::find_if(m_received.begin(), m_received.end(), [&](const Received &r) {
        return r.firstByte - m_expectFrom <= step.time;
    });
    if (came == m_received.end())
        return false;
    std::string why = "a frame came after " + Millis(came->firstByte - m_expectFrom) + ":";
    for (const std::uint8_t b : came->bytes) {
        const HexPair pair = ByteToHex(b);
        why += ' ';
        why += pair.high;
        why += pair.low;
    }
    if (!came->ok)
        why += " (its checksum failed)";
    m_received.erase(came);
    m_waiting = nullptr;
    m_timer->stop();
    m_due = std::max(m_due, Now());
    give(step, false, why);
    if (!step.goOn)
        QMetaObject::invokeMethod(this, &SequenceRun::finish, Qt::QueuedConnection);
    return true;
}

void SequenceRun::give(const SequenceStep &step, bool passed, const std::string &why, Micros took)
{
    // Stored and counted before the signal goes out, so a slot that reads verdicts() or failures()
    // finds this one included.
    Verdict v;
    v.step = &step;
    v.pass = turn();
    v.passed = passed;
    v.took = took;
    v.at = Now();
    v.why = why;
    if (!passed) {
        m_passed = false;
        ++m_failures;
    }
    ++m_done;
    m_verdicts.push_back(v);
    QString text = QStringLiteral("line %1: %2: %3")
                       .arg(step.line)
                       .arg(QString::fromStdString(step.title()), passed ? "passed" : "FAILED");
    if (took >= 0)
        text += QStringLiteral(" in %1").arg(QString::fromStdString(Millis(took)));
    if (!why.empty())
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(why));
    m_session.markRecording(text);
    // The reference is into m_verdicts and may dangle once another verdict is added; a slot that
    // keeps the verdict has to copy it.
    emit verdictGiven(m_verdicts.back());
}

void SequenceRun::finish()
{
    if (!m_running)
        return;
    // Cleared before anything else, so a second call returns early and finished is emitted once a
    // run.
    m_running = false;
    m_held = false;
    m_waiting = nullptr;
    m_timer->stop();
    m_session.markRecording(QStringLiteral("Sequence ended: %1 of %2 steps run, %3 failed")
                                .arg(m_done)
                                .arg(m_total)
                                .arg(m_failures));
    emit finished(m_passed);
}

} // namespace hexframe
