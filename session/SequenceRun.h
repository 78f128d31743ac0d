#pragma once
// A test sequence (frame/Sequence.h) run on a traffic session: its sends go through the
// session as the operator's do ("Send:" lines, the reply times), its expects watch the frames
// the session receives, and every step gets a verdict with its time. The window's Tools > Run
// Sequence… and `hexframe-cli run` both run one.
//
// Everything happens on the session's thread, driven by its event loop: a wait or an expect
// schedules a timer and returns. Sends and waits keep a schedule on the monotonic clock from
// the run's start (a wait ends at the time it was due, not that long after it began), so a
// loop of sends keeps its pace. The run's start, each step and each verdict are marks in the
// recording (the session's notices).

#include "clock/Clock.h"
#include "frame/FrameScanner.h"
#include "frame/Sequence.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hexframe {

class DeadlineTimer;
class TrafficSession;

// Why a frame of `length` bytes cannot be sent ("longer than the 128 bytes a write takes":
// PortLink::MaxWriteLength), or nothing when it can. A send step fails with it, and
// hexframe-cli refuses such a frame (send's, respond's replies) before it opens the port.
std::optional<std::string> SendProblem(std::size_t length);

class SequenceRun : public QObject
{
    Q_OBJECT
public:
    struct Verdict
    {
        const SequenceStep *step = nullptr; // of the run's sequence
        std::uint32_t pass = 0;             // the repeat's turn it ran in (0 outside repeats)
        bool passed = false;
        Micros took = -1; // an expect's reply time; -1 for other steps
        Micros at = 0;    // when the verdict was given
        std::string why;  // for a failure
    };

    // `session` outlives the run. The sequence's frames are its definition's.
    SequenceRun(TrafficSession &session, Sequence sequence, QObject *parent = nullptr);
    ~SequenceRun() override;

    void start();
    // Ends the run now: the step in progress fails ("stopped").
    void stop();
    bool running() const { return m_running; }
    // While the session awaits a device that went away, the next step waits for it to be
    // back rather than failing on a port that is not open (hexframe-cli run --reconnect).
    void setHoldWhileAwaited(bool on) { m_holdWhileAwaited = on; }
    // Every step run passed (or failed with `or continue`).
    bool passed() const { return m_passed; }
    const std::vector<Verdict> &verdicts() const { return m_verdicts; }
    std::uint64_t failures() const { return m_failures; }
    std::uint64_t stepsDone() const { return m_done; }
    std::uint64_t stepsToRun() const { return m_total; }
    const Sequence &sequence() const { return m_sequence; }

signals:
    void stepStarted(int line);
    void verdictGiven(const hexframe::SequenceRun::Verdict &verdict);
    void finished(bool passed);

private:
    struct Level
    {
        const std::vector<SequenceStep> *steps;
        std::size_t next = 0;
        std::uint32_t turn = 1; // of the repeat that holds these steps
        std::uint32_t turns = 1;
    };
    // A frame received since the last send: one whose checksum held, or a candidate that
    // failed it (which no expect takes, but `expect nothing` counts).
    struct Received
    {
        std::vector<std::uint8_t> bytes;
        Micros firstByte = 0;
        bool ok = true;
    };

    void advance();
    // The next step to run, stepping into and out of repeats; null at the end.
    const SequenceStep *nextStep();
    // Runs `step`; false when it waits (for a timer or a frame).
    bool run(const SequenceStep &step);
    void give(const SequenceStep &step, bool passed, const std::string &why, Micros took = -1);
    void onBytes(Micros time, std::span<const std::uint8_t> bytes);
    // Gives the expect in progress its verdict when the frames received decide it.
    bool tryExpect();
    bool tryExpectNothing();
    void timedOut();
    void finish();
    void later(Micros due);
    std::uint32_t turn() const;

    TrafficSession &m_session;
    Sequence m_sequence;
    FrameScanner m_scanner;
    std::vector<Micros> m_heldTimes; // when each byte the scanner holds was read
    std::deque<Received> m_received;
    std::vector<Level> m_levels;
    const SequenceStep *m_waiting = nullptr; // the wait or expect in progress
    Micros m_due = 0;                        // when the schedule has the next step (Now's clock)
    // Where an expect counts from: the last send's write (or the start), as the session's
    // clock has it (the reply times') and as Now has it (the timers').
    Micros m_expectFrom = 0;
    Micros m_expectFromNow = 0;
    DeadlineTimer *m_timer = nullptr;
    bool m_running = false;
    bool m_passed = true;
    bool m_advancing = false;
    bool m_holdWhileAwaited = false;
    bool m_held = false;                   // waits for the device to be back
    const SequenceStep *m_again = nullptr; // a send to try again once the device is back
    std::uint64_t m_done = 0;
    std::uint64_t m_failures = 0;
    std::uint64_t m_total = 0;
    std::vector<Verdict> m_verdicts;
};

} // namespace hexframe
