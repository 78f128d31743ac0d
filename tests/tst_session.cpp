// The traffic session on its own, between the fake control and a log that writes down what it
// is given: the lines and their order, the frame check, answering as the window's Auto Reply
// and hexframe-cli's respond do it (the same session), the line events while answering, the
// recording's marks and the reconnect.

#include "frame/ReplyRules.h"
#include "frame/SendFrame.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"
#include "session/TrafficSession.h"
#include "support/FakeComm.h"
#include "support/Records.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using hexframe::FrameLength;
using hexframe::TrafficSession;

namespace {

// "rx <hex> [<frames><x if one failed>]", "send <hex>", "notice <text>", in the order they
// came, and where each was recorded.
class FakeLog : public hexframe::SessionLog
{
public:
    QStringList events;
    std::vector<hexframe::RecordPlace> places;

    void appendReceived(hexframe::Micros, std::span<const std::uint8_t> bytes,
                        hexframe::FrameMark mark, const hexframe::RecordPlace &at) override
    {
        QString line = QStringLiteral("rx ") + Hex(bytes);
        if (mark.frames)
            line += QStringLiteral(" [%1%2]").arg(mark.frames).arg(mark.failed ? "x" : "");
        add(line, at);
    }
    void appendSend(hexframe::Micros, std::span<const std::uint8_t> frame,
                    const hexframe::RecordPlace &at) override
    {
        add(QStringLiteral("send ") + Hex(frame), at);
    }
    void appendNotice(hexframe::Micros, std::span<const std::uint8_t> text,
                      const hexframe::RecordPlace &at) override
    {
        add(QStringLiteral("notice ") +
                QString::fromUtf8(reinterpret_cast<const char *>(text.data()),
                                  qsizetype(text.size())),
            at);
    }
    std::size_t lineCount() const override { return m_lines; }

    static QString Hex(std::span<const std::uint8_t> bytes)
    {
        QStringList hex;
        for (const std::uint8_t b : bytes)
            hex << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        return hex.join(' ');
    }

private:
    void add(const QString &line, const hexframe::RecordPlace &at)
    {
        events << line;
        places.push_back(at);
        ++m_lines;
    }
    std::size_t m_lines = 0;
};

// The default frame, and a rule that answers it with byte 1 set to 11.
std::vector<std::uint8_t> Request()
{
    hexframe::SendFrame frame;
    frame.reset();
    return {frame.SendBuf.begin(), frame.SendBuf.end()};
}
std::vector<std::uint8_t> Answer()
{
    std::vector<std::uint8_t> frame = Request();
    frame[1] = 0x11;
    frame[25] = std::uint8_t(0x98 + 0x11);
    return frame;
}
hexframe::ReplyRules Rules()
{
    return hexframe::ReplyRules::Parse(
        "AA ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? -> "
        "== 11 == == == == == == == == == == == == == == == == == == == == == == == ==\n");
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void respondingAnswersAndHandlesLineEvents_data();
    void respondingAnswersAndHandlesLineEvents();
    void whatTheControlReportsReachesTheSignals();
    void settledLinesCarryTheirFrameMarksAndHeaders();
    void everyCheckedFrameIsHandedOnBeforeItsLine();
    void answersAfterAFailedWriteAreDropped();
    void repliesAnswerTheFramesSentInTurn();
    void theSessionRecordsEveryLineAndTellsTheLogWhere();
    void aLostDeviceIsReopenedWhenItIsBack();
    void aDefinitionDrivesTheCheckTheAnswersAndTheRecording();
    void rulesAreReadForTheDefinitionInForce();
    void silenceCutsTheLinesIntoFrames();
    void aFramedReplyGoesOutEncoded();

private:
    void open();
    std::unique_ptr<FakeComm> m_comm;
    std::unique_ptr<FakeLog> m_log;
    std::unique_ptr<TrafficSession> m_session;
};

void TestSession::init()
{
    m_comm = std::make_unique<FakeComm>();
    m_log = std::make_unique<FakeLog>();
    m_session = std::make_unique<TrafficSession>(*m_comm, *m_log);
    m_session->configure();
}

void TestSession::cleanup()
{
    m_session.reset();
    m_log.reset();
    m_comm.reset();
}

void TestSession::open()
{
    QVERIFY(m_session->open(1, {.baud = 9600}));
    m_comm->writes.clear();
    m_log->events.clear();
}

void TestSession::respondingAnswersAndHandlesLineEvents_data()
{
    QTest::addColumn<std::int16_t>("event");
    QTest::addColumn<QStringList>("writes"); // of the control, after the answer
    QTest::addColumn<QString>("notice");
    QTest::newRow("framing error resets the port")
        << std::int16_t(hexframe::comEventFrame)
        << QStringList{"PortOpen=0", "InBufferCount=0", "OutBufferCount=0", "PortOpen=1"}
        << QStringLiteral("<Message> 帧错误");
    QTest::newRow("full transmit buffer is purged")
        << std::int16_t(hexframe::comEventTxFull) << QStringList{"OutBufferCount=0"}
        << QStringLiteral("<Message> 发送缓冲区溢出");
    QTest::newRow("receive overrun empties the input")
        << std::int16_t(hexframe::comEventRxOver) << QStringList{"InBufferCount=0"}
        << QStringLiteral("<Message> 接收缓冲区溢出");
    QTest::newRow("parity error is only told")
        << std::int16_t(hexframe::comEventRxParity) << QStringList{}
        << QStringLiteral("<Message> 寄偶校验错");
}

void TestSession::respondingAnswersAndHandlesLineEvents()
{
    QFETCH(std::int16_t, event);
    QFETCH(QStringList, writes);
    QFETCH(QString, notice);
    // hexframe-cli respond's session: no settle wait, every frame answered at once.
    m_session->respondBy(Rules(), QStringLiteral("rules.txt"));
    open();
    const std::vector<std::uint8_t> request = Request();
    m_comm->receive({request.begin(), request.begin() + 10});
    m_comm->clock += 500;
    m_comm->receive({request.begin() + 10, request.end()});
    // Shown as read, then answered behind what the line still holds (nothing purged).
    const QString rx1 = QStringLiteral("rx ") + FakeLog::Hex({request.data(), 10});
    const QString rx2 =
        QStringLiteral("rx ") + FakeLog::Hex({request.data() + 10, 16}) + QStringLiteral(" [1]");
    QCOMPARE(m_log->events,
             (QStringList{rx1, rx2, QStringLiteral("send ") + FakeLog::Hex(Answer())}));
    QCOMPARE(m_comm->sent, Answer());
    QVERIFY(m_comm->writesOf({"OutBufferCount"}).isEmpty());
    QCOMPARE(m_session->autoReply().hits(), std::vector<std::uint64_t>{1});
    // The delay runs from the read that brought the frame's last byte, not from the line's
    // first read 500 us before the write.
    QCOMPARE(m_session->answerCounts().delays.count(), std::uint64_t(1));
    QVERIFY2(m_session->answerCounts().delays.last() < 500,
             qPrintable(QString::number(m_session->answerCounts().delays.last())));

    m_comm->writes.clear();
    m_comm->raise(event);
    QCOMPARE(m_comm->writes, writes);
    QCOMPARE(m_log->events.last(), QStringLiteral("notice ") + notice);
    QVERIFY(m_session->PortOpened());
    // And it goes on answering.
    m_comm->receive(Request());
    QCOMPARE(m_session->autoReply().hits(), std::vector<std::uint64_t>{2});
}

void TestSession::whatTheControlReportsReachesTheSignals()
{
    // The session takes the control's events itself: a line event whose handling fails (a
    // reset that cannot reopen) ends in errorRaised, a modem line change in modemLinesChanged.
    QSignalSpy errors(m_session.get(), &TrafficSession::errorRaised);
    QSignalSpy lines(m_session.get(), &TrafficSession::modemLinesChanged);
    open();
    m_comm->changeModemLines(hexframe::ModemLines{true, false, false, false});
    QCOMPARE(lines.count(), 1);
    m_comm->failReopenAfter = 0;
    m_comm->raise(hexframe::comEventFrame);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors[0][0].toString(),
             QStringLiteral("Cannot open COM1 (/dev/fake): Permission denied"));
    QVERIFY(!m_session->PortOpened());
}

void TestSession::settledLinesCarryTheirFrameMarksAndHeaders()
{
    open();
    std::vector<std::uint8_t> bytes = Request();
    bytes.resize(30, 0xAA); // a frame, then the start of the next
    m_comm->receive(bytes);
    QVERIFY(m_comm->paused); // waits out the settle time
    QVERIFY(m_log->events.isEmpty());
    m_session->completePendingRead();
    QCOMPARE(m_log->events.size(), 1);
    QVERIFY2(m_log->events[0].endsWith(QStringLiteral(" [1]")), qPrintable(m_log->events[0]));
    QCOMPARE(m_session->frameCounts().ok, std::uint64_t(1));

    // A new header from the next row on: the rows before keep theirs.
    m_session->setFrameHeader(0x55);
    m_comm->receive({0x01});
    m_session->completePendingRead();
    using hexframe::DefaultDefinition;
    QCOMPARE(m_session->definitionOfRow(0), DefaultDefinition(0xAA));
    QCOMPARE(m_session->definitionOfRow(1), DefaultDefinition(0x55));
    // A definition chosen: its own header, whatever View > Frame Header says; back to the
    // default frame, which has the header chosen meanwhile.
    auto xor10 = std::make_shared<const hexframe::FrameDefinition>(hexframe::FrameDefinition::Parse(
        "version = 1\n[length]\nfixed = 10\n[checksum]\nkind = \"xor8\"\n"));
    m_session->setDefinition(xor10);
    m_session->setFrameHeader(0x66);
    m_comm->receive({0x01});
    m_session->completePendingRead();
    m_session->setDefinition(nullptr);
    QCOMPARE(m_session->definitionOfRow(2), xor10);
    QCOMPARE(m_session->definition(), DefaultDefinition(0x66));
    // Clear: every row from the start has the definition in force.
    m_session->logCleared();
    QCOMPARE(m_session->definitionOfRow(0), DefaultDefinition(0x66));
    QCOMPARE(m_session->frameCounts().ok, std::uint64_t(0));
}

void TestSession::everyCheckedFrameIsHandedOnBeforeItsLine()
{
    // hexframe-cli monitor --print-frames prints what the check finds: good and bad frames, in
    // order, a frame split over two lines at the line that ends it, each before that line
    // reaches the log; the frame sink (the plot's) gets the good ones only.
    QStringList checked;
    int good = 0;
    m_session->setCheckedFrameSink([&](hexframe::Micros time, std::span<const std::uint8_t> frame,
                                       bool ok, const hexframe::DefinitionPtr &by, int) {
        QCOMPARE(by, m_session->definition());
        checked << QStringLiteral("%1 %2 %3 (logged %4)")
                       .arg(time)
                       .arg(frame.size())
                       .arg(ok ? "ok" : "bad")
                       .arg(m_log->events.size());
    });
    m_session->setFrameSink([&](hexframe::Micros, std::span<const std::uint8_t>,
                                const hexframe::DefinitionPtr &, int) { ++good; });
    open();
    std::vector<std::uint8_t> bad = Request();
    bad[hexframe::ChecksumIndex] ^= 0xFF;
    std::vector<std::uint8_t> two = Request();
    two.insert(two.end(), bad.begin(), bad.end());
    two.insert(two.end(), {0xAA, 0x00, 0x03}); // the start of a third
    m_comm->clock = 5000;
    m_comm->receive(two);
    m_session->completePendingRead();
    const std::vector<std::uint8_t> request = Request();
    m_comm->clock = 6000;
    m_comm->receive({request.begin() + 3, request.end()});
    m_session->completePendingRead();
    // A frame's time is the time of the line that ends it.
    QCOMPARE(checked, (QStringList{"5000 26 ok (logged 0)", "5000 26 bad (logged 0)",
                                   "6000 26 ok (logged 1)"}));
    QCOMPARE(good, 2);
    QCOMPARE(m_log->events.size(), 2);
    QCOMPARE(m_session->frameCounts().ok, std::uint64_t(2));
    QCOMPARE(m_session->frameCounts().bad, std::uint64_t(1));
}

void TestSession::answersAfterAFailedWriteAreDropped()
{
    // Auto Reply in the window: settled lines, two frames in one; the first answer's write
    // fails and closes the port, so the second frame goes unanswered.
    m_session->autoReply().use(Rules(), QStringLiteral("rules.txt"));
    m_session->autoReply().setAnswering(true);
    open();
    std::vector<std::uint8_t> two = Request();
    two.insert(two.end(), two.begin(), two.end());
    m_comm->failOutputAt = 0;
    m_comm->receive(two);
    m_session->completePendingRead();
    QCOMPARE(m_log->events.size(), 3);
    QVERIFY(m_log->events[0].startsWith(QStringLiteral("rx ")));
    QCOMPARE(m_log->events[1], QStringLiteral("notice <Error> Failed to write data to port !"));
    QCOMPARE(m_log->events[2], QStringLiteral("send ") + FakeLog::Hex(Answer()));
    QVERIFY(!m_session->PortOpened());
    QCOMPARE(m_session->autoReply().hits(), std::vector<std::uint64_t>{1});
}

void TestSession::repliesAnswerTheFramesSentInTurn()
{
    // hexframe-cli send --expect-reply's session: the frame check finds the replies, and the
    // oldest frame sent that still waits takes each one, good or bad.
    m_session->setReadAtOnce(true);
    m_session->awaitReplies(100);
    open();
    int checked = 0;
    connect(m_session.get(), &TrafficSession::repliesChecked, this, [&] { ++checked; });
    const hexframe::ReplyCheck &check = m_session->replyCheck();
    m_comm->clock = hexframe::Now(); // the deadlines run from the writes' times
    m_session->send(Request(), false);
    m_session->send(Request(), false);
    QCOMPARE(check.due(), std::size_t(2));

    // A reply in two reads answers the first frame once its last byte is in.
    const std::vector<std::uint8_t> reply = Answer();
    m_comm->receive({reply.begin(), reply.begin() + 10});
    QCOMPARE(checked, 0);
    m_comm->receive({reply.begin() + 10, reply.end()});
    QCOMPARE(checked, 1);
    QCOMPARE(check.counts().ok, std::uint64_t(1));
    QCOMPARE(check.due(), std::size_t(1));

    // A damaged reply answers the second frame, badly; the good one behind it came unasked.
    std::vector<std::uint8_t> two = Answer();
    two.back() ^= 1;
    two.insert(two.end(), reply.begin(), reply.end());
    m_comm->receive(two);
    QCOMPARE(check.counts().bad, std::uint64_t(1));
    QCOMPARE(check.counts().unexpected, std::uint64_t(1));
    QCOMPARE(check.counts().ok, std::uint64_t(1));
    QCOMPARE(check.due(), std::size_t(0));

    // Unanswered, a frame is missing once its time is up; one whose write failed awaits
    // nothing.
    m_comm->clock = hexframe::Now();
    m_session->send(Request(), false);
    m_comm->failOutputAt = 3;
    m_session->send(Request(), false);
    QVERIFY(!m_session->PortOpened());
    QCOMPARE(check.due(), std::size_t(1));
    QTRY_COMPARE(check.counts().missing, std::uint64_t(1));
    QCOMPARE(check.due(), std::size_t(0));
    QCOMPARE(check.counts().ok, std::uint64_t(1));
}

void TestSession::theSessionRecordsEveryLineAndTellsTheLogWhere()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_session->devices().choose(1, "/dev/fake");
    m_session->recordInto(dir.path().toStdString(), std::uint64_t(1) << 30);
    const hexframe::RecordingWriter *writer = m_session->recording();
    QVERIFY(writer != nullptr);
    QVERIFY(m_session->open(1, {.baud = 9600}));
    m_comm->receive(Request());
    m_session->completePendingRead();
    m_session->send(Request());
    m_session->notice(QString::fromUtf8("<Message> 帧"));
    m_session->close();
    QVERIFY(WaitUntil([&] { return !writer->path().empty(); }, 5000));
    const std::string path = writer->path();
    m_session->endRecording();
    QVERIFY(m_session->recording() == nullptr);
    m_session->notice(QStringLiteral("after"));

    // The port's marks, then each line at the place the log was told, as it was logged.
    const std::vector<std::string> marks{"Open COM1 (/dev/fake) at 9600,n,8,1", "Close COM1"};
    QVERIFY(WaitUntil([&] { return MarksIn(path) == marks; }, 5000));
    QCOMPARE(m_log->places.size(), std::size_t(4));
    QVERIFY(m_log->places[3].recording == nullptr); // after the recording's end
    hexframe::RecordingReader reader(path);
    std::size_t line = 0;
    for (hexframe::Record record; reader.next(record);) {
        if (record.mark != hexframe::SessionMark::None)
            continue;
        QVERIFY(line < 3);
        const hexframe::RecordPlace &at = m_log->places[line];
        QVERIFY(at.recording == writer);
        QCOMPARE(at.offset, reader.recordOffset());
        QVERIFY(at.end > at.offset);
        const std::span<const std::uint8_t> bytes(record.bytes);
        const QString shown =
            record.kind == hexframe::LineKind::Received
                ? QStringLiteral("rx ") + FakeLog::Hex(bytes)
            : record.kind == hexframe::LineKind::Send
                ? QStringLiteral("send ") + FakeLog::Hex(bytes)
                : QStringLiteral("notice ") +
                      QString::fromUtf8(reinterpret_cast<const char *>(bytes.data()),
                                        qsizetype(bytes.size()));
        QVERIFY2(m_log->events[int(line)].startsWith(shown), qPrintable(shown));
        ++line;
    }
    QCOMPARE(line, std::size_t(3));

    // A file of the command line's: no marks, and a failure is told once.
    m_log->places.clear();
    m_session->recordAt(dir.filePath(QStringLiteral("none/such/run.hxrec")).toStdString());
    QVERIFY(m_session->open(1, {.baud = 9600}));
    QStringList failures;
    connect(m_session.get(), &TrafficSession::recordingFailed, this,
            [&](const QString &message) { failures << message; });
    QVERIFY(WaitUntil([&] { return !failures.isEmpty(); }, 5000));
    QVERIFY(DeliverPosted());
    QCOMPARE(failures.size(), 1);
    QVERIFY(m_session->recording() == nullptr);
    m_session->notice(QStringLiteral("unrecorded"));
    QVERIFY(m_log->places.back().recording == nullptr);
}

void TestSession::aLostDeviceIsReopenedWhenItIsBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string device = dir.filePath(QStringLiteral("ttyFAKE")).toStdString();
    m_session->devices().choose(1, device);
    m_session->setReconnect(true);
    open();
    int reconnected = 0;
    connect(m_session.get(), &TrafficSession::reconnected, this, [&] { ++reconnected; });

    m_comm->failOutputAt = 0; // the device goes: the write fails and closes the port
    m_session->send(std::span<const std::uint8_t, FrameLength>(Request().data(), FrameLength));
    QVERIFY(!m_session->PortOpened());
    QCOMPARE(m_session->awaitedDevice(), std::optional<std::string>(device));
    QVERIFY(DeliverPosted()); // not there yet: still awaited
    QVERIFY(!m_session->PortOpened());

    // The operator's Close ends the wait; a write failing again waits again.
    m_session->close();
    QVERIFY(!m_session->awaitedDevice());

    QVERIFY(m_session->open(1, {.baud = 9600}));
    m_comm->failOutputAt = 0;
    m_session->send(std::span<const std::uint8_t, FrameLength>(Request().data(), FrameLength));
    QVERIFY(m_session->awaitedDevice());
    QFile node(QString::fromStdString(device)); // back at its path
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    QVERIFY(WaitUntil([&] { return reconnected == 1; }, 5000));
    QVERIFY(m_session->PortOpened());
    QVERIFY(!m_session->awaitedDevice());
    QCOMPARE(m_log->events.last(), QStringLiteral("notice <Message> reconnected"));
}

namespace {

const char *const ModbusBySilence = R"(version = 1
[framing]
kind = "silence"
chars = 3.5
[checksum]
kind = "crc"
crc = "CRC-16/MODBUS"
order = "little"
)";

hexframe::DefinitionPtr Definition(const char *text)
{
    return std::make_shared<const hexframe::FrameDefinition>(
        hexframe::FrameDefinition::Parse(text));
}

} // namespace

void TestSession::silenceCutsTheLinesIntoFrames()
{
    // At 9600 8N1 a character takes 1042 us, 3.5 of them 3646 us. The fake control's clock
    // times each read (each byte a microsecond after the one before).
    const hexframe::DefinitionPtr modbus = Definition(ModbusBySilence);
    m_session->setDefinition(modbus);
    m_session->respondBy(
        hexframe::ReplyRules::Parse("01 03 00 00 00 01 ?? ?? -> 01 03 02 00 2A ?? ??\n", modbus),
        QStringLiteral("rules.txt"));
    open();
    const std::vector<std::uint8_t> read = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    const QString rx = QStringLiteral("rx 01 03 00 00 00 01 84 0A [1]");
    const QString answer = QStringLiteral("send 01 03 02 00 2A 39 9B");
    // A request in two reads 4.5 ms apart, more than a gap, but the second read's first byte
    // took 1 ms of them to arrive: less than a gap of silence, one line, still open when
    // the second read returns.
    m_comm->receive({read.begin(), read.begin() + 3});
    m_comm->clock += 4500;
    m_comm->receive({read.begin() + 3, read.end()});
    QVERIFY(m_log->events.isEmpty());
    QVERIFY(m_comm->sent.empty());
    // Shown, checked and answered once the line has been silent for the gap.
    QTRY_COMPARE(m_log->events, (QStringList{rx, answer}));
    QCOMPARE(m_session->frameCounts(), (hexframe::FrameCounts{1, 0, 0}));
    m_log->events.clear();

    // Two requests 6 ms apart, each its own line, the first shown as the second comes.
    m_comm->clock += 100'000;
    m_comm->receive(read);
    m_comm->clock += 6000;
    m_comm->receive(read);
    QCOMPARE(m_log->events, (QStringList{rx, answer}));
    QTRY_COMPARE(m_log->events, (QStringList{rx, answer, rx, answer}));
    m_log->events.clear();
    // Two that came while the port was not read, taken in one read: one line, no frame.
    m_comm->clock += 100'000;
    m_comm->receive(read, false);
    m_comm->receive(read);
    QTRY_COMPARE(
        m_log->events,
        (QStringList{QStringLiteral("rx 01 03 00 00 00 01 84 0A 01 03 00 00 00 01 84 0A [1x]")}));
    QCOMPARE(m_session->frameCounts(), (hexframe::FrameCounts{3, 1, 0}));
    m_log->events.clear();

    // A line event while a line is open: the line first, then the event's notice.
    m_comm->clock += 100'000;
    m_comm->receive({read.begin(), read.begin() + 2});
    m_comm->raise(hexframe::comEventRxParity);
    QCOMPARE(m_log->events, (QStringList{QStringLiteral("rx 01 03 [1x]"),
                                         QStringLiteral("notice <Message> 寄偶校验错")}));
    m_log->events.clear();

    // A close while a line is open shows it first, as it came.
    m_comm->clock += 100'000;
    m_comm->receive({read.begin(), read.begin() + 5});
    m_session->close();
    QCOMPARE(m_log->events.first(), QStringLiteral("rx 01 03 00 00 00 [1x]"));
    m_log->events.clear();

    // So does another definition coming in force; from then on lines are not cut.
    open();
    m_comm->receive({read.begin(), read.begin() + 4});
    m_session->setDefinition(nullptr);
    QCOMPARE(m_log->events, (QStringList{QStringLiteral("rx 01 03 00 00 [1x]")}));
}

void TestSession::aFramedReplyGoesOutEncoded()
{
    // SLIP: the request arrives stuffed, the rule reads it decoded, the reply goes stuffed.
    const hexframe::DefinitionPtr slip = Definition("version = 1\n[framing]\nkind = \"slip\"\n");
    m_session->setDefinition(slip);
    m_session->respondBy(hexframe::ReplyRules::Parse("C0 01 -> DB C0 02\n", slip),
                         QStringLiteral("rules.txt"));
    open();
    m_comm->receive({0xC0, 0xDB, 0xDC, 0x01, 0xC0});
    QCOMPARE(m_log->events, (QStringList{QStringLiteral("rx C0 DB DC 01 C0 [1]"),
                                         QStringLiteral("send C0 DB DD DB DC 02 C0")}));
    QCOMPARE(m_comm->sent, (std::vector<std::uint8_t>{0xC0, 0xDB, 0xDD, 0xDB, 0xDC, 0x02, 0xC0}));
}

QTEST_GUILESS_MAIN(TestSession)
namespace {

// Frames of 8 bytes, no header, CRC-16/MODBUS low byte first; a rule that answers a read.
std::shared_ptr<const hexframe::FrameDefinition> Modbus()
{
    return std::make_shared<const hexframe::FrameDefinition>(hexframe::FrameDefinition::Parse(
        "version = 1\n[length]\nfixed = 8\n[checksum]\nkind = \"crc\"\n"
        "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n"));
}
const char ModbusRule[] = "01 03 ?? ?? ?? ?? ?? ?? -> 01 03 02 00 2A 00 ?? ??\n";

} // namespace

void TestSession::aDefinitionDrivesTheCheckTheAnswersAndTheRecording()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The default frame goes unsaid in a recording.
    m_session->recordInto(dir.path().toStdString(), std::uint64_t(1) << 30);
    const hexframe::RecordingWriter *writer = m_session->recording();
    QVERIFY(writer != nullptr);

    // Said to the recording (below), not a line of the log.
    const auto modbus = Modbus();
    m_session->setDefinition(modbus);
    QVERIFY(m_log->events.isEmpty());
    m_session->respondBy(hexframe::ReplyRules::Parse(ModbusRule, modbus), QString());
    open();
    // A read of ten registers, a frame with its CRC broken, then the read again.
    m_comm->receive({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD, 0x01, 0x03, 0x00, 0x00,
                     0x00, 0x0A, 0xC5, 0xCE, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD});
    QCOMPARE(m_log->events.size(), 3);
    QVERIFY2(m_log->events[0].endsWith(" [2]"), qPrintable(m_log->events[0]));
    QCOMPARE(m_log->events[1], QStringLiteral("send 01 03 02 00 2A 00 5B 12"));
    QCOMPARE(m_log->events[2], QStringLiteral("send 01 03 02 00 2A 00 5B 12"));
    QCOMPARE(m_session->frameCounts().ok, std::uint64_t(2));
    QCOMPARE(m_session->autoReply().hits(), std::vector<std::uint64_t>{2});

    // The same frames read again, from a file: they go on being counted and answered, by the
    // copy now in force, and the session knows the file.
    QSignalSpy changed(m_session.get(), &hexframe::TrafficSession::definitionChanged);
    const auto again = Modbus();
    m_session->setDefinition(again, QStringLiteral("/defs/modbus.toml"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_session->definitionFile(), QStringLiteral("/defs/modbus.toml"));
    QCOMPARE(m_session->frameCounts().ok, std::uint64_t(2));
    QVERIFY(m_session->autoReply().hasRules());
    m_log->events.clear();
    m_comm->receive({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD});
    QCOMPARE(m_log->events.size(), 2); // the line and its answer
    QCOMPARE(m_session->frameCounts().ok, std::uint64_t(3));
    QCOMPARE(m_session->autoReply().hits(), std::vector<std::uint64_t>{3});

    // Back to the default frame: said to the recording too, and rules of 8 bytes answer none
    // of its frames; no file is in force.
    m_log->events.clear();
    m_session->setDefinition(nullptr, QStringLiteral("/defs/modbus.toml"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_session->definitionFile(), QString());
    QCOMPARE(m_session->definition(), hexframe::DefaultDefinition());
    QVERIFY(!m_session->autoReply().hasRules());
    m_comm->receive(Request());
    QCOMPARE(m_log->events.size(), 1); // the line: no answer
    QCOMPARE(m_session->frameCounts().ok, std::uint64_t(1));

    // The recording has each definition from where it came in force.
    QVERIFY(WaitUntil([&] { return !writer->path().empty(); }, 5000));
    const std::string path = writer->path();
    std::vector<std::string> marks;
    QVERIFY(WaitUntil(
        [&] {
            marks = MarksIn(path, hexframe::SessionMark::Definition);
            return marks.size() == 2;
        },
        5000));
    QCOMPARE(marks[0], modbus->source);
    QVERIFY(QString::fromStdString(marks[1]).startsWith(
        QStringLiteral("version = 1\nname = \"hexframe")));
}

void TestSession::rulesAreReadForTheDefinitionInForce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("modbus.rules"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ModbusRule);
    file.close();
    hexframe::AutoReply &reply = m_session->autoReply();

    // Read for the default frame, the file is refused; the definition chosen while it was
    // being read overtakes that read, and the file is read again for its frames.
    reply.load(path);
    m_session->setDefinition(Modbus());
    QVERIFY(WaitUntil([&] { return !reply.loading() && reply.pendingLoads() == 0; }, 10000));
    QVERIFY2(reply.problem().isEmpty(), qPrintable(reply.problem()));
    QVERIFY(reply.hasRules());
    QCOMPARE(reply.rules().rules().size(), std::size_t(1));

    // Back to the default frame: the same file is read again, and refused with its line.
    m_session->setDefinition(nullptr);
    QVERIFY(!reply.hasRules());
    QVERIFY(WaitUntil([&] { return !reply.loading(); }, 10000));
    QCOMPARE(reply.problem(),
             QStringLiteral("modbus.rules: line 1: the pattern has 8 bytes, a frame has 26"));
}

#include "tst_session.moc"
