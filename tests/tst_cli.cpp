// hexframe-cli, run as a user runs it: its arguments and exit statuses, send against respond
// on a pair of pseudo-terminals, its lines against the window's for the same traffic, monitor,
// and a recording converted.
#include "app/LogView.h"
#include "app/Main.h"
#include "frame/SendFrame.h"
#include "record/RecordingWriter.h"
#include "serial/TMSComm.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <memory>
#include <vector>

namespace {

const QString Cli = QStringLiteral(HEXFRAME_CLI);

struct Result
{
    int status = -1;
    QString out;
    QString err;
};

// Runs the event loop while the program runs, so that a device played by the test answers.
Result Run(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.start(Cli, arguments);
    if (!process.waitForStarted(10000))
        return {};
    WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    Result r;
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// A rules file in `dir`.
QString WriteRules(const QTemporaryDir &dir, const QString &text)
{
    QString path = dir.filePath(QStringLiteral("rules.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return path;
}

QString AnyFrame()
{
    QStringList bytes(25, QStringLiteral("??"));
    bytes.prepend(QStringLiteral("AA"));
    return bytes.join(QLatin1Char(' '));
}

// Answers each frame with byte 1 set to 80 and the rest copied, the checksum recomputed
// unless `checksum` is given after '!'.
QString AckRule(const QString &checksum = {})
{
    QStringList reply(23, QStringLiteral("=="));
    reply.prepend(QStringLiteral("80"));
    reply.prepend(QStringLiteral("AA"));
    reply.append(checksum.isEmpty() ? QStringLiteral("00") : QLatin1Char('!') + checksum);
    return AnyFrame() + QStringLiteral(" -> ") + reply.join(QLatin1Char(' ')) + QLatin1Char('\n');
}

// Two pseudo-terminals wired to each other by the loopback script.
class PtyPair
{
public:
    explicit PtyPair(const QTemporaryDir &dir)
        : device(dir.filePath(QStringLiteral("dev"))), host(dir.filePath(QStringLiteral("host")))
    {
        m_socat.start(QStringLiteral(HEXFRAME_SOURCE "/scripts/loopback.sh"),
                      {QStringLiteral("--pair"), device, host});
        m_socat.waitForStarted(10000);
        WaitUntil([&] { return QFile::exists(device) && QFile::exists(host); }, 10000);
    }
    ~PtyPair()
    {
        m_socat.terminate();
        m_socat.waitForFinished(5000);
    }
    bool ready() const { return QFile::exists(device) && QFile::exists(host); }

    const QString device;
    const QString host;

private:
    QProcess m_socat;
};

// A hexframe-cli running in the background until it is interrupted.
class Background
{
public:
    explicit Background(const QStringList &arguments) { m_process.start(Cli, arguments); }
    ~Background()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits until the program has said `text` on standard error (its port is open).
    bool says(const QString &text)
    {
        return WaitUntil(
            [&] {
                m_err += QString::fromUtf8(m_process.readAllStandardError());
                return m_err.contains(text);
            },
            10000);
    }
    // What it has printed so far.
    QString out()
    {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out;
    }
    Result interrupt()
    {
        ::kill(pid_t(m_process.processId()), SIGINT);
        WaitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 10000);
        Result r;
        r.status = m_process.state() == QProcess::NotRunning &&
                           m_process.exitStatus() == QProcess::NormalExit
                       ? m_process.exitCode()
                       : -1;
        r.out = out();
        r.err = m_err + QString::fromUtf8(m_process.readAllStandardError());
        return r;
    }

private:
    QProcess m_process;
    QString m_out;
    QString m_err;
};

// A device on a pseudo-terminal, played by the test in its event loop: it answers every
// whole 26-byte frame it reads with `reply(frame)`.
class ScriptedDevice
{
public:
    explicit ScriptedDevice(Pty &pty) : m_pty(pty)
    {
        m_notifier = std::make_unique<QSocketNotifier>(pty.master(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readable(); });
    }

    static std::vector<std::uint8_t> Ack(const std::uint8_t *frame)
    {
        std::vector<std::uint8_t> reply(frame, frame + hexframe::FrameLength);
        reply[1] = 0x80;
        reply[hexframe::ChecksumIndex] = hexframe::Checksum(reply.data(), hexframe::ChecksumIndex);
        return reply;
    }

    int frames = 0;
    int hangUpAfter = -1; // frames; then the device goes away

private:
    void readable()
    {
        if (frames == hangUpAfter)
            return;
        std::uint8_t buf[4096];
        const std::size_t n = m_pty.readSome(buf, sizeof buf);
        m_pending.insert(m_pending.end(), buf, buf + n);
        while (m_pending.size() >= hexframe::FrameLength) {
            m_pty.write(Ack(m_pending.data()));
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + std::ptrdiff_t(hexframe::FrameLength));
            ++frames;
            if (frames == hangUpAfter) {
                m_notifier->setEnabled(false);
                m_pty.closeMaster();
                return;
            }
        }
    }

    Pty &m_pty;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::uint8_t> m_pending;
};

// A line's time as the log shows it, then the rest: the time is checked and cut off.
const QRegularExpression Stamp(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{6} ([+-]\d+\.\d{3} ms )?)"));

QStringList WithoutStamps(const QStringList &lines)
{
    QStringList texts;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = Stamp.match(line);
        texts << (m.hasMatch() ? line.mid(m.capturedLength())
                               : QStringLiteral("<no time> ") + line);
    }
    return texts;
}

QStringList Lines(const QString &out)
{
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void argumentsAndExitStatuses_data();
    void argumentsAndExitStatuses();
    void sendAgainstRespondOnAPair();
    void respondIsTheDeviceForTheWindow();
    void repliesThatFailAreCountedAndFailTheRun_data();
    void repliesThatFailAreCountedAndFailTheRun();
    void linesEqualTheWindowsForTheSameTraffic();
    void aReplyStillSettlingAtItsDeadlineCounts();
    void anInterruptWaitsForTheRepliesDue();
    void aDeviceThatGoesEndsTheRunWithItsReason();
    void monitorPrintsCheckedFramesUntilInterrupted();
    void aRecordingConvertsAndDamageIsReported();
    void anInterruptStopsAConversion();
};

void TestCli::argumentsAndExitStatuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says"); // on standard error, or standard output for help

    const QString rulesDir = QStringLiteral(HEXFRAME_TEST_DATA);
    QTest::newRow("no command") << QStringList{} << 2 << "no command given";
    QTest::newRow("unknown command")
        << QStringList{"sned", "COM1"} << 2 << "unknown command 'sned'";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Commands:";
    QTest::newRow("a command's help") << QStringList{"send", "--help"} << 0 << "--expect-reply";
    QTest::newRow("no device") << QStringList{"send"} << 2 << "send: DEVICE is missing";
    QTest::newRow("two devices") << QStringList{"send", "COM1", "COM2"} << 2
                                 << "unexpected argument 'COM2'";
    QTest::newRow("unknown option")
        << QStringList{"send", "COM1", "--speed", "5"} << 2 << "Unknown option 'speed'";
    QTest::newRow("option of another command")
        << QStringList{"monitor", "COM1", "--count", "3"} << 2 << "Unknown option 'count'";
    QTest::newRow("baud 0") << QStringList{"send", "COM1", "--baud", "0"} << 2
                            << "--baud: '0' is not a whole number of at least 1";
    QTest::newRow("baud not a number")
        << QStringList{"send", "COM1", "--baud", "fast"} << 2 << "--baud: 'fast'";
    QTest::newRow("interval 0") << QStringList{"send", "COM1", "--interval", "0"} << 2
                                << "--interval: '0'";
    QTest::newRow("count 0") << QStringList{"send", "COM1", "--count", "0"} << 2 << "--count: '0'";
    QTest::newRow("timeout without expect") << QStringList{"send", "COM1", "--reply-timeout", "5"}
                                            << 2 << "--reply-timeout is only for --expect-reply";
    QTest::newRow("header not a byte")
        << QStringList{"send", "COM1", "--header", "AAA"} << 2 << "--header: 'AAA'";
    QTest::newRow("frame too short")
        << QStringList{"send", "COM1", "--frame", "AA 00 03"} << 2 << "this is 3";
    QTest::newRow("frame not hex") << QStringList{"send", "COM1", "--frame", "AA 0G"} << 2
                                   << "expected two hex digits at character 4";
    QTest::newRow("frame with a wrong checksum")
        << QStringList{"send", "COM1", "--frame",
                       "AA0003E9010000010000000000000000000000000000000000 99"}
        << 2 << "the checksum is 99, but the other bytes sum to 98";
    QTest::newRow("respond without rules")
        << QStringList{"respond", "COM1"} << 2 << "--rules FILE is required";
    QTest::newRow("rules file missing")
        << QStringList{"respond", "COM1", "--rules", "/nonexistent/rules.txt"} << 2
        << "/nonexistent/rules.txt: No such file or directory";
    QTest::newRow("rules file with a fault")
        << QStringList{"respond", "COM1", "--rules", rulesDir + "/rules_bad.txt"} << 2
        << "rules_bad.txt: line 3, column 76: ";
    QTest::newRow("convert with both") << QStringList{"convert", "x.hxrec", "--txt", "--csv"} << 2
                                       << "give only one of --txt and --csv";
    QTest::newRow("convert a missing file, as text by default")
        << QStringList{"convert", "/nonexistent.hxrec"} << 2 << "/nonexistent.hxrec";
    QTest::newRow("convert a missing file")
        << QStringList{"convert", "/nonexistent.hxrec", "--txt"} << 2 << "/nonexistent.hxrec";
    QTest::newRow("device missing")
        << QStringList{"send", "/nonexistent/ttyUSB0"} << 2
        << "Cannot open /nonexistent/ttyUSB0: No such file or directory";
    QTest::newRow("device no serial port")
        << QStringList{"monitor", "/dev/null"} << 2
        << "Cannot open /dev/null: not a serial port: Inappropriate ioctl for device";
    QTest::newRow("COMn named as the window names it")
        << QStringList{"send", "com3"} << 2 << "Cannot open COM3 (/nonexistent/three)";
}

void TestCli::argumentsAndExitStatuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    qputenv("HEXFRAME_COM3", "/nonexistent/three");
    const Result r = Run(arguments);
    qunsetenv("HEXFRAME_COM3");
    QCOMPARE(r.status, status);
    const QString shown = status == 0 ? r.out : r.err;
    QVERIFY2(shown.contains(says), qPrintable(shown));
    if (status != 0) {
        // One line, named as the program's.
        QVERIFY2(r.err.startsWith(QLatin1String("hexframe-cli: ")), qPrintable(r.err));
        QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
        QVERIFY(r.out.isEmpty());
    }
}

void TestCli::sendAgainstRespondOnAPair()
{
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY2(pair.ready(), "socat made no pair (scripts/deps.sh installs it)");
    const QString rules =
        WriteRules(dir, QStringLiteral("# every frame gets an acknowledgement\n") + AckRule());
    Background responder(
        {QStringLiteral("respond"), pair.device, QStringLiteral("--rules"), rules});
    QVERIFY(responder.says(QStringLiteral("answering on ") + pair.device + " by 1 rule "));

    const Result send =
        Run({QStringLiteral("send"), pair.host, QStringLiteral("--count"), QStringLiteral("1000"),
             QStringLiteral("--interval"), QStringLiteral("5"), QStringLiteral("--expect-reply")},
            120000);
    QCOMPARE(send.status, 0);
    QVERIFY2(
        send.err.contains(QLatin1String("1000 frames sent, 1000 replies ok, 0 bad, 0 missing")),
        qPrintable(send.err));
    const QStringList lines = WithoutStamps(Lines(send.out));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Send:"))).size(), 1000);
    // Every reply is in the received lines, whatever chunks they came in.
    const QString received =
        lines.filter(QRegularExpression(QStringLiteral("^Rece Buffer : "))).join(' ');
    QCOMPARE(received.count(QLatin1String(
                 "AA 80 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18")),
             1000);
    QVERIFY(!lines.join('\n').contains(QLatin1String("<no time>")));

    const Result answered = responder.interrupt();
    QCOMPARE(answered.status, 0);
    QVERIFY2(answered.err.contains(QLatin1String("1000 frames answered, 0 matched no rule, 0 bad")),
             qPrintable(answered.err));
    QVERIFY2(answered.err.contains(QLatin1String("rule at line 2: 1000 hits")),
             qPrintable(answered.err));
    QVERIFY(answered.err.contains(QLatin1String("reply time p50 ")));
}

void TestCli::respondIsTheDeviceForTheWindow()
{
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY(pair.ready());
    Background responder({QStringLiteral("respond"), pair.device, QStringLiteral("--rules"),
                          WriteRules(dir, AckRule())});
    QVERIFY(responder.says(QStringLiteral("answering on ")));

    qputenv("HEXFRAME_COM1", pair.host.toUtf8());
    TForm1 form(std::make_unique<hexframe::TMSComm>());
    form.show();
    QTest::mouseClick(Button(form, QStringLiteral("btnOpen")), Qt::LeftButton);
    qunsetenv("HEXFRAME_COM1");
    QVERIFY(form.PortOpened());
    QTest::mouseClick(Button(form, QStringLiteral("btnSend")), Qt::LeftButton);
    QVERIFY(WaitUntil([&] { return ListBox1(form).count() == 2; }, 5000));
    QCOMPARE(ListBox1(form).lineText(1),
             QStringLiteral("Rece Buffer :  AA 80 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 "
                            "00 00 00 00 00 00 00 00 18"));
    QVERIFY(responder.interrupt().err.contains(QLatin1String("1 frames answered")));
}

void TestCli::repliesThatFailAreCountedAndFailTheRun_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("summary");

    QTest::newRow("a literal bad checksum")
        << AckRule(QStringLiteral("00")) << "3 frames sent, 0 replies ok, 3 bad, 0 missing";
    // A rule for frames of another header answers none of these.
    QTest::newRow("no rule matches") << AckRule().replace(0, 2, QStringLiteral("BB"))
                                     << "3 frames sent, 0 replies ok, 0 bad, 3 missing";
}

void TestCli::repliesThatFailAreCountedAndFailTheRun()
{
    QFETCH(QString, rules);
    QFETCH(QString, summary);
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY(pair.ready());
    Background responder({QStringLiteral("respond"), pair.device, QStringLiteral("--rules"),
                          WriteRules(dir, rules)});
    QVERIFY(responder.says(QStringLiteral("answering on ")));

    const Result send =
        Run({QStringLiteral("send"), pair.host, QStringLiteral("--count"), QStringLiteral("3"),
             QStringLiteral("--interval"), QStringLiteral("20"), QStringLiteral("--expect-reply"),
             QStringLiteral("--reply-timeout"), QStringLiteral("300")});
    QCOMPARE(send.status, 1);
    QVERIFY2(send.err.contains(summary), qPrintable(send.err));
}

void TestCli::linesEqualTheWindowsForTheSameTraffic()
{
    // The window, with its timestamps shown, and three sends the device answers.
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Pty> pty;
    QVERIFY(ShowOnPty(form, pty));
    ScriptedDevice windowDevice(*pty);
    ListBox1(*form).setTimestampsShown(true);
    for (qint64 i = 1; i <= 3; ++i) {
        QTest::mouseClick(Button(*form, QStringLiteral("btnSend")), Qt::LeftButton);
        QVERIFY(WaitUntil([&] { return ListBox1(*form).count() == 2 * i; }, 5000));
    }
    QStringList windowLines;
    for (qint64 row = 0; row < ListBox1(*form).count(); ++row)
        windowLines << ListBox1(*form).lineText(row);
    form.reset();

    // The same device for the command line, recorded as well.
    Pty cliPty(nullptr);
    ScriptedDevice cliDevice(cliPty);
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.hxrec"));
    const Result send =
        Run({QStringLiteral("send"), QString::fromStdString(cliPty.path()),
             QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"),
             QStringLiteral("200"), QStringLiteral("--record"), recording});
    QCOMPARE(send.status, 0);
    QCOMPARE(cliDevice.frames, 3);
    const QStringList cliLines = Lines(send.out);
    QCOMPARE(cliLines.size(), 6);
    QCOMPARE(WithoutStamps(cliLines), WithoutStamps(windowLines));
    // The first line has no line before it; the others say how long after it they came.
    QVERIFY(!Stamp.match(cliLines[0]).hasCaptured(1));
    for (int i = 1; i < cliLines.size(); ++i)
        QVERIFY2(Stamp.match(cliLines[i]).hasCaptured(1), qPrintable(cliLines[i]));

    // The recording converts to the same lines, after their dates.
    const Result converted = Run({QStringLiteral("convert"), recording, QStringLiteral("--txt")});
    QCOMPARE(converted.status, 0);
    QStringList texts;
    for (const QString &line : Lines(converted.out))
        texts << line.mid(QStringLiteral("2026-12-16 15:42:18.123456 ").size());
    QCOMPARE(texts, WithoutStamps(cliLines));

    // And --csv prints the export's rows.
    const Result csv = Run(
        {QStringLiteral("send"), QString::fromStdString(cliPty.path()), QStringLiteral("--csv")});
    QCOMPARE(csv.status, 0);
    const QStringList rows = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QStringLiteral("time,delta_us,kind,length,hex"));
    QVERIFY2(rows[1].contains(QLatin1String(",,send,26,AA 00 03 E9")), qPrintable(rows[1]));
    QVERIFY2(rows[2].contains(QRegularExpression(QStringLiteral(",\\d+,receive,26,AA 80 03 E9"))),
             qPrintable(rows[2]));
}

void TestCli::aReplyStillSettlingAtItsDeadlineCounts()
{
    // The device answers at once, but at 9600 baud a chunk settles for 35 ms before it is
    // read: longer than the timeout. The reply came in time, and counts.
    Pty pty(nullptr);
    ScriptedDevice device(pty);
    const Result r =
        Run({QStringLiteral("send"), QString::fromStdString(pty.path()), QStringLiteral("--count"),
             QStringLiteral("3"), QStringLiteral("--interval"), QStringLiteral("100"),
             QStringLiteral("--expect-reply"), QStringLiteral("--reply-timeout"),
             QStringLiteral("20")});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QLatin1String("3 frames sent, 3 replies ok, 0 bad, 0 missing")),
             qPrintable(r.err));
}

void TestCli::anInterruptWaitsForTheRepliesDue()
{
    // A device that answers every frame 150 ms late, and a send without end: the interrupt
    // comes while a frame waits for its reply, which still counts.
    Pty pty(nullptr);
    std::vector<std::uint8_t> pending;
    QSocketNotifier late(pty.master(), QSocketNotifier::Read);
    QObject::connect(&late, &QSocketNotifier::activated, [&] {
        std::uint8_t buf[256];
        const std::size_t n = pty.readSome(buf, sizeof buf);
        pending.insert(pending.end(), buf, buf + n);
        while (pending.size() >= hexframe::FrameLength) {
            const std::vector<std::uint8_t> reply = ScriptedDevice::Ack(pending.data());
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(hexframe::FrameLength));
            QTimer::singleShot(150, [&pty, reply] { pty.write(reply); });
        }
    });
    Background send({QStringLiteral("send"), QString::fromStdString(pty.path()),
                     QStringLiteral("--interval"), QStringLiteral("400"),
                     QStringLiteral("--expect-reply")});
    QVERIFY(WaitUntil([&] { return send.out().count(QLatin1String("Send:")) == 2; }, 10000));
    const Result r = send.interrupt();
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.contains(QLatin1String("2 frames sent, 2 replies ok, 0 bad, 0 missing")),
             qPrintable(r.err));
    QCOMPARE(r.out.count(QLatin1String("Rece Buffer : ")), 2);
}

void TestCli::aDeviceThatGoesEndsTheRunWithItsReason()
{
    Pty pty(nullptr);
    ScriptedDevice device(pty);
    device.hangUpAfter = 2;
    const Result r =
        Run({QStringLiteral("send"), QString::fromStdString(pty.path()), QStringLiteral("--count"),
             QStringLiteral("5"), QStringLiteral("--interval"), QStringLiteral("100"),
             QStringLiteral("--expect-reply")});
    QVERIFY2(r.status == 2, qPrintable(r.err + r.out));
    QVERIFY2(r.err.contains(QString::fromStdString(pty.path())), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("hung up")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("replies ok")), qPrintable(r.err));
    QVERIFY(r.out.count(QLatin1String("Send:")) < 5);
}

void TestCli::monitorPrintsCheckedFramesUntilInterrupted()
{
    Pty pty(nullptr);
    Background monitor({QStringLiteral("monitor"), QString::fromStdString(pty.path()),
                        QStringLiteral("--frames")});
    QVERIFY(monitor.says(QStringLiteral("listening on ")));

    hexframe::SendFrame frame;
    frame.reset();
    std::vector<std::uint8_t> bytes(frame.bytes().begin(), frame.bytes().end());
    std::vector<std::uint8_t> bad = bytes;
    bad[3] ^= 1;                               // its checksum no longer holds
    std::vector<std::uint8_t> stream = {0x55}; // junk before the first frame
    stream.insert(stream.end(), bytes.begin(), bytes.begin() + 10);
    QVERIFY(pty.write(stream));
    QTest::qWait(100); // the frame's rest comes in another chunk
    stream.assign(bytes.begin() + 10, bytes.end());
    stream.insert(stream.end(), bad.begin(), bad.end());
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    QVERIFY(pty.write(stream));
    QVERIFY(WaitUntil([&] { return Lines(monitor.out()).size() == 3; }, 5000));

    const Result r = monitor.interrupt();
    QCOMPARE(r.status, 0);
    const QString hex = QStringLiteral(
        "AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 98");
    QCOMPARE(WithoutStamps(Lines(r.out)),
             (QStringList{QStringLiteral("Frame ok : ") + hex,
                          QStringLiteral("Frame checksum error : AA 00 03 E8") + hex.mid(11),
                          QStringLiteral("Frame ok : ") + hex}));
    QVERIFY2(r.err.contains(QLatin1String("79 bytes received in ")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("frames: 2 ok, 1 bad, 1 skipped")), qPrintable(r.err));
}

void TestCli::aRecordingConvertsAndDamageIsReported()
{
    Pty pty(nullptr);
    ScriptedDevice device(pty);
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.hxrec"));
    const Result send =
        Run({QStringLiteral("send"), QString::fromStdString(pty.path()), QStringLiteral("--count"),
             QStringLiteral("4"), QStringLiteral("--interval"), QStringLiteral("100"),
             QStringLiteral("--record"), recording});
    QCOMPARE(send.status, 0);

    // Text unless told otherwise (the same as --txt); CSV for --csv, or for a .csv file.
    const Result plain = Run({QStringLiteral("convert"), recording});
    QCOMPARE(plain.status, 0);
    QCOMPARE(plain.out, Run({QStringLiteral("convert"), recording, QStringLiteral("--txt")}).out);
    QCOMPARE(Lines(plain.out).size(), 8); // four frames sent, four replies
    QVERIFY2(!plain.out.contains(QStringLiteral("time,delta_us")), qPrintable(plain.out));
    for (const QStringList &asked : {QStringList{QStringLiteral("--csv")}, QStringList{}}) {
        const QString csvPath = dir.filePath(QStringLiteral("run.csv"));
        QFile::remove(csvPath);
        const Result csv =
            Run(QStringList{QStringLiteral("convert"), recording, QStringLiteral("-o"), csvPath} +
                asked);
        QCOMPARE(csv.status, 0);
        QFile written(csvPath);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray rows = written.readAll();
        QVERIFY(rows.startsWith("time,delta_us,kind,length,hex\r\n"));
        QCOMPARE(rows.count("\r\n"), 1 + 8);
    }

    // A byte changed in the middle: the record that holds it is skipped and named.
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    data[data.size() / 2] = char(data[data.size() / 2] ^ 0x40);
    file.seek(0);
    file.write(data);
    file.close();
    const Result damaged = Run({QStringLiteral("convert"), recording, QStringLiteral("--txt")});
    QCOMPARE(damaged.status, 1);
    QVERIFY2(damaged.err.contains(QLatin1String(": damaged at byte ")), qPrintable(damaged.err));
    QCOMPARE(Lines(damaged.out).size(), 7);
}

void TestCli::anInterruptStopsAConversion()
{
    // A recording whose text is far more than a pipe holds.
    QTemporaryDir dir;
    const std::string recording = dir.filePath(QStringLiteral("big.hxrec")).toStdString();
    {
        hexframe::RecordingWriter writer(hexframe::RecordingWriter::AtPath{recording}, 0,
                                         [](const std::system_error &) {});
        const std::vector<std::uint8_t> bytes(26, 0x5A);
        for (int i = 0; i < 100'000; ++i)
            writer.append(hexframe::LineKind::Received, hexframe::Micros(i) * 1000, bytes);
    }
    QProcess process;
    process.start(Cli, {QStringLiteral("convert"), QString::fromStdString(recording),
                        QStringLiteral("--txt")});
    QVERIFY(process.waitForStarted(10000));
    // Without the event loop nobody reads its output, so it stops at its first write. The
    // interrupt is sent once it takes signals through the event loop's descriptor.
    const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
    const auto interruptsBlocked = [&] {
        QFile file(status);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith("SigBlk:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGINT - 1))) !=
                       0;
        return false;
    };
    for (int i = 0; i < 10000 && !interruptsBlocked(); ++i)
        QThread::msleep(1);
    QVERIFY(interruptsBlocked());
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("interrupted, the output is incomplete")), qPrintable(err));
    QVERIFY(process.readAllStandardOutput().count('\n') < 100'000);
}

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
