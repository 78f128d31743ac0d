#include "session/TrafficSession.h"

#include "record/RecordingFolder.h"
#include "record/RecordingWriter.h"
#include "serial/DeviceList.h"
#include "serial/DeviceWatcher.h"
#include "serial/RemoteAddress.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

namespace hexframe {

TrafficSession::TrafficSession(IMSComm &comm, SessionLog &log, QObject *parent)
    : QObject(parent), m_comm(comm), m_log(log), m_link(comm, *this)
{
    m_comm.setDevices(m_devices);
    m_definitionFrom.assign(1, {0, definition()});
    // Bytes held from before new rules, or from before answering was turned on, are not part
    // of what is answered now.
    connect(&m_autoReply, &AutoReply::rulesChanged, this, [this] { m_answerScanner.reset(); });
    connect(&m_autoReply, &AutoReply::answeringChanged, this, [this] { m_answerScanner.reset(); });
    // Rules read for other frames than the ones in force are read again for these.
    connect(this, &TrafficSession::definitionChanged, &m_autoReply, &AutoReply::followDefinition);
}

TrafficSession::~TrafficSession()
{
    stopAwaiting();
    // Everything logged reaches its file before the session goes.
    endRecording();
    for (std::future<void> &closing : m_closingRecordings)
        closing.wait();
    if (m_prune.joinable())
        m_prune.join();
}

void TrafficSession::useDevices(std::shared_ptr<DeviceMap> devices)
{
    m_devices = std::move(devices);
    m_comm.setDevices(m_devices);
}

// ---- the port ----------------------------------------------------------------------------

bool TrafficSession::open(int port, const LineSettings &line)
{
    stopAwaiting(); // the operator's own Open COM: nothing else is awaited
    const bool opened = m_link.OpenPort(std::uint8_t(port), line);
    if (port != 0) {
        // A port on another machine is this session's while it connects.
        m_openedPort = opened || m_link.state().change == PortState::Change::Connecting ? port : 0;
        // A new session: what came before is not counted with it, nor answered.
        resetCounts();
        m_answers = {};
        m_replyCheck.reset();
    }
    return opened;
}

void TrafficSession::close()
{
    stopAwaiting();
    m_openedPort = 0;
    m_link.ClosePort();
}

void TrafficSession::send(std::span<const std::uint8_t> frame, bool purge)
{
    m_link.WritePort(frame.data(), std::uint16_t(frame.size()), purge);
    const Micros time = m_link.sentAt();
    m_log.appendSend(time, frame, record(LineKind::Send, time, frame));
    m_replies.sent(time);
    // A frame that could not be written awaits nothing.
    if (m_replyTimeoutMs != 0 && m_link.PortOpened()) {
        m_replyCheck.sent(time + Micros(m_replyTimeoutMs) * 1000);
        if (!m_replyDeadline->isActive())
            armReplyDeadline();
    }
}

void TrafficSession::awaitReplies(std::uint32_t timeoutMs)
{
    m_replyTimeoutMs = timeoutMs;
    if (!m_replyDeadline) {
        m_replyDeadline = new QTimer(this);
        m_replyDeadline->setSingleShot(true);
        m_replyDeadline->setTimerType(Qt::PreciseTimer);
        connect(m_replyDeadline, &QTimer::timeout, this, [this] { replyDeadlinePassed(); });
    }
}

void TrafficSession::armReplyDeadline()
{
    const std::optional<Micros> next = m_replyCheck.nextDeadline();
    if (!next) {
        m_replyDeadline->stop();
        return;
    }
    const Micros wait = *next - Now();
    m_replyDeadline->start(int(std::clamp<Micros>(wait / 1000 + 1, 0, INT32_MAX)));
}

void TrafficSession::replyDeadlinePassed()
{
    // What has arrived by now counts: a chunk still settling is read first.
    m_link.completePendingRead();
    m_replyCheck.expire(Now());
    armReplyDeadline();
    emit repliesChecked();
}

void TrafficSession::respondBy(ReplyRules rules, const QString &path)
{
    m_link.setReadAtOnce(true);
    m_autoReply.use(std::move(rules), path);
    m_autoReply.setAnswering(true);
}

void TrafficSession::markRecording(const QString &text)
{
    recordMark(SessionMark::Sequence, text);
}

bool TrafficSession::setDtr(bool on)
{
    if (!m_link.PortOpened())
        return false;
    m_comm.setDTREnable(on);
    return true;
}

bool TrafficSession::setRts(bool on)
{
    if (!m_link.PortOpened())
        return false;
    m_comm.setRTSEnable(on);
    return true;
}

void TrafficSession::notice(const QString &text)
{
    const Micros time = Now();
    const QByteArray utf8 = text.toUtf8();
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t *>(utf8.constData()), std::size_t(utf8.size()));
    m_log.appendNotice(time, bytes, record(LineKind::Text, time, bytes));
}

void TrafficSession::portStateChanged(const PortState &state)
{
    using Change = PortState::Change;
    if (state.change == Change::Opened)
        markSession(SessionMark::Opened);
    else if (!state.opened && state.change != Change::Connecting)
        markSession(SessionMark::Closed);
    if (!m_reconnecting && state.change == Change::OpenFailed)
        m_openedPort = 0; // a connect that failed later
    // A device that went away is awaited at once, whether a write failed on it or it hung up
    // while the line was idle.
    if (!m_reconnecting &&
        (state.change == Change::WriteFailed || state.change == Change::HungUp) && m_reconnect &&
        m_openedPort)
        startAwaiting();
    emit portChanged(state);
    // An attempt to reopen an awaited device has ended: at once for a local device, after
    // its connect for one on another machine.
    if (m_reconnecting && (state.change == Change::Opened || state.change == Change::OpenFailed)) {
        m_reconnecting = false;
        reconnectEnded(state.change == Change::Opened);
    }
}

// ---- receiving and answering ---------------------------------------------------------------

void TrafficSession::appendReceived(Micros time, std::span<const std::uint8_t> line)
{
    const std::uint8_t *bytes = line.data();
    const std::size_t n = line.size();
    FrameMark mark;
    bool replies = false;
    if (m_frameCheck) {
        mark.held = m_scanner.held();
        m_scanner.feed(bytes, n, [&](std::span<const std::uint8_t> frame, bool ok) {
            ++mark.frames; // the log keeps at most FrameMark::MaxFrames
            mark.failed = mark.failed || !ok;
            if (m_checkedSink)
                m_checkedSink(time, frame, ok, m_scanner.sharedDefinition(), m_scanner.kind());
            if (ok && m_frameSink)
                m_frameSink(time, frame, m_scanner.sharedDefinition(), m_scanner.kind());
            if (m_replyTimeoutMs != 0) {
                m_replyCheck.found(ok);
                replies = true;
            }
        });
    }
    // Recorded first: a line the log cannot take is in the file all the same.
    const RecordPlace at = record(LineKind::Received, time, {bytes, n});
    try {
        m_log.appendReceived(time, {bytes, n}, mark, at);
    } catch (...) {
        // The line is not in the log, so the bytes the scanner holds may not be either: the
        // frames of the next line could not be found again from them.
        m_scanner.reset();
        m_answerScanner.reset();
        emit frameCheckReset();
        throw;
    }
    if (m_frameCheck)
        emit framesCounted();
    if (replies)
        emit repliesChecked();
    const std::uint64_t timed = m_replies.count();
    m_replies.received(time);
    if (m_replies.count() != timed)
        emit replyTimed();
    emit bytesReceived(time, {bytes, n});
    answer(bytes, n);
}

void TrafficSession::answer(const std::uint8_t *bytes, std::size_t n)
{
    if (!m_autoReply.answering() || !m_autoReply.hasRules())
        return;
    const ReplyRules &rules = m_autoReply.rules();
    struct Answer
    {
        std::vector<std::uint8_t> frame;
        std::size_t rule;
        Micros readAt;
    };
    // Every frame of the line is found before any answer is written: a write may log a
    // failure, and the line's answers follow it in the log. Fed one read at a time, so that
    // an answer's delay counts from the read that brought its frame's last byte.
    std::vector<Answer> answers;
    // A line cut at silence is one frame, whole once the line fell silent after it.
    const bool silent = m_link.silenceGap() > 0;
    for (std::size_t from = 0; from < n;) {
        const std::size_t to = silent ? n : readEnd(from, n);
        const Micros readAt = m_link.receivedAt(to - 1);
        m_answerScanner.feed(
            bytes + from, to - from, [&](std::span<const std::uint8_t> frame, bool ok) {
                if (!ok) {
                    ++m_answers.bad;
                    return;
                }
                if (auto found = rules.answer(frame))
                    answers.push_back({std::move(found->first), found->second, readAt});
                else
                    ++m_answers.unmatched;
            });
        from = to;
    }
    // Not let out to the link, which would throw away the received bytes unseen: an error of
    // an answer is the operator's to see, as that of a send is.
    try {
        for (const Answer &a : answers) {
            // A failed write closed the port: the frames after it go unanswered.
            if (!m_link.PortOpened())
                return;
            m_autoReply.countHit(a.rule);
            // Logged and recorded as a send, but not the operator's: the reply times are left
            // to the frames they send. Nothing unsent is purged first: the line's earlier
            // answers still go out.
            // A framed definition's reply goes out encoded, and is logged as it went. A reply
            // longer than a write takes (a Modbus reply of 125 registers is 255 bytes) is
            // written in pieces, one after the other with nothing between them.
            std::vector<std::uint8_t> encoded;
            if (m_inForce->framing)
                encoded = m_inForce->framing->encode(a.frame);
            const std::span<const std::uint8_t> wire =
                m_inForce->framing ? std::span<const std::uint8_t>(encoded) : a.frame;
            for (std::size_t at = 0; at < wire.size() && m_link.PortOpened();
                 at += PortLink::MaxWriteLength)
                m_link.WritePort(wire.data() + at,
                                 std::uint16_t(std::min<std::size_t>(PortLink::MaxWriteLength,
                                                                     wire.size() - at)),
                                 false);
            const Micros written = m_link.sentAt();
            if (m_link.PortOpened())
                m_answers.delays.add(written - a.readAt);
            m_log.appendSend(written, wire, record(LineKind::Send, written, wire));
        }
    } catch (const std::exception &e) {
        emit errorRaised(QString::fromUtf8(e.what()));
    } catch (...) {
        emit errorRaised(QStringLiteral("Unknown error"));
    }
}

std::size_t TrafficSession::readEnd(std::size_t from, std::size_t n) const
{
    // A line is mostly one read or a few: found by doubling the step, then halving it, rather
    // than by asking the time of every byte.
    const Micros readAt = m_link.receivedAt(from);
    std::size_t inside = from; // brought by that read
    std::size_t step = 1;
    while (inside + step < n && m_link.receivedAt(inside + step) == readAt) {
        inside += step;
        step *= 2;
    }
    std::size_t outside = std::min(inside + step, n); // n, or a byte of a later read
    while (outside - inside > 1) {
        const std::size_t mid = inside + (outside - inside) / 2;
        if (m_link.receivedAt(mid) == readAt)
            inside = mid;
        else
            outside = mid;
    }
    return outside;
}

// ---- the frame check and the reply times ---------------------------------------------------

void TrafficSession::setFrameCheck(bool on)
{
    m_frameCheck = on;
    // While off nothing is scanned; counting starts afresh when it is turned on.
    m_scanner.reset();
    emit frameCheckReset();
}

void TrafficSession::setFrameHeader(std::optional<std::uint8_t> header)
{
    m_header = header;
    if (!m_chosen)
        applyDefinition();
}

void TrafficSession::setDefinition(DefinitionPtr definition, const QString &file)
{
    m_definitionFile = definition ? file : QString();
    // The same frames as before (the same file read again, or its copy) go on being counted.
    const bool same =
        definition && m_chosen ? SameDefinition(*definition, *m_chosen) : !definition && !m_chosen;
    if (same)
        return;
    m_chosen = std::move(definition);
    applyDefinition();
}

void TrafficSession::applyDefinition()
{
    m_inForce = m_chosen ? m_chosen : DefaultDefinition(m_header);
    // Frames that end where the line falls silent: the link cuts the lines there.
    const std::optional<Framing> &framing = m_inForce->framing;
    if (framing && framing->kind == Framing::Kind::Silence)
        m_link.setSilence(framing->gapChars, framing->gapMicros);
    else
        m_link.setSilence(0, 0);
    m_scanner = FrameScanner(m_inForce);
    m_answerScanner = FrameScanner(m_inForce);
    const std::size_t rows = m_log.lineCount();
    if (!m_definitionFrom.empty() && m_definitionFrom.back().first == rows)
        m_definitionFrom.back().second = m_inForce;
    else
        m_definitionFrom.emplace_back(rows, m_inForce);
    recordDefinition();
    emit frameCheckReset();
    emit definitionChanged();
}

const DefinitionPtr &TrafficSession::definitionOfRow(std::size_t row) const
{
    auto since =
        std::upper_bound(m_definitionFrom.begin(), m_definitionFrom.end(), row,
                         [](std::size_t r, const auto &change) { return r < change.first; });
    return since == m_definitionFrom.begin() ? definition() : std::prev(since)->second;
}

void TrafficSession::resetCounts()
{
    m_scanner.reset();
    m_replies.reset();
    m_answerScanner.reset();
    emit frameCheckReset();
    emit replyTimesReset();
}

void TrafficSession::logCleared()
{
    m_definitionFrom.assign(1, {0, definition()});
    resetCounts();
}

void TrafficSession::logReplaced(bool check, DefinitionHistory history, const FrameScanner &scanner,
                                 const ReplyTimes &replies)
{
    m_definitionFrom = std::move(history);
    if (m_definitionFrom.empty() || m_definitionFrom.front().first != 0)
        m_definitionFrom.insert(m_definitionFrom.begin(), {0, scanner.sharedDefinition()});
    if (check == m_frameCheck && scanner.definition().source == definition()->source) {
        m_scanner = scanner;
        m_scanner.goOnBy(m_inForce); // the same frames: one definition goes on
        m_definitionFrom.back().second = m_inForce;
    } else {
        // The recording's frames are not the session's, or the frame check changed while the
        // file was read: it counts afresh from here.
        m_definitionFrom.emplace_back(m_log.lineCount(), definition());
        m_scanner.reset();
    }
    m_replies = replies;
    emit frameCheckReset();
    emit replyTimesReset();
}

// ---- the recording ---------------------------------------------------------------------------

void TrafficSession::recordInto(const std::string &folder, std::uint64_t capBytes)
{
    m_recordingFolder = folder;
    m_recordingPath.clear();
    if (m_recordingFolder.empty()) {
        endRecording(); // no folder, no recording: the log keeps what follows in memory
        return;
    }
    if (m_prune.joinable())
        m_prune.join();
    // Off the session's thread: a folder of many recordings takes a while to list. The file
    // this run records into is held by its writer and never removed.
    m_prune = std::thread([folder = m_recordingFolder, capBytes] {
        try {
            PruneRecordings(folder, capBytes);
        } catch (...) {
            // A folder that cannot be pruned is one that cannot be recorded into either: the
            // recording says why.
        }
    });
    endRecording();
    startRecording();
}

void TrafficSession::recordAt(const std::string &path)
{
    m_recordingFolder.clear();
    m_recordingPath = path;
    endRecording();
    startRecording();
}

void TrafficSession::startRecording()
{
    if ((m_recordingFolder.empty() && m_recordingPath.empty()) || m_recordingOff)
        return;
    // On the writer's thread: the session hears of it through its event loop. Writers end
    // before the session does, so `this` is still there to post to.
    auto onError = [this](const std::system_error &error) {
        const QString message = QString::fromUtf8(error.what());
        QMetaObject::invokeMethod(
            this, [this, message] { failRecording(message); }, Qt::QueuedConnection);
    };
    m_recording = m_recordingPath.empty()
                      ? std::make_shared<RecordingWriter>(m_recordingFolder, Now(), onError)
                      : std::make_shared<RecordingWriter>(RecordingWriter::AtPath{m_recordingPath},
                                                          Now(), onError);
    m_markedOpen = 0;
    // A recording that says nothing of its frames has the default ones.
    if (!SameDefinition(*definition(), *DefaultDefinition()))
        recordDefinition();
    if (m_link.PortOpened())
        markSession(SessionMark::Opened);
}

void TrafficSession::recordDefinition()
{
    // From the next line on, the recording's frames are these: a recording opened later is
    // checked with them. Its text, so that it reads back whatever files change meanwhile.
    recordMark(SessionMark::Definition, QString::fromStdString(definition()->source));
}

void TrafficSession::markSession(SessionMark mark)
{
    const int port = m_comm.CommPort();
    const int wasOpen = m_markedOpen;
    if (mark == SessionMark::Closed && !wasOpen)
        return;
    m_markedOpen = mark == SessionMark::Opened ? port : 0;
    if (!m_recording || !m_recordingPath.empty())
        return;
    const QString text = mark == SessionMark::Opened
                             ? QStringLiteral("Open COM%1 (%2) at %3")
                                   .arg(port)
                                   .arg(QString::fromStdString(m_devices->path(port)),
                                        QString::fromStdString(m_comm.Settings()))
                             : QStringLiteral("Close COM%1").arg(wasOpen);
    recordMark(mark, text);
}

RecordPlace TrafficSession::record(LineKind kind, Micros time, std::span<const std::uint8_t> bytes)
{
    if (!m_recording)
        return {};
    try {
        return m_recording->append(kind, time, bytes);
    } catch (const std::bad_alloc &) {
        return {m_recording.get()}; // not in the file: the log keeps the line in memory
    }
}

void TrafficSession::recordMark(SessionMark mark, const QString &text)
{
    if (!m_recording)
        return;
    const QByteArray utf8 = text.toUtf8();
    m_recording->appendMark(
        mark, Now(),
        {reinterpret_cast<const std::uint8_t *>(utf8.constData()), std::size_t(utf8.size())});
}

void TrafficSession::endRecording()
{
    // A writer's end (its last write and its sync) can take a while on a slow disk: it ends
    // on a thread of its own, waited for only when the session goes.
    std::erase_if(m_closingRecordings, [](const std::future<void> &closing) {
        return closing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (!m_recording)
        return;
    markSession(SessionMark::Closed);
    // The log follows the writer only while its lines come: the session holds it alone.
    m_closingRecordings.push_back(std::async(
        std::launch::async, [writer = std::move(m_recording)]() mutable { writer.reset(); }));
}

void TrafficSession::failRecording(const QString &message)
{
    // Said once: a disk that is full now will be full at the next Open COM as well.
    if (m_recordingOff)
        return;
    m_recordingOff = true;
    endRecording();
    emit recordingFailed(message);
}

// ---- reconnect -------------------------------------------------------------------------------

void TrafficSession::setReconnect(bool on)
{
    m_reconnect = on;
    if (on && !m_awaited && m_openedPort && m_link.state().change == PortState::Change::HungUp) {
        startAwaiting(); // chosen after the device went away
        return;
    }
    if (!on && m_awaited) {
        // A connect to a server that was under way ends with the waiting.
        const bool connecting = m_reconnecting;
        stopAwaiting();
        if (connecting)
            m_link.ClosePort();
        emit awaitingChanged();
    }
}

std::optional<std::string> TrafficSession::awaitedDevice() const
{
    if (!m_awaited)
        return std::nullopt;
    return m_awaited->path;
}

void TrafficSession::startAwaiting()
{
    // The same port, path and line settings as the session had; tried again whenever the
    // devices change (the path's folder is watched, so a link outside /dev counts too).
    Awaited awaited{m_openedPort, m_link.line(), m_devices->path(m_openedPort),
                    nullptr,      nullptr,       FirstRetryMs};
    if (IsRemoteDevice(awaited.path)) {
        // Nothing to watch: a server is tried again after a pause that grows with each try.
        awaited.retry = new QTimer(this);
        awaited.retry->setSingleShot(true);
        connect(awaited.retry, &QTimer::timeout, this, [this] { tryReconnect(); });
    } else {
        awaited.watcher = new DeviceWatcher("/", this);
        awaited.watcher->watchFor(awaited.path);
        connect(awaited.watcher, &DeviceWatcher::changed, this, [this] { tryReconnect(); });
    }
    stopAwaiting();
    m_awaited = std::move(awaited);
    if (m_awaited->retry) {
        m_awaited->retry->start(m_awaited->retryMs);
    } else {
        // It may be back already.
        QTimer::singleShot(0, m_awaited->watcher, [this] { tryReconnect(); });
    }
    emit awaitingChanged();
}

void TrafficSession::stopAwaiting()
{
    m_reconnecting = false;
    if (!m_awaited)
        return;
    if (m_awaited->watcher)
        m_awaited->watcher->deleteLater();
    if (m_awaited->retry)
        m_awaited->retry->deleteLater();
    m_awaited.reset();
}

void TrafficSession::tryReconnect()
{
    // A port that hung up still counts as open: reopening it closes it first.
    if (!m_awaited || m_reconnecting ||
        (m_link.PortOpened() && m_link.state().change != PortState::Change::HungUp))
        return;
    const bool remote = m_awaited->retry != nullptr;
    if (!remote && !DevicePresent(m_awaited->path))
        return;
    // The path must still name the same COMn: the operator may have chosen another device.
    if (m_devices->path(m_awaited->port) != m_awaited->path)
        return;
    m_reconnecting = true;
    try {
        m_link.OpenPort(std::uint8_t(m_awaited->port), m_awaited->line);
    } catch (...) {
        // Settings the control refuses now it refused before: go on waiting.
        if (m_reconnecting) {
            m_reconnecting = false;
            reconnectEnded(false);
        }
    }
}

void TrafficSession::reconnectEnded(bool opened)
{
    if (!m_awaited)
        return;
    if (!opened) {
        if (m_awaited->retry) {
            m_awaited->retryMs = std::min(m_awaited->retryMs * 2, LastRetryMs);
            m_awaited->retry->start(m_awaited->retryMs);
        }
        return;
    }
    stopAwaiting();
    try {
        notice(QStringLiteral("<Message> reconnected"));
    } catch (...) {
        // The log could not take the notice; the port is open all the same.
    }
    emit reconnected();
}

} // namespace hexframe
