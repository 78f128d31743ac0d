// A test sequence run on a session with a fake control: what it sends, how it judges the
// frames that come back and when, what stops it, and what it leaves in the log.

#include "frame/Sequence.h"
#include "record/RecordingWriter.h"
#include "session/JUnitReport.h"
#include "session/SequenceRun.h"
#include "session/TrafficSession.h"
#include "support/FakeComm.h"
#include "support/NoticeLog.h"
#include "support/Records.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

using hexframe::Micros;
using hexframe::Sequence;
using hexframe::SequenceRun;

namespace {

using FakeLog = NoticeLog;

// Frames of 8 bytes with a CRC-16/MODBUS: a read of ten registers and its answer.
hexframe::DefinitionPtr Modbus()
{
    // With one fixed length the answer is 8 bytes as well, so a frame is complete at its eighth
    // byte.
    return std::make_shared<const hexframe::FrameDefinition>(hexframe::FrameDefinition::Parse(
        "version = 1\n[length]\nfixed = 8\n[checksum]\nkind = \"crc\"\n"
        "crc = \"CRC-16/MODBUS\"\norder = \"little\"\n"));
}
const std::vector<std::uint8_t> Request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
const std::vector<std::uint8_t> Answer = {0x01, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x5B, 0x12};
const char ReadAndExpect[] = "send 01 03 00 00 00 0A ?? ??\n"
                             "expect 01 03 02 ?? ?? ?? ?? ?? within %1 ms%2\n"
                             "note \"after\"\n";

// The verdicts as one string to compare, such as "1 pass; 2 pass 2500us; 3 pass": the step's line,
// how it went, the time if it has one and the reason if there is one. A step that was not reached
// has no verdict and so is missing from the string.
QString Summary(const SequenceRun &run)
{
    QStringList out;
    for (const SequenceRun::Verdict &v : run.verdicts()) {
        QString s = QStringLiteral("%1 %2").arg(v.step->line).arg(v.passed ? "pass" : "FAIL");
        // A negative time means that none was measured, as for a send or a note.
        if (v.took >= 0)
            s += QStringLiteral(" %1us").arg(v.took);
        if (!v.why.empty())
            s += QStringLiteral(" (%1)").arg(QString::fromStdString(v.why));
        out << s;
    }
    return out.join(QStringLiteral("; "));
}

} // namespace

// Qt Test calls init before and cleanup after each test and each of its data rows, so no row sees
// the session or the log of another. The temporary directory alone is shared by them.
class TestSequenceRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void anAnswerIsJudgedAndTimed_data();
    void anAnswerIsJudgedAndTimed();
    void noAnswerFailsAndStops_data();
    void noAnswerFailsAndStops();
    void expectNothing_data();
    void expectNothing();
    void whatEndsARun_data();
    void whatEndsARun();
    void repeatsAndLines();
    void aWaitAfterAnExpectCountsFromItsFrame();
    void theReportHasACaseAStep();
    void aSendThatFoundTheDeviceGoneIsSentOnceItIsBack();

private:
    std::unique_ptr<SequenceRun> makeRun(const QString &text);
    void reply(std::vector<std::uint8_t> bytes, Micros after);

    QTemporaryDir m_dir; // outlives the sessions that record into it
    // The session is built on references to the control and the log, so these two stand before it
    // and are destroyed after it.
    std::unique_ptr<FakeComm> m_comm;
    std::unique_ptr<FakeLog> m_log;
    std::unique_ptr<hexframe::TrafficSession> m_session;
};

// Leaves an open port with the 8-byte definition. A test that wants another definition sets it
// before it calls makeRun.
void TestSequenceRun::init()
{
    m_comm = std::make_unique<FakeComm>();
    m_log = std::make_unique<FakeLog>();
    m_session = std::make_unique<hexframe::TrafficSession>(*m_comm, *m_log);
    m_session->configure();
    m_session->setDefinition(Modbus());
    QVERIFY(m_session->open(1, {.baud = 9600}));
}

// The session goes first, as it refers to the other two. A test's own run is a local and is gone
// before this is called.
void TestSequenceRun::cleanup()
{
    m_session.reset();
    m_log.reset();
    m_comm.reset();
}

// The text is read with the definition the session has at this moment, so setDefinition has to
// come before. The run refers to the session and must not outlive it.
std::unique_ptr<SequenceRun> TestSequenceRun::makeRun(const QString &text)
{
    // Named, so that the bytes handed to Parse stay alive through the call.
    const QByteArray utf8 = text.toUtf8();
    return std::make_unique<SequenceRun>(
        *m_session,
        Sequence::Parse({utf8.constData(), std::size_t(utf8.size())}, m_session->definition()));
}

// The device's bytes, `after` µs of the control's clock from now, shown at once.
void TestSequenceRun::reply(std::vector<std::uint8_t> bytes, Micros after)
{
    // The clock moves before the bytes arrive, so that they are stamped with the later time. Calls
    // add up: 1000 and then 1500 put the second reply 2500 µs after the start.
    m_comm->clock += after;
    m_comm->receive(std::move(bytes));
    m_session->completePendingRead();
}

void TestSequenceRun::anAnswerIsJudgedAndTimed_data()
{
    QTest::addColumn<int>("split"); // the answer in two reads, this many bytes in the first
    QTest::addColumn<qint64>("took");
    // 1000 µs to the foreign frame and 1500 more to the answer.
    QTest::newRow("one read") << 0 << qint64(2500);
    // Timed from its first byte, which came with the first read.
    QTest::newRow("two reads") << 3 << qint64(2500);
}

void TestSequenceRun::anAnswerIsJudgedAndTimed()
{
    QFETCH(int, split);
    QFETCH(qint64, took);
    QVERIFY(m_dir.isValid());
    m_session->recordInto(m_dir.path().toStdString(), std::uint64_t(1) << 30);
    const hexframe::RecordingWriter *writer = m_session->recording();
    QVERIFY(writer != nullptr);
    // The second arg is an empty string: it takes the %2 out of the text.
    const auto run = makeRun(QString::fromLatin1(ReadAndExpect).arg(100).arg(QString()));
    // The spy is set up before start, so a signal sent from within start is counted too.
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    // The first send is written inside start, before the event loop runs, which is why the bytes
    // can be checked on the next line.
    run->start();
    // Written with its CRC, and waiting for the answer.
    QCOMPARE(m_comm->sent, Request);
    QVERIFY(run->running());
    // The expect is still open and has no verdict yet; a step gets one when it ends.
    QCOMPARE(Summary(*run), QStringLiteral("1 pass"));

    // A frame that is no answer to it first, then the answer.
    reply({0x02, 0x03, 0x02, 0x00, 0x2A, 0x00, 0x5B, 0x12}, 1000);
    if (split) {
        // The first three bytes come at 2500 µs and the rest 4000 µs later. The expected time
        // stays 2500, not 6500.
        reply({Answer.begin(), Answer.begin() + split}, 1500);
        reply({Answer.begin() + split, Answer.end()}, 4000);
    } else {
        reply(Answer, 1500);
    }
    // wait is true only for a signal that comes while it waits. If the run ended inside the last
    // reply, the signal is already in the spy, which the second half accepts.
    QVERIFY(finished.wait(5000) || finished.size() == 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(Summary(*run), QStringLiteral("1 pass; 2 pass %1us; 3 pass").arg(took));
    // The note step writes to the session's log, so its line there also shows that the run went on
    // to the end.
    QCOMPARE(m_log->notices, QStringList{"<Note> after"});
    // The run's marks in the recording.
    QVERIFY(WaitUntil([&] { return !writer->path().empty(); }, 5000));
    const std::string path = writer->path();
    QStringList marks;
    QVERIFY(WaitUntil(
        [&] {
            // The file is read afresh on each try, so what the last try found is dropped first.
            marks.clear();
            for (const std::string &mark : MarksIn(path, hexframe::SessionMark::Sequence))
                marks << QString::fromStdString(mark);
            // One mark for the start, one for each of the three steps and one for the end.
            return marks.size() == 5;
        },
        5000));
    QCOMPARE(marks[0], QStringLiteral("Sequence started: 3 steps"));
    QCOMPARE(marks[1], QStringLiteral("line 1: send 01 03 00 00 00 0A C5 CD: passed"));
    QCOMPARE(marks[2],
             QStringLiteral("line 2: expect 01 03 02 ?? ?? ?? ?? ?? within 100 ms: passed in "
                            "%1 ms")
                 .arg(double(took) / 1000, 0, 'f', 3));
    QCOMPARE(marks[4], QStringLiteral("Sequence ended: 3 of 3 steps run, 0 failed"));
}

void TestSequenceRun::noAnswerFailsAndStops_data()
{
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<bool>("before"); // the answer came, but before the send
    QTest::addColumn<QString>("verdicts");
    QTest::newRow("stops") << false << false
                           << "1 pass; 2 FAIL (no frame matched within 30.000 ms)";
    QTest::newRow("or continue") << true << false
                                 << "1 pass; 2 FAIL (no frame matched within 30.000 ms); 3 pass";
    // A frame that came before the send is no answer to it, even if it fits the pattern.
    QTest::newRow("an answer from before the send")
        << false << true << "1 pass; 2 FAIL (no frame matched within 30.000 ms)";
}

void TestSequenceRun::noAnswerFailsAndStops()
{
    QFETCH(bool, goOn);
    QFETCH(bool, before);
    QFETCH(QString, verdicts);
    const auto run = makeRun(QString::fromLatin1(ReadAndExpect)
                                 .arg(30)
                                 .arg(goOn ? QStringLiteral(" or continue") : QString()));
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    // The answer is shown before start, so before the send is written.
    if (before)
        reply(Answer, 0);
    run->start();
    // No frame comes from here on, so the event loop has to run until the step's 30 ms are up.
    QVERIFY(finished.wait(5000));
    // "or continue" lets the later steps run but does not excuse the failure: the run as a whole
    // has failed in all three rows.
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!run->passed());
    QCOMPARE(Summary(*run), verdicts);
    // The note is logged if the run went past the failed expect, and not if it stopped there.
    QCOMPARE(m_log->notices.size(), goOn ? 1 : 0);
}

void TestSequenceRun::expectNothing_data()
{
    QTest::addColumn<QString>("device"); // what the device does after the send
    QTest::addColumn<QString>("verdicts");
    // A pass can be given only once the whole time is over, while a frame that comes early fails
    // the step at once.
    QTest::addColumn<bool>("timed"); // the step took its whole time (a failure need not)
    const QString Passed = QStringLiteral("1 pass; 2 pass; 3 pass");
    QTest::newRow("nothing comes") << "" << Passed << true;
    QTest::newRow("a frame came before the send") << "before" << Passed << true;
    QTest::newRow("a frame comes only after the time") << "late" << Passed << true;
    QTest::newRow("a frame comes")
        << "answer"
        << "1 pass; 2 FAIL (a frame came after 2.000 ms: 01 03 02 00 2A 00 5B 12)" << false;
    // This one string steers two things: it starts with "answer", so the device replies, and it
    // ends in "or continue", so the step gets those words.
    QTest::newRow("or continue")
        << "answer, or continue"
        << "1 pass; 2 FAIL (a frame came after 2.000 ms: 01 03 02 00 2A 00 5B 12); 3 pass" << false;
    // Read only at the deadline: its bytes came within the time.
    QTest::newRow("a frame still settling at the deadline")
        << "settling"
        << "1 pass; 2 FAIL (a frame came after 2.000 ms: 01 03 02 00 2A 00 5B 12)" << true;
    // Under the default definition the sum of AA and 24 zeros is AA, but the frame ends in 00. A
    // frame that fails its checksum is still a frame that came.
    QTest::newRow("a frame with a bad checksum")
        << "bad"
        << "1 pass; 2 FAIL (a frame came after 2.000 ms: AA " +
               QStringList(24, QStringLiteral("00")).join(' ') +
               " 00 (its checksum "
               "failed))"
        << false;
    // The frame an expect took is not there for the next step.
    QTest::newRow("the answer an expect took") << "expected"
                                               << "1 pass; 2 pass 2000us; 3 pass; 4 pass" << true;
    QTest::newRow("the port closes") << "close"
                                     << "1 pass; 2 FAIL (the port closed)" << false;
}

void TestSequenceRun::expectNothing()
{
    QFETCH(QString, device);
    QFETCH(QString, verdicts);
    QFETCH(bool, timed);
    const bool bad = device == QLatin1String("bad");
    // Before makeRun, which reads the text with the session's definition.
    if (bad)
        m_session->setDefinition(hexframe::DefaultDefinition()); // one with a header
    const QString send = bad ? QStringLiteral("send AA ") +
                                   QStringList(24, QStringLiteral("00")).join(' ') +
                                   QStringLiteral(" ??\n")
                             : QStringLiteral("send 01 03 00 00 00 0A ?? ??\n");
    const bool expected = device == QLatin1String("expected");
    const QString goOn =
        device.endsWith(QLatin1String("or continue")) ? QStringLiteral(" or continue") : QString();
    const auto run = makeRun(
        send +
        (expected ? QStringLiteral("expect 01 03 02 ?? ?? ?? ?? ?? within 1 s\n") : QString()) +
        QStringLiteral("expect nothing within 30 ms%1\n").arg(goOn) +
        QStringLiteral("note \"after\"\n"));
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    if (device == QLatin1String("before"))
        reply(Answer, 0);
    // Taken before start, so the time measured from it cannot come out shorter than the step's
    // own.
    const Micros started = hexframe::Now();
    run->start();
    if (device.startsWith(QLatin1String("answer")) || expected) {
        reply(Answer, 2000);
    } else if (device == QLatin1String("late")) {
        // In real time this arrives while the step still waits. The step must go by the frame's
        // stamp, 31 ms against 30, let it pass and still wait out its time.
        reply(Answer, 31000); // by the control's clock, its first byte 31 ms after the write
    } else if (device == QLatin1String("settling")) {
        // The clock is moved and the bytes put in as reply does, but the pending read is not
        // completed, so the frame is left unread for now.
        m_comm->clock += 2000;
        m_comm->receive(Answer); // read after the settle time (35 ms), longer than the step's
    } else if (bad) {
        std::vector<std::uint8_t> frame(26, 0);
        frame[0] = 0xAA;
        reply(frame, 2000);
    } else if (device == QLatin1String("close")) {
        m_session->close();
    }
    QVERIFY(finished.wait(5000) || finished.size() == 1);
    // If this fails the test returns, so the verdict picked out below is known to exist.
    QCOMPARE(Summary(*run), verdicts);
    const std::vector<SequenceRun::Verdict> &v = run->verdicts();
    // The "expect nothing" is the second verdict, or the third when an expect comes before it.
    const Micros took = v[expected ? 2 : 1].at - started;
    if (timed)
        QVERIFY2(took >= 30000, qPrintable(QString::number(took)));
}

void TestSequenceRun::whatEndsARun_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("verdicts");
    QTest::newRow("the port closes during an expect") << "close"
                                                      << "1 pass; 2 FAIL (the port closed)";
    QTest::newRow("Stop") << "stop"
                          << "1 pass; 2 FAIL (stopped)";
    // The send itself fails, so the expect and the note after it are not run and have no verdict.
    QTest::newRow("a failed write") << "write"
                                    << "1 FAIL (the write failed)";
    QTest::newRow("a frame longer than a write takes")
        << "long"
        << "1 FAIL (longer than the 128 bytes a write takes)";
}

void TestSequenceRun::whatEndsARun()
{
    QFETCH(QString, what);
    QFETCH(QString, verdicts);
    std::unique_ptr<SequenceRun> run;
    if (what == QLatin1String("long")) {
        // Frames of 200 bytes, which a write of the link cannot take.
        m_session->setDefinition(std::make_shared<const hexframe::FrameDefinition>(
            hexframe::FrameDefinition::Parse("version = 1\n[length]\nfixed = 200\n")));
        run = makeRun(QStringLiteral("send ") + QStringList(200, QStringLiteral("00")).join(' '));
    } else {
        // Five seconds for the expect, so that the close or the stop ends the run and not the
        // timeout.
        run = makeRun(QString::fromLatin1(ReadAndExpect).arg(5000).arg(QString()));
    }
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    // Set after the port was opened and before start, as the send is written inside start.
    if (what == QLatin1String("write"))
        m_comm->failOutputAt = 0;
    run->start();
    if (what == QLatin1String("close"))
        m_session->close();
    else if (what == QLatin1String("stop"))
        run->stop();
    // Holds whether the run has ended inside the calls above or ends later from the event loop,
    // where a plain wait would miss a signal already sent.
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!run->running());
    QCOMPARE(Summary(*run), verdicts);
    // An answer after the end is nobody's.
    if (m_session->PortOpened())
        reply(Answer, 100);
    QCOMPARE(Summary(*run), verdicts);
    // Posted events are run first, so that a second finished still in the queue would be counted
    // below.
    QVERIFY(DeliverPosted());
    QCOMPARE(finished.size(), 1);
}

void TestSequenceRun::repeatsAndLines()
{
    const auto run = makeRun(QStringLiteral("dtr off\n"
                                            "repeat 3\n"
                                            "  send 01 03 00 00 00 0A ?? ??\n"
                                            "  wait 5 ms\n"
                                            "  repeat 2\n"
                                            "  end\n"
                                            "end\n"
                                            "rts on\n"));
    // dtr, three turns of a send and a wait, and rts: 1 + 3 * 2 + 1 = 8. The inner repeat is empty
    // and adds nothing, however many turns it has.
    QCOMPARE(run->stepsToRun(), std::uint64_t(8));
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    // Opening the port in init may have written properties too; from here on the list holds what
    // the run writes.
    m_comm->writes.clear();
    run->start();
    QVERIFY(finished.wait(5000));
    QVERIFY(run->passed());
    QCOMPARE(run->stepsDone(), std::uint64_t(8));
    // The bytes of the three sends one after another, 24 in all.
    QCOMPARE(m_comm->sent.size(), 3 * Request.size());
    // The two properties are picked out of the other writes, in the order they were written.
    QCOMPARE(m_comm->writesOf({"DTREnable", "RTSEnable"}),
             (QStringList{"DTREnable=0", "RTSEnable=1"}));
    QStringList turns;
    for (const SequenceRun::Verdict &v : run->verdicts())
        turns << QStringLiteral("%1/%2").arg(v.step->line).arg(v.pass);
    QCOMPARE(turns.join(' '), QStringLiteral("1/0 3/1 4/1 3/2 4/2 3/3 4/3 8/0"));
}

void TestSequenceRun::aWaitAfterAnExpectCountsFromItsFrame()
{
    // The answer comes well after two waits' time from the send.
    const auto run = makeRun(QStringLiteral("send 01 03 00 00 00 0A ?? ??\n"
                                            "expect 01 03 02 ?? ?? ?? ?? ?? within 2000 ms\n"
                                            "wait 30 ms\n"));
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    run->start();
    QTest::qWait(100); // the device answers late: that is what is tested
    // The 1000 µs are on the control's clock; the 100 ms before them are real time, and real time
    // is what the wait is measured in.
    reply(Answer, 1000);
    QVERIFY(finished.wait(5000));
    QVERIFY(run->passed());
    const std::vector<SequenceRun::Verdict> &v = run->verdicts();
    QCOMPARE(v.size(), std::size_t(3));
    // Counted from the send, the 30 ms would have been over long before the answer and the wait
    // would end at once, with a difference near 0. Counted from the expect's frame, the full 30 ms
    // lie between the two verdicts.
    QVERIFY2(v[2].at - v[1].at >= 30000, qPrintable(QString::number(v[2].at - v[1].at)));
}

void TestSequenceRun::theReportHasACaseAStep()
{
    const auto run =
        makeRun(QStringLiteral("repeat 2\n"
                               "  send 01 03 00 00 00 0A ?? ??\n"
                               "  expect 01 03 02 ?? ?? ?? ?? ?? within 20 ms or continue\n"
                               "end\n"
                               "note \"a <b> & c\"\n"));
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    const Micros started = hexframe::Now();
    run->start();
    // The first expect passes and the second turn's send goes out. No answer comes to that one, so
    // after 20 ms it fails, and "or continue" lets the note run.
    reply(Answer, 800); // answers the first turn only
    QVERIFY(finished.wait(5000));
    const QByteArray xml =
        hexframe::JUnitReport(QStringLiteral("read.seq"), *run, started, hexframe::Now());
    QXmlStreamReader reader(xml);
    QStringList cases;
    QStringList failures;
    QString suiteTests;
    // Only start elements matter; the counts, names and messages are in their attributes.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A copy, so it still holds the failure's message after readElementText has moved the
        // reader on.
        const QXmlStreamAttributes a = reader.attributes();
        if (reader.name() == QLatin1String("testsuite"))
            suiteTests =
                a.value("tests").toString() + QLatin1Char('/') + a.value("failures").toString();
        else if (reader.name() == QLatin1String("testcase"))
            cases << a.value("name").toString();
        else if (reader.name() == QLatin1String("failure"))
            failures << a.value("message").toString() + QLatin1String(" | ") +
                            reader.readElementText();
    }
    // atEnd is also true after a parse error, so a broken document would end the loop quietly. The
    // note's <, > and & make this a check of the escaping too.
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    // Two turns of two steps and the note make five cases, and the second turn's expect is the one
    // failure.
    QCOMPARE(suiteTests, QStringLiteral("5/1"));
    // The turn tells apart the cases of one line; the note stands outside the repeat and has none.
    // The note's text comes back as it was written.
    QCOMPARE(cases, (QStringList{"line 2: send 01 03 00 00 00 0A C5 CD (turn 1)",
                                 "line 3: expect 01 03 02 ?? ?? ?? ?? ?? within 20 ms (turn 1)",
                                 "line 2: send 01 03 00 00 00 0A C5 CD (turn 2)",
                                 "line 3: expect 01 03 02 ?? ?? ?? ?? ?? within 20 ms (turn 2)",
                                 "line 5: note \"a <b> & c\""}));
    // The message gives the reason alone, and the element's text adds the file's name and the
    // line.
    QCOMPARE(failures, QStringList{"no frame matched within 20.000 ms | read.seq, line 3: no frame "
                                   "matched within 20.000 ms"});
}

void TestSequenceRun::aSendThatFoundTheDeviceGoneIsSentOnceItIsBack()
{
    // Held while the device is awaited: the send whose write found it gone is not a failure
    // that ends the run, but the first step once the device is back.
    const std::string device = m_dir.filePath(QStringLiteral("ttyGONE")).toStdString();
    m_session->devices().choose(1, device);
    m_session->setReconnect(true);
    // Opened again after init did so, now with the chosen path and with reconnecting on.
    QVERIFY(m_session->open(1, {.baud = 9600}));
    const auto run = makeRun(QStringLiteral("send 01 03 00 00 00 0A ?? ??\n"
                                            "send 01 03 00 00 00 0A ?? ??\n"));
    // Without the hold, a failed write ends the run, as the "write" row of whatEndsARun shows.
    run->setHoldWhileAwaited(true);
    QSignalSpy finished(run.get(), &SequenceRun::finished);
    m_comm->failOutputAt = 0;
    run->start();
    QVERIFY(m_session->awaitedDevice());
    // Posted events are run before the checks, so an end that was merely queued would show up in
    // them.
    QVERIFY(DeliverPosted());
    QCOMPARE(finished.count(), 0);
    // The failed write leaves no verdict behind, or the send would be listed twice once it is
    // repeated.
    QVERIFY(run->verdicts().empty());
    QVERIFY(m_comm->sent.empty());

    // Cleared before the device comes back, or the repeated send would fail as well.
    m_comm->failOutputAt = -1;
    QFile node(QString::fromStdString(device)); // back at its path
    // Opening for writing creates the file, and an empty file at the path is enough for the device
    // to be found again.
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    QVERIFY(finished.wait(5000));
    QVERIFY2(run->passed(), qPrintable(Summary(*run)));
    QCOMPARE(Summary(*run), QStringLiteral("1 pass; 2 pass"));
    // Sixteen bytes: the held send went out once, not twice, and the second followed it.
    QCOMPARE(m_comm->sent.size(), 2 * Request.size());
}

// The runs need an event loop for their timers and posted events, and no window: this main makes a
// QCoreApplication.
QTEST_GUILESS_MAIN(TestSequenceRun)
#include "tst_sequencerun.moc"
