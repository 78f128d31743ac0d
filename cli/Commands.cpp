#include "cli/Commands.h"

#include "cli/Output.h"
#include "frame/FrameDefinition.h"
#include "frame/HexByteText.h"
#include "frame/ReplyRules.h"
#include "frame/Sequence.h"
#include "frame/TextFile.h"
#include "log/FieldExport.h"
#include "log/ReplyCheck.h"
#include "log/ReplyTimes.h"
#include "record/Export.h"
#include "serial/PortComm.h"
#include "serial/PortLink.h"
#include "session/AutoReply.h"
#include "session/JUnitReport.h"
#include "session/RepeatedSend.h"
#include "session/SequenceRun.h"
#include "session/TrafficSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace hexframe::cli {

namespace {

// How long send waits after its last frame, without --expect-reply, for what that frame
// brought back: the longest settle time, and as long again.
constexpr int DrainMs = 2 * PortLink::MaxReadDelayMs;
std::string Milliseconds(Micros us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld ms", static_cast<long long>(us / 1000),
                  static_cast<long long>(us % 1000));
    return text;
}

// A port command's life: a traffic session on the port, opened as the window opens it, every
// line printed (and recorded), and one way to end with a status. The lines come from the
// session as the window's log gets them, and go to standard output.
class PortSession : private SessionLog
{
public:
    explicit PortSession(const Options &options)
        : m_options(options), m_out(STDOUT_FILENO, options.csv, [this] { finish(m_status); }),
          m_session(m_comm, *this)
    {
        m_session.setWantedLines(options.dtr, options.rts);
        m_session.setFrameHeader(options.header);
        if (options.definition)
            m_session.setDefinition(options.definition);
        m_session.setFrameCheck(false);
        m_session.setReconnect(options.reconnect);
        QObject::connect(&m_session, &TrafficSession::portChanged, [this](const PortState &state) {
            using Change = PortState::Change;
            // The device hung up or its server went away (nothing more will come from it),
            // or a write or a reset failed.
            if (m_done || (state.change != Change::WriteFailed && state.change != Change::HungUp &&
                           state.change != Change::ReopenFailed))
                return;
            // With --reconnect the session awaits the device: the command goes on once it is
            // back. Said once, however many writes fail meanwhile.
            if (!m_session.awaitedDevice()) {
                lost(named(state.reason.toStdString()));
            } else if (!m_away) {
                m_away = true;
                SayError(named(state.reason.toStdString()) +
                         "; waiting for it to come back (Ctrl+C ends)");
            }
        });
        QObject::connect(&m_session, &TrafficSession::reconnected, [this] {
            m_away = false;
            if (!m_done)
                SayError(m_options.device + " is back");
        });
        // An error no caller waits for, such as a line event's own failure (a reset that could
        // not reopen), is the command's end.
        QObject::connect(&m_session, &TrafficSession::errorRaised,
                         [this](const QString &message) { fail(named(message.toStdString())); });
        QObject::connect(&m_session, &TrafficSession::recordingFailed,
                         [this](const QString &message) {
                             fail("recording stopped: " + message.toStdString());
                         });
    }
    PortSession(const PortSession &) = delete;
    PortSession &operator=(const PortSession &) = delete;

    int run(const InterruptHook &onInterrupt)
    {
        // An interrupt while a port on another machine connects ends the connect.
        onInterrupt([this] {
            if (m_connectWait) {
                m_interruptedConnect = true;
                m_connectWait->quit();
            }
        });
        if (!open()) {
            onInterrupt({});
            return ExitError;
        }
        onInterrupt([this] { interrupted(); });
        start();
        if (!m_done)
            QCoreApplication::exec();
        onInterrupt({});
        return m_status;
    }

protected:
    virtual void start() = 0;
    virtual void interrupted() { finish(ExitOk); }
    virtual void summary() {}
    // The device went away (a failed write, a hang-up): the command's end, unless it says.
    virtual void lost(const std::string &message) { fail(message); }

    // Ends the command with `status` (the worse of it and one already set): the port closed,
    // which shows what was still settling, the recording complete, the output written.
    void finish(int status)
    {
        m_status = std::max(m_status, status);
        if (m_done)
            return;
        m_done = true;
        stopped();
        // Nothing is awaited any more, and a connect to a server that was under way ends.
        m_session.setReconnect(false);
        if (m_session.PortOpened())
            m_session.close();
        else if (m_comm.PortOpen())
            m_comm.setPortOpen(false);
        m_session.endRecording();
        m_out.flush();
        summary();
        QCoreApplication::exit(m_status);
    }
    // An error that ends the command, said once, after the line being made is finished.
    void fail(const std::string &message)
    {
        if (m_done || m_failing)
            return;
        m_failing = true;
        SayError(message);
        QTimer::singleShot(0, [this] { finish(ExitError); });
    }
    // The command stops its own timers here.
    virtual void stopped() {}

    // The system's messages name a port "COMn (path)"; a device given as a path is named by
    // its path alone.
    std::string named(std::string message) const
    {
        if (m_options.comPort == 0) {
            const std::string port = "COM1 (" + m_options.devicePath + ")";
            if (const std::size_t at = message.find(port); at != std::string::npos)
                message.replace(at, port.size(), m_options.devicePath);
        }
        return message;
    }

    // SessionLog: the lines as the command prints them (the session records them). A
    // command's recording is one session: its file has no marks of a port opened or closed
    // (recordAt), only the frame definition in force, so that it reads back with its frames,
    // and a sequence's verdicts.
    void appendReceived(Micros time, std::span<const std::uint8_t> bytes, FrameMark,
                        const RecordPlace &) override
    {
        m_out.line(LineKind::Received, time, bytes);
    }
    void appendSend(Micros time, std::span<const std::uint8_t> frame, const RecordPlace &) override
    {
        m_out.line(LineKind::Send, time, frame);
    }
    void appendNotice(Micros time, std::span<const std::uint8_t> text, const RecordPlace &) override
    {
        m_out.line(LineKind::Text, time, text);
    }
    std::size_t lineCount() const override { return m_out.lines(); }

    const Options &m_options;
    PortComm m_comm;
    LineOutput m_out;
    TrafficSession m_session;
    int m_status = ExitOk;
    bool m_done = false;

private:
    bool open()
    {
        // The device was resolved with the options (COMn as the window resolves it); a path
        // given on the command line is that device, whatever HEXFRAME_COM1 says.
        const int port = m_options.comPort == 0 ? 1 : m_options.comPort;
        auto devices = std::make_shared<DeviceMap>(DeviceMap::Environment::Ignored);
        devices->choose(port, m_options.devicePath);
        m_session.useDevices(std::move(devices));
        m_session.configure();
        try {
            LineSettings line = m_options.line;
            line.baud = m_options.baud;
            if (!m_session.open(port, line) && !waitForConnect()) {
                SayError(named(m_session.portState().reason.toStdString()));
                return false;
            }
        } catch (const std::exception &e) {
            SayError(named("Cannot open COM" + std::to_string(port) + " (" + m_options.devicePath +
                           "): " + e.what()));
            return false;
        }
        if (!m_options.recordFile.empty())
            m_session.recordAt(m_options.recordFile);
        return true;
    }

    // A port on another machine: until its connect has ended, nothing else runs.
    bool waitForConnect()
    {
        if (m_session.portState().change != PortState::Change::Connecting)
            return false;
        QEventLoop wait;
        const QMetaObject::Connection ended = QObject::connect(
            &m_session, &TrafficSession::portChanged, &wait, [&wait](const PortState &state) {
                if (state.change != PortState::Change::Connecting)
                    wait.quit();
            });
        m_connectWait = &wait;
        wait.exec();
        m_connectWait = nullptr;
        QObject::disconnect(ended);
        if (m_interruptedConnect) {
            const std::string where = m_session.portState().reason.toStdString();
            m_session.close();
            throw std::runtime_error("interrupted while connecting to " + where);
        }
        return m_session.PortOpened();
    }

    bool m_failing = false;
    bool m_away = false; // the device went away and is awaited (--reconnect)
    QEventLoop *m_connectWait = nullptr;
    bool m_interruptedConnect = false;
};

class SendSession final : public PortSession
{
public:
    explicit SendSession(const Options &options)
        : PortSession(options),
          m_repeat(m_session, options.reconnect ? RepeatedSend::Ends::Never
                                                : RepeatedSend::Ends::WhenWriteFails)
    {
        // Unlike the window's Send, nothing unsent is purged first: every frame of a run goes
        // out, after whatever the line still holds.
        // A framed definition's frame goes out encoded (--frame checked that it can be).
        m_repeat.setFrame(EncodeFrame(m_session.definition()->framing, m_options.frame));
        // While the device is awaited (--reconnect) the frames due are not sent: the run goes
        // on from the first one due after it is back. A write that failed on a device now
        // awaited sent nothing either: --count counts frames written.
        m_repeat.setSend([this](std::span<const std::uint8_t> frame) {
            m_written = false;
            if (m_session.awaitedDevice())
                return;
            m_session.send(frame, false);
            m_written = m_session.PortOpened() || !m_session.awaitedDevice();
        });
        QObject::connect(&m_repeat, &RepeatedSend::sent, [this] { sentOne(); });
        // The write failed and closed the port; the failure ends the command.
        QObject::connect(&m_repeat, &RepeatedSend::ended, [this] { m_stopping = true; });
        m_drain.setSingleShot(true);
        QObject::connect(&m_drain, &QTimer::timeout, [this] { finish(ExitOk); });
        if (m_options.expectReply) {
            // The replies are the session's: its frame check finds them, and it decides which
            // frame sent each answers, and which got none in time.
            m_session.setFrameCheck(true);
            m_session.awaitReplies(m_options.replyTimeoutMs);
            QObject::connect(&m_session, &TrafficSession::repliesChecked,
                             [this] { finishWhenAnswered(); });
        }
    }

private:
    void start() override
    {
        if (m_options.intervalMs)
            m_repeat.setInterval(*m_options.intervalMs);
        m_repeat.sendNow();
        if (!m_stopping && !m_done)
            m_repeat.start();
    }

    void sentOne()
    {
        if (!m_written)
            return;
        ++m_sent;
        if (!m_session.PortOpened()) {
            // The write failed and closed the port; the failure ends the command.
            m_stopping = true;
            m_repeat.stop();
            return;
        }
        if (m_options.count && m_sent >= *m_options.count)
            stopSending();
    }

    void stopSending()
    {
        m_stopping = true;
        m_repeat.stop();
        if (m_options.expectReply)
            finishWhenAnswered();
        else
            m_drain.start(DrainMs);
    }

    void interrupted() override
    {
        // The first interrupt stops sending and waits for the replies still due; a second
        // one ends at once, counting them as missing. While the device is awaited, nothing
        // more can come back: the command ends at once.
        if (!m_stopping && !m_session.awaitedDevice()) {
            stopSending();
            return;
        }
        m_session.abandonReplies();
        finish(verdict());
    }

    void stopped() override
    {
        m_repeat.stop();
        m_drain.stop();
    }

    void finishWhenAnswered()
    {
        if (m_stopping && m_session.replyCheck().due() == 0 && !m_done)
            finish(verdict());
    }

    int verdict() const
    {
        const ReplyCheck::Counts &c = m_session.replyCheck().counts();
        return c.bad + c.missing > 0 ? ExitCheckFailed : ExitOk;
    }

    void summary() override
    {
        if (!m_options.expectReply)
            return;
        const ReplyCheck::Counts &c = m_session.replyCheck().counts();
        std::string line = std::to_string(m_sent) + " frames sent, " + std::to_string(c.ok) +
                           " replies ok, " + std::to_string(c.bad) + " bad, " +
                           std::to_string(c.missing) + " missing";
        if (c.unexpected > 0)
            line += " (" + std::to_string(c.unexpected) + " frames came with no frame waiting)";
        SayError(line);
    }

    RepeatedSend m_repeat;
    QTimer m_drain;
    std::uint64_t m_sent = 0;
    bool m_written = false; // by the last send
    bool m_stopping = false;
};

class MonitorSession final : public PortSession
{
public:
    explicit MonitorSession(const Options &options) : PortSession(options)
    {
        m_session.setFrameCheck(true);
        if (options.printFrames) {
            m_session.setCheckedFrameSink(
                [this](Micros time, std::span<const std::uint8_t> frame, bool ok,
                       const DefinitionPtr &definition,
                       int kind) { printFrame(time, frame, ok, *definition, kind); });
        }
    }

private:
    void start() override { SayError("listening on " + m_options.device + " (Ctrl+C ends)"); }

    void appendReceived(Micros time, std::span<const std::uint8_t> bytes, FrameMark mark,
                        const RecordPlace &at) override
    {
        ++m_chunks;
        m_bytes += bytes.size();
        // With --print-frames the line's frames were printed as the session's check found
        // them.
        if (m_options.printFrames)
            m_out.line(LineKind::Received, time, bytes, LineOutput::Unshown);
        else
            PortSession::appendReceived(time, bytes, mark, at);
    }

    // "Frame ok : AA 00 …": the label, then each byte after a space; then, when the
    // definition has fields or kinds, " | ", the frame's kind and each field (as the window's
    // frame table shows them, for a frame whose checksum failed as well).
    void printFrame(Micros time, std::span<const std::uint8_t> frame, bool ok,
                    const FrameDefinition &definition, int kind)
    {
        std::string text = ok ? "Frame ok :" : "Frame checksum error :";
        const std::size_t at = text.size();
        text.resize(at + HexBytesLength(frame.size(), HexSpacing::Before));
        WriteHexBytes(frame, HexSpacing::Before, text.begin() + std::ptrdiff_t(at));
        const std::string fields = FieldsText(definition, frame, kind);
        if (!fields.empty())
            text += " | " + fields;
        m_out.shownOnly(time, text);
    }

    void summary() override
    {
        const FrameCounts &c = m_session.frameCounts();
        SayError(std::to_string(m_bytes) + " bytes received in " + std::to_string(m_chunks) +
                 " chunks; frames: " + std::to_string(c.ok) + " ok, " + std::to_string(c.bad) +
                 " bad, " + std::to_string(c.skipped) + " skipped");
    }

    std::uint64_t m_chunks = 0;
    std::uint64_t m_bytes = 0;
};

// Stands in for a device: every frame received is answered by the rules, by the session's
// answerer as the window's Auto Reply answers, but read as it comes, without the settle wait,
// so that a frame is answered as soon as the read that completes it has returned.
class RespondSession final : public PortSession
{
public:
    RespondSession(const Options &options, ReplyRules rules) : PortSession(options)
    {
        m_session.respondBy(std::move(rules), QString::fromStdString(options.rulesFile));
    }

private:
    void start() override
    {
        const std::size_t n = m_session.autoReply().rules().rules().size();
        SayError("answering on " + m_options.device + " by " + std::to_string(n) +
                 (n == 1 ? " rule" : " rules") + " (Ctrl+C ends)");
    }

    void summary() override
    {
        const TrafficSession::AnswerCounts &counts = m_session.answerCounts();
        const std::vector<std::uint64_t> &hits = m_session.autoReply().hits();
        std::uint64_t answered = 0;
        for (const std::uint64_t h : hits)
            answered += h;
        std::string line = std::to_string(answered) + " frames answered, " +
                           std::to_string(counts.unmatched) + " matched no rule, " +
                           std::to_string(counts.bad) + " bad";
        const ReplyTimes &times = counts.delays;
        if (times.count() > 0)
            line += "; reply time p50 " + Milliseconds(times.percentile(0.5)) + ", p99 " +
                    Milliseconds(times.percentile(0.99)) + ", max " + Milliseconds(times.max());
        SayError(line);
        const auto &rules = m_session.autoReply().rules().rules();
        for (std::size_t i = 0; i < hits.size(); ++i)
            SayError("rule at line " + std::to_string(rules[i].line) + ": " +
                     std::to_string(hits[i]) + " hits");
    }
};

// Runs a test sequence on the port: the log's lines as send prints them, and after each step
// its verdict ("PASS line 4: expect … in 2.345 ms", "FAIL line 4: … : why"); a JUnit report at
// the end. A device that goes away fails the step that needed it, and the run ends there.
class RunSession final : public PortSession
{
public:
    RunSession(const Options &options, Sequence sequence)
        : PortSession(options), m_run(m_session, std::move(sequence))
    {
        // A frame is judged as soon as the read that completes it returns, not a settle
        // time later: the steps after an expect follow the device's pace.
        m_session.setReadAtOnce(true);
        m_run.setHoldWhileAwaited(options.reconnect);
        QObject::connect(&m_run, &SequenceRun::verdictGiven,
                         [this](const SequenceRun::Verdict &v) { say(v); });
        QObject::connect(&m_run, &SequenceRun::finished, [this](bool passed) { ended(passed); });
    }

private:
    void start() override
    {
        m_started = Now();
        m_run.start();
    }
    void interrupted() override { m_run.stop(); }
    void lost(const std::string &message) override
    {
        SayError(message);
        // The step waiting fails as the port closes; the steps after it find no port.
        if (m_session.PortOpened())
            m_session.close();
    }

    void say(const SequenceRun::Verdict &v)
    {
        std::string text = (v.passed ? "PASS line " : "FAIL line ") + std::to_string(v.step->line) +
                           ": " + v.step->title();
        if (v.pass > 0)
            text += " (turn " + std::to_string(v.pass) + ")";
        if (v.took >= 0)
            text += " in " + Milliseconds(v.took);
        if (!v.why.empty())
            text += ": " + v.why;
        m_out.shownOnly(v.at, text);
    }

    void ended(bool passed)
    {
        int status = passed ? ExitOk : ExitCheckFailed;
        if (!m_options.junitFile.empty()) {
            const QString name = QString::fromStdString(m_options.sequenceFile).section('/', -1);
            try {
                WriteJUnitReport(QString::fromStdString(m_options.junitFile),
                                 JUnitReport(name, m_run, m_started, Now()));
            } catch (const std::exception &e) {
                SayError(std::string("--junit: ") + e.what());
                status = ExitError;
            }
        }
        // Whatever is still on its way is shown before the port closes.
        finish(status);
    }

    void summary() override
    {
        SayError(std::to_string(m_run.stepsDone()) + " of " + std::to_string(m_run.stepsToRun()) +
                 " steps run, " + std::to_string(m_run.failures()) +
                 " failed: " + (m_run.passed() ? "passed" : "FAILED"));
    }

    SequenceRun m_run;
    Micros m_started = 0;
};

} // namespace

void SayError(const std::string &message)
{
    const std::string line = "hexframe-cli: " + message + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

int RunSend(const Options &options, const InterruptWatch &interrupts)
{
    SendSession session(options);
    return session.run(interrupts.onInterrupt);
}

int RunMonitor(const Options &options, const InterruptWatch &interrupts)
{
    MonitorSession session(options);
    return session.run(interrupts.onInterrupt);
}

int RunRespond(const Options &options, const InterruptWatch &interrupts)
{
    std::optional<ReplyRules> rules;
    try {
        // For the frames of --frames, or the default frame with --header's header byte. A
        // pipe is read to its end, and an interrupt ends the wait for it.
        rules = ReplyRules::ReadFile(options.rulesFile, interrupts.interrupted,
                                     options.definition ? options.definition
                                                        : DefaultDefinition(options.header));
    } catch (const std::exception &e) {
        SayError(options.rulesFile + ": " + e.what());
        return ExitError;
    }
    if (!rules) {
        SayError("interrupted while reading " + options.rulesFile);
        return ExitError;
    }
    if (rules->rules().empty()) {
        SayError(options.rulesFile + ": no rules");
        return ExitError;
    }
    RespondSession session(options, std::move(*rules));
    return session.run(interrupts.onInterrupt);
}

int RunSequence(const Options &options, const InterruptWatch &interrupts)
{
    // The report's file is checked before anything runs: a run whose report cannot be
    // written is not started.
    if (!options.junitFile.empty()) {
        try {
            CheckJUnitReportPath(QString::fromStdString(options.junitFile));
        } catch (const std::exception &e) {
            SayError(std::string("--junit: ") + e.what());
            return ExitError;
        }
    }
    std::optional<Sequence> sequence;
    try {
        // A pipe is read to its end, and an interrupt ends the wait for it.
        const std::optional<std::string> text =
            ReadTextFile(options.sequenceFile, Sequence::MaxFileBytes, "a sequence file",
                         interrupts.interrupted);
        if (!text) {
            SayError("interrupted while reading " + options.sequenceFile);
            return ExitError;
        }
        sequence = Sequence::Parse(*text, options.definition ? options.definition
                                                             : DefaultDefinition(options.header));
    } catch (const std::exception &e) {
        SayError(options.sequenceFile + ": " + e.what());
        return ExitError;
    }
    // Nothing to run is no pass.
    if (sequence->stepsToRun() == 0) {
        SayError(options.sequenceFile + ": no steps");
        return ExitError;
    }
    RunSession session(options, std::move(*sequence));
    return session.run(interrupts.onInterrupt);
}

int RunConvert(const Options &options, const InterruptWatch &interrupts)
{
    const std::function<bool()> &interrupted = interrupts.interrupted;
    const ExportFormat format = options.csv ? ExportFormat::Csv : ExportFormat::Text;
    const FieldRows fields{options.definition};
    std::vector<ReadProblem> problems;
    // Asked now and then while the recording is read: an interrupt stops the export, and a
    // file being written is then not left behind.
    bool stopped = false;
    const auto goOn = [&](std::uint64_t, std::uint64_t) {
        stopped = stopped || (interrupted && interrupted());
        return !stopped;
    };
    try {
        if (options.output.empty()) {
            ExportWriter out(ExportWriter::Stream{STDOUT_FILENO, "standard output"}, format);
            problems = options.fields ? ExportFieldRows(options.recording, out, fields, goOn)
                                      : ExportRecording(options.recording, out, goOn);
            if (!stopped)
                out.finish();
        } else if (options.fields) {
            problems = ExportFieldRows(options.recording, options.output, fields, goOn);
        } else {
            problems = ExportRecording(options.recording, options.output, format, goOn);
        }
    } catch (const std::exception &e) {
        SayError(e.what());
        return ExitError;
    }
    if (stopped) {
        SayError(options.recording + ": interrupted, " +
                 (options.output.empty() ? std::string("the output is incomplete")
                                         : options.output + " not written"));
        return ExitError;
    }
    for (const ReadProblem &p : problems)
        SayError(options.recording + ": damaged at byte " + std::to_string(p.offset) + ": " +
                 p.what);
    return problems.empty() ? ExitOk : ExitCheckFailed;
}

} // namespace hexframe::cli
