// hexframe-cli, run as a user runs it: its arguments and exit statuses, send against respond
// on a pair of pseudo-terminals (with the 26-byte frame and with each frame definition that
// hexframe ships), its lines against the window's for the same traffic, monitor, and a
// recording converted (with its frames' fields).
#include "app/LogView.h"
#include "app/Main.h"
#include "frame/FrameDefinition.h"
#include "frame/SendFrame.h"
#include "record/Crc32c.h"
#include "record/Recording.h"
#include "record/RecordingWriter.h"
#include "serial/LineSettings.h"
#include "serial/LineSettingsText.h"
#include "support/FakePortServer.h"
#include "support/Pty.h"
#include "support/WaitUntil.h"
#include "support/Windows.h"
#include "testsupport/Ser2net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The program is started as a child process, and a test judges it by its exit status and by what
// it prints on its two output channels. A command that ends by itself goes through Run(), and one
// that lasts until a signal is held by a Background. Much of what the program talks to (scripted
// devices, fake servers, the window) lives in the test's own process and answers while its event
// loop turns, so the waits go through WaitUntil(). Where two programs talk, the listening one must
// have said on standard error that its port is open before the other one is started.
const QString Cli = QStringLiteral(HEXFRAME_CLI);

// How a child process ended and what it printed. An empty Result, with status -1 and no text,
// stands for a program that did not start or had to be killed at the timeout.
struct Result
{
    // The tests expect 0, 1 or 2, so the -1 left here by a failed start, a timeout or a crash
    // cannot pass for an expected status.
    int status = -1;
    QString out;
    QString err;
};

// Runs the event loop while the program runs, so that a device played by the test answers.
Result Run(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.start(Cli, arguments);
    // A program that does not start gives the empty Result, so the caller's comparison of the
    // status fails instead of the wait running to its timeout.
    if (!process.waitForStarted(10000))
        return {};
    // waitForFinished() would block without running the test's own socket notifiers and servers: a
    // ScriptedDevice would not answer, and the program would wait for it in vain. The turning loop
    // also takes the program's output off its pipes, so a long output does not stall it.
    WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        // After a timeout what was printed is dropped, and the caller sees status -1 with empty
        // texts. The second wait collects the killed process before `process` is destroyed.
        process.kill();
        process.waitForFinished();
        return {};
    }
    Result r;
    // exitCode() means something only after a normal exit; a crash is turned into -1 so that a
    // leftover code is not compared.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// A rules file in `dir`.
QString WriteRules(const QTemporaryDir &dir, const QString &text)
{
    // The name is fixed, so a second call with the same `dir` replaces the first rules. A program
    // that reads the earlier file must be done with it by then, as in
    // sendAndRespondByEachDefinition(), where the refused run has ended before the real rules are
    // written.
    QString path = dir.filePath(QStringLiteral("rules.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // The text may still be in QFile's buffer here; the destructor flushes and closes the file on
    // return, before the caller can hand the path to a program. When the file does not open the
    // path is empty.
    file.write(text.toUtf8());
    return path;
}

// The pattern half of a rule for the 26-byte frame: AA, then 25 wildcards, 26 bytes in all. It
// matches a frame by its header alone, whatever the rest holds.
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
    // The 23 copied bytes with AA and 80 put before them and the checksum after them make 26.
    // AckRule() ends in "00", which the responder writes over; AckRule("00") ends in "!00", which
    // is sent as it stands. Tests edit the finished text, replacing its first two characters or
    // its "-> AA 80", so those parts must keep their place and spelling.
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
    // Both names are links inside `dir`, so `dir` must outlive the pair; the tests declare it
    // first for that reason. `device` and `host` are members declared before the process and so
    // are set by the time it is given them.
    explicit PtyPair(const QTemporaryDir &dir)
        : device(dir.filePath(QStringLiteral("dev"))), host(dir.filePath(QStringLiteral("host")))
    {
        m_socat.start(QStringLiteral(HEXFRAME_SOURCE "/scripts/loopback.sh"),
                      {QStringLiteral("--pair"), device, host});
        m_socat.waitForStarted(10000);
        // A started script has not yet made its terminals. The names are polled for up to 10 s,
        // and the constructor reports nothing itself: the test has to ask ready().
        WaitUntil([&] { return QFile::exists(device) && QFile::exists(host); }, 10000);
    }
    // The script gets SIGTERM and up to 5 s to end, so that it is normally gone before the
    // temporary folder that holds its links is removed.
    ~PtyPair()
    {
        m_socat.terminate();
        m_socat.waitForFinished(5000);
    }
    // Looks at the file system again at each call instead of keeping the constructor's answer.
    bool ready() const { return QFile::exists(device) && QFile::exists(host); }

    // The end given to the side that answers (respond, or the Modbus slave); `host` is the end for
    // the side that asks, be it send, run, the window or ser2net.
    const QString device;
    const QString host;

private:
    QProcess m_socat;
};

// A hexframe-cli running in the background until it is interrupted.
class Background
{
public:
    // start() returns at once, so the program may not be running yet, let alone have its port
    // open. A test follows it with says(), or polls for the state it needs, before it sends
    // anything.
    explicit Background(const QStringList &arguments) { m_process.start(Cli, arguments); }
    // A failed check leaves the test function early, with the program still running; killing it
    // here keeps it from holding a terminal or port while later tests run.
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
        // Reading takes the text out of QProcess, so the pieces are gathered in m_err: a phrase
        // split between two reads is still found. Text from earlier calls stays in it, so a phrase
        // said before matches at once, and a second occurrence has to be told apart by other
        // words.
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
        // Adds what has arrived since the last call and returns everything so far, so a test can
        // poll it while the text grows. finished() goes through it too, and its Result holds the
        // whole output however often it was polled.
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_out;
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Sends `signal` (SIGINT unless said) and waits for the end.
    Result interrupt(int signal = SIGINT)
    {
        // Once a process has ended QProcess gives 0 as its id, and kill() with 0 signals the
        // caller's whole process group, the test included. A program that has already ended is
        // therefore not signalled, and its Result is returned all the same.
        if (running())
            ::kill(pid_t(m_process.processId()), signal);
        return finished();
    }
    // Waits up to 10 s for the end: a status of -1 unless it came, and by exit.
    Result finished()
    {
        WaitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 10000);
        Result r;
        // The state is asked first because the wait may have run out. A program still running then
        // is reported as -1 but not killed here; the destructor does that.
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
    // The notifier watches the master side of the terminal, so readable() runs only while the
    // test's event loop turns. The device keeps a reference to `pty`, which therefore has to be
    // declared before it and destroyed after it.
    explicit ScriptedDevice(Pty &pty) : m_pty(pty)
    {
        m_notifier = std::make_unique<QSocketNotifier>(pty.master(), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readable(); });
    }

    // Makes the acknowledgement from a frame of at least FrameLength bytes. The checksum covers
    // byte 1 and so is computed after it is set: the default frame's bytes sum to 198 hex and end
    // in 98, and with 80 in byte 1 they sum to 218 hex and end in 18. It is static so that a test
    // with its own timing can build the same answers.
    static std::vector<std::uint8_t> Ack(const std::uint8_t *frame)
    {
        std::vector<std::uint8_t> reply(frame, frame + hexframe::FrameLength);
        reply[1] = 0x80;
        reply[hexframe::ChecksumIndex] = hexframe::Checksum(reply.data(), hexframe::ChecksumIndex);
        return reply;
    }

    // Whole frames answered so far; a test compares it with the number it had sent.
    int frames = 0;
    // The count starts at 0 and rises, so -1 is never reached and the device stays unless a test
    // sets a limit.
    int hangUpAfter = -1; // frames; then the device goes away

private:
    void readable()
    {
        // After the hang-up the master is closed, and an activation that still arrives must not
        // read from it.
        if (frames == hangUpAfter)
            return;
        std::uint8_t buf[4096];
        const std::size_t n = m_pty.readSome(buf, sizeof buf);
        // A read may end inside a frame or hold several. The bytes are kept over calls: with 60
        // pending, two frames are answered and 8 bytes wait for the rest of the third.
        m_pending.insert(m_pending.end(), buf, buf + n);
        while (m_pending.size() >= hexframe::FrameLength) {
            m_pty.write(Ack(m_pending.data()));
            // The answer is built from the front of m_pending, so the frame is taken off only
            // after it has been written.
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + std::ptrdiff_t(hexframe::FrameLength));
            ++frames;
            // The limit is checked after the answer has gone out, so frame number hangUpAfter
            // still gets its reply. Further frames in the same read are left unanswered.
            if (frames == hangUpAfter) {
                // The notifier is switched off before its descriptor is closed; otherwise it would
                // go on watching a number that is invalid or may soon belong to another file.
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

// Checks and removes the time at once, so that lines of different runs can be compared.
// "12:00:00.123456 +1.250 ms Send:AA " becomes "Send:AA ". A line without a proper time is kept
// and marked "<no time> ", which makes an exact comparison fail and can be searched for.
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

// Empty parts are skipped, so the newline that ends the last line does not count as one more; a
// blank line in the middle would disappear as well.
QStringList Lines(const QString &out)
{
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A shipped frame definition.
QString Frames(const char *file)
{
    return QStringLiteral(HEXFRAME_FRAMES "/") + QLatin1String(file);
}

// A file of `text` in `dir`.
QString WriteFile(const QString &dir, const QString &name, const QByteArray &text)
{
    QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    // A short write is a failure too, so a caller that checks for an empty path does not go on to
    // test with half a file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

// A CSV export's rows, each without its first column (the local time).
QStringList RowsWithoutTimes(const QString &csv)
{
    // The time depends on when and where the test runs, the other cells do not. The first comma
    // goes with the time, so a row whose delta is empty begins with a comma: "T,,send,8,01"
    // becomes ",send,8,01". The heading loses its "time" in the same way.
    QStringList rows;
    for (const QString &row : csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << row.mid(row.indexOf(QLatin1Char(',')) + 1);
    return rows;
}

// The length comes from the view, not from a terminator: a zero byte inside counts if the view was
// made with a length, while a plain literal ends at its first zero.
std::vector<std::uint8_t> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Whether process `pid` holds `path` open and its main thread waits in poll(2): blocked on
// reading it. From /proc, as the system shows it.
bool BlockedReading(qint64 pid, const QString &path)
{
    // wchan names the kernel function the thread sleeps in. A name with "poll" alone could be a
    // wait for something else, and an open descriptor alone could belong to a program that is
    // busy, so both are asked for. A process that has ended has no such file, and the answer is
    // false.
    QFile wchan(QStringLiteral("/proc/%1/wchan").arg(pid));
    if (!wchan.open(QIODevice::ReadOnly) || !wchan.readAll().contains("poll"))
        return false;
    // The links in /proc show the resolved path, so a temporary folder that is reached through a
    // symbolic link has to be resolved before the comparison.
    const std::filesystem::path file = QFileInfo(path).canonicalFilePath().toStdString();
    std::error_code error;
    // The program may close a descriptor or end while its list is read. With an error code a
    // folder that cannot be opened lists nothing instead of throwing, and a link that cannot be
    // read gives an empty path, which equals no file.
    for (const auto &fd : std::filesystem::directory_iterator(
             QStringLiteral("/proc/%1/fd").arg(pid).toStdString(), error))
        if (std::filesystem::read_symlink(fd.path(), error) == file)
            return true;
    return false;
}

// `n` bytes of hex: the header byte `first`, then zeros.
QString HexBytes(const char *first, int n)
{
    // The header counts towards `n`, so n - 1 zeros are made: HexBytes("AA", 25) is AA and 24
    // zeros, one byte short of the 26-byte frame, whose checksum the caller adds or leaves out.
    // `n` must be at least 1.
    QStringList bytes(n - 1, QStringLiteral("00"));
    bytes.prepend(QLatin1String(first));
    return bytes.join(QLatin1Char(' '));
}

// A device that goes away and comes back at the same name: a pseudo-terminal behind a link
// (a new one each time, as an adapter plugged in again is), or Debian's ser2net serving one,
// stopped and started again on the same TCP port.
class ReturningDevice
{
public:
    // Which kind of device this is shows later in whether m_server is set, and the other methods
    // branch on that. Either kind is made present already, so the test begins with a device to
    // open.
    explicit ReturningDevice(bool remote)
    {
        if (remote) {
            m_server = std::make_unique<Ser2net>(Ser2net::Mode::Rfc2217);
            return;
        }
        // The link is what the program is told to open. Its name stays the same while the terminal
        // behind it is a new one after each comeBack().
        m_link = m_dir.filePath(QStringLiteral("adapter")).toStdString();
        comeBack();
    }
    bool valid() const { return m_server ? m_server->valid() : m_pty && m_pty->valid(); }
    QString name() const { return m_server ? m_server->url() : QString::fromStdString(m_link); }
    // For a local device this needs a terminal to be there, so it must not be called between
    // goAway() and comeBack().
    PtyDevice &device() { return m_server ? *m_server->device() : *m_pty; }
    void goAway()
    {
        if (m_server) {
            m_server->stop();
            return;
        }
        ::unlink(m_link.c_str());
        // The link has gone first, so by the time the program notices the hang-up the name leads
        // nowhere, and it has to wait until comeBack() makes it again.
        m_pty.reset();
    }
    // Making the link fails while the old one exists, so for a local device goAway() has to come
    // first; the result then says whether the name is back. For a server it says whether ser2net
    // started again.
    bool comeBack()
    {
        if (m_server)
            return m_server->start();
        m_pty = std::make_unique<PtyDevice>(nullptr);
        return ::symlink(m_pty->path().c_str(), m_link.c_str()) == 0;
    }
    // Bytes the device receives from now on, what it held before thrown away.
    std::size_t received(int timeoutMs = 10000, std::size_t want = 26)
    {
        // Reads until at least `want` bytes have come or the time is up, and returns the number
        // read, which may be more or fewer. Bytes already waiting in the device count too, so a
        // test that needs proof of new traffic calls drain() first.
        std::uint8_t buf[4096];
        std::size_t total = 0;
        WaitUntil(
            [&] {
                total += device().readSome(buf, sizeof buf);
                return total >= want;
            },
            timeoutMs);
        return total;
    }
    // Reads until nothing is waiting. A sender with pauses between its frames lets this end; what
    // arrives afterwards is new.
    void drain()
    {
        std::uint8_t buf[4096];
        while (device().readSome(buf, sizeof buf) > 0) {
        }
    }

private:
    // Holds the link. It is declared first and so destroyed last, when the terminal is already
    // gone.
    QTemporaryDir m_dir;
    std::string m_link;
    std::unique_ptr<PtyDevice> m_pty;
    std::unique_ptr<Ser2net> m_server;
};

} // namespace

// Qt Test calls initTestCase() once, then each other slot, running a test once for each row that
// its `_data` slot adds. A failed check returns from the test function at once, so cleaning up is
// left to destructors wherever a program or descriptor would otherwise stay behind.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void argumentsAndExitStatuses_data();
    void argumentsAndExitStatuses();
    // Two tests share one table, so a definition added to it is tried both in an exchange and in
    // the monitor.
    void sendAndRespondByEachDefinition_data() { framesOfEachDefinition(); }
    void sendAndRespondByEachDefinition();
    void framedFramesGoOutEncoded_data();
    void framedFramesGoOutEncoded();
    void monitorPrintsTheFieldsOfEachDefinition_data() { framesOfEachDefinition(); }
    void monitorPrintsTheFieldsOfEachDefinition();
    void fieldsConvertByTheRecordingsDefinitions();
    void sendAgainstRespondOnAPair();
    void sendThroughAPortServer_data();
    void sendThroughAPortServer();
    void anInterruptEndsAWait_data();
    void anInterruptEndsAWait();
    void aSequenceFromAPipeIsReadToItsEnd();
    void theServersOtherStopBitsAreNamed();
    void respondIsTheDeviceForTheWindow();
    void repliesThatFailAreCountedAndFailTheRun_data();
    void repliesThatFailAreCountedAndFailTheRun();
    void linesEqualTheWindowsForTheSameTraffic();
    void aReplyStillSettlingAtItsDeadlineCounts();
    void anInterruptWaitsForTheRepliesDue();
    void aDeviceThatGoesEndsTheRunWithItsReason();
    void lineSettingsAreSetAsTheWindowSetsThem_data();
    void lineSettingsAreSetAsTheWindowSetsThem();
    void aDeviceThatGoesWhileIdleEndsTheCommand_data();
    void aDeviceThatGoesWhileIdleEndsTheCommand();
    void aDeviceThatComesBackIsOpenedAgain_data();
    void aDeviceThatComesBackIsOpenedAgain();
    void bytesAServerSendsAtConnectAreShown_data();
    void bytesAServerSendsAtConnectAreShown();
    void monitorPrintsCheckedFramesUntilInterrupted();
    void aRecordingConvertsAndDamageIsReported();
    void anInterruptStopsAConversion();
    void aSequenceRunsWithAVerdictAStep_data();
    void aSequenceRunsWithAVerdictAStep();
    void expectNothingOfAModbusSlave();

private:
    // The frame definitions hexframe ships, each with a rule that answers a request, and what
    // the request and its reply look like.
    static void framesOfEachDefinition();

    QTemporaryDir m_files; // definition files that do not read
};

// Writes the input files that rows of argumentsAndExitStatuses_data() name. A check that fails
// here ends the whole test program's run, so those rows do not meet files that are missing.
void TestCli::initTestCase()
{
    QVERIFY(m_files.isValid());
    // The value stands on the third line from column 9 ("fixed = " is 8 characters), and 5000 is
    // over the limit of 4096. The row that uses this file expects exactly that position and that
    // limit, so the text must not be laid out differently.
    QVERIFY(!WriteFile(m_files.path(), QStringLiteral("broken.toml"),
                       "version = 1\n[length]\nfixed = 5000\n")
                 .isEmpty());
    // A comment past the largest definition file.
    QVERIFY(!WriteFile(m_files.path(), QStringLiteral("large.toml"),
                       "version = 1\n#" +
                           QByteArray(qsizetype(hexframe::FrameDefinition::MaxFileBytes), 'x') +
                           "\n[length]\nfixed = 4\n")
                 .isEmpty());
    // Sequences with nothing to run.
    QVERIFY(!WriteFile(m_files.path(), QStringLiteral("empty.seq"), "").isEmpty());
    // Comments at the margin and indented, and an empty line: a reader that took one of them for a
    // step would not report "no steps".
    QVERIFY(!WriteFile(m_files.path(), QStringLiteral("comments.seq"),
                       "# reads nothing\n\n   # at all\n")
                 .isEmpty());
    // Frames one byte longer than a write takes (frame definitions allow 4096).
    QVERIFY(!WriteFile(m_files.path(), QStringLiteral("long.toml"),
                       "version = 1\n[start]\nheader = \"7E\"\n[length]\nfixed = 129\n"
                       "[checksum]\nkind = \"xor8\"\nfrom = 1\nto = -2\nat = -1\n")
                 .isEmpty());
    // A pipe that nobody writes to.
    QCOMPARE(
        ::mkfifo(QFile::encodeName(m_files.filePath(QStringLiteral("recording.fifo"))).constData(),
                 0600),
        0);
}

// Rows of arguments that end before any traffic: help with status 0, and refusals with status 2.
// Where COM1 is named, the fault lies in the arguments or a file and is reported before the port
// matters. COM2 and COM3 are given a meaning by argumentsAndExitStatuses(), through the
// environment.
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
    QTest::newRow("parity misspelt") << QStringList{"monitor", "COM1", "--parity", "evn"} << 2
                                     << "--parity: 'evn' is not none, even, odd, mark or space";
    QTest::newRow("9 data bits") << QStringList{"send", "COM1", "--data-bits", "9"} << 2
                                 << "--data-bits: '9' is not 5, 6, 7 or 8";
    QTest::newRow("1.5 stop bits") << QStringList{"respond", "COM1", "--stop-bits", "1.5"} << 2
                                   << "--stop-bits: '1.5' is not 1 or 2";
    QTest::newRow("flow unknown") << QStringList{"send", "COM1", "--flow", "dsrdtr"} << 2
                                  << "--flow: 'dsrdtr' is not none, rtscts or xonxoff";
    QTest::newRow("interval 0") << QStringList{"send", "COM1", "--interval", "0"} << 2
                                << "--interval: '0'";
    QTest::newRow("count 0") << QStringList{"send", "COM1", "--count", "0"} << 2 << "--count: '0'";
    QTest::newRow("timeout without expect") << QStringList{"send", "COM1", "--reply-timeout", "5"}
                                            << 2 << "--reply-timeout is only for --expect-reply";
    QTest::newRow("header not a byte")
        << QStringList{"send", "COM1", "--header", "AAA"} << 2 << "--header: 'AAA'";
    // Three bytes are neither the whole frame of 26 nor the 25 that may be given without a
    // checksum.
    QTest::newRow("frame too short")
        << QStringList{"send", "COM1", "--frame", "AA 00 03"} << 2 << "this is 3";
    QTest::newRow("frame not hex") << QStringList{"send", "COM1", "--frame", "AA 0G"} << 2
                                   << "expected two hex digits at character 4";
    // AA, 03, E9, 01 and 01 sum to 198 hex, whose low byte is 98. The 99 given is one too many, so
    // the frame is refused rather than corrected. The bytes are also written without spaces here.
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
    // /dev/null can be opened, so this reaches the next stage: it is the request for terminal
    // settings that fails.
    QTest::newRow("device no serial port")
        << QStringList{"monitor", "/dev/null"} << 2
        << "Cannot open /dev/null: not a serial port: Inappropriate ioctl for device";
    // The name is typed in small letters and reported in capitals, together with the path that the
    // environment gives for it.
    QTest::newRow("COMn named as the window names it")
        << QStringList{"send", "com3"} << 2 << "Cannot open COM3 (/nonexistent/three)";

    // Frame definitions: read before the port is opened, and the frame checked against them.
    const QString files = m_files.path();
    const QString modbus = Frames("modbus-rtu-8.toml");
    QTest::newRow("definition file missing")
        << QStringList{"send", "COM1", "--frames", "/nonexistent/f.toml"} << 2
        << "/nonexistent/f.toml: No such file or directory";
    // The message must name the file and the place in it, and it comes although COM1 is not a
    // device: the definition is read first.
    QTest::newRow("definition that does not read")
        << QStringList{"monitor", "COM1", "--frames", files + "/broken.toml"} << 2
        << files + "/broken.toml: line 3, column 9: 'fixed' must be 1 to 4096, not 5000";
    QTest::newRow("definition larger than a definition may be")
        << QStringList{"monitor", "COM1", "--frames", files + "/large.toml"} << 2
        << "large.toml: larger than 1 MiB";
    QTest::newRow("definition not a regular file")
        << QStringList{"respond", "COM1", "--rules", "r.txt", "--frames", "/dev/null"} << 2
        << "/dev/null: not a regular file";
    QTest::newRow("definition a folder")
        << QStringList{"send", "COM1", "--frames", files} << 2 << files + ": a folder";
    QTest::newRow("header with a definition")
        << QStringList{"send", "COM1", "--frames", modbus, "--header", "55"} << 2
        << "--header with --frames: the frame definition gives the header";
    // Without a value --frames is an error in any case; the row asks that the message also points
    // to the option that prints frames.
    QTest::newRow("monitor's --frames once printed frames")
        << QStringList{"monitor", "COM1", "--frames"} << 2 << "--print-frames prints";
    QTest::newRow("a definition's frames are not the default frame")
        << QStringList{"send", "COM1", "--frames", modbus} << 2 << "--frame HEX is required";
    // The definition's frames have 8 bytes with a checksum of two, so 8 or 6 bytes would be taken;
    // 3 are not.
    QTest::newRow("frame not of the definition's length")
        << QStringList{"send", "COM1", "--frames", modbus, "--frame", "01 03 00"} << 2
        << "a frame is 8 bytes (or 2 fewer, without its checksum); this is 3";
    // The checksum of 01 03 00 00 00 0A is C5 CD, as the exchange in framesOfEachDefinition() has
    // it. C5 CE differs in the second byte, and the message shows both.
    QTest::newRow("frame with the definition's checksum wrong")
        << QStringList{"send", "COM1", "--frames", modbus, "--frame", "01 03 00 00 00 0A C5 CE"}
        << 2 << "the checksum is C5 CE, but the definition's checksum of the frame is C5 CD";
    // The definition has several kinds of frame, told apart by their first bytes, and 01 2B begins
    // none of them.
    QTest::newRow("frame of no kind of the definition")
        << QStringList{"send",    "COM1",          "--frames", Frames("modbus-rtu.toml"),
                       "--frame", "01 2B 0E 01 00"}
        << 2 << "--frame: the frame is of none of the definition's kinds (none starts 01 2B)";
    // The seventh byte, 04, announces four bytes of data: 7 bytes up to it, 4 of data and 2 of
    // checksum make 13. With 00 0A there are only two bytes of data, and the frame has 9.
    QTest::newRow("frame whose byte count says another length")
        << QStringList{"send",     "COM1",
                       "--frames", Frames("modbus-rtu.toml"),
                       "--frame",  "01 10 00 00 00 02 04 00 0A"}
        << 2
        << "--frame: the frame has 9 bytes, but its length field (byte 7: 04) makes it 13 bytes";
    // The length byte 05 counts what follows it, so the frame is 3 + 5 = 8 bytes, or 6 without its
    // checksum. Five bytes are neither.
    QTest::newRow("frame not of its length field's length")
        << QStringList{"send",    "COM1",          "--frames", Frames("sync-length-crc16.toml"),
                       "--frame", "55 AA 05 01 00"}
        << 2 << "its length field makes the frame 8 bytes (or 2 fewer, without its checksum)";
    QTest::newRow("convert: a definition without --fields")
        << QStringList{"convert", "x.hxrec", "--frames", modbus} << 2 << "--frames is for --fields";
    QTest::newRow("convert: fields as text")
        << QStringList{"convert", "x.hxrec", "--fields", "--txt"} << 2 << "--fields writes CSV";
    QTest::newRow("run: no device")
        << QStringList{"run", "seq.txt"} << 2 << "run: DEVICE is missing";
    QTest::newRow("run: no such sequence")
        << QStringList{"run", "/nonexistent/seq.txt", "COM1"} << 2
        << "/nonexistent/seq.txt: No such file or directory";
    // A sequence of the default frame's 26 bytes read for 8-byte frames: refused with its line.
    QTest::newRow("run: a sequence that does not read")
        << QStringList{"run", rulesDir + "/sequence-26.txt", "COM1", "--frames", modbus} << 2
        << "sequence-26.txt: line 2, column 6: the frame has 26 bytes, a frame has 8";
    // Nothing to run is no pass. COM2 is a device that opens (a pseudo-terminal); with
    // /dev/null as the device, what is said comes before the port is opened (it would be
    // refused as no serial port).
    QTest::newRow("run: an empty sequence")
        << QStringList{"run", files + "/empty.seq", "COM2"} << 2 << "empty.seq: no steps";
    // The device is one that would be refused as no serial port, so getting "no steps" instead
    // shows that the sequence is judged first.
    QTest::newRow("run: a sequence of comments alone")
        << QStringList{"run", files + "/comments.seq", "/dev/null"} << 2
        << "comments.seq: no steps";
    // The report's file, checked before the run starts.
    QTest::newRow("run: a report that cannot be written")
        << QStringList{"run", rulesDir + "/sequence-26.txt", "COM2", "--junit",
                       "/nonexistent/report.xml"}
        << 2 << "--junit: /nonexistent/report.xml: No such file or directory";
    // The system's own words for writing to a folder are left open; the row asks just for the
    // option and the path.
    QTest::newRow("run: a report where a folder is")
        << QStringList{"run", rulesDir + "/sequence-26.txt", "/dev/null", "--junit", files} << 2
        << "--junit: " + files + ": ";
    // A frame longer than a write takes is refused as run refuses it, not sent as nothing.
    const QString longFrames = files + "/long.toml";
    // HexBytes() gives the 128 bytes without the checksum, and the checksum makes 129, one over
    // the limit. The device is one that opens, so the refusal comes from the frame and not from
    // the port.
    QTest::newRow("send: a frame longer than a write takes")
        << QStringList{"send", "COM2", "--frames", longFrames, "--frame", HexBytes("7E", 128)} << 2
        << "--frame: a frame of 129 bytes is longer than the 128 bytes a write takes";
    // What is no recording file is said, never waited for.
    QTest::newRow("convert a pipe") << QStringList{"convert", files + "/recording.fifo"} << 2
                                    << files + "/recording.fifo: a pipe, not a recording file";
    // This device gives zeros without end. A program that read it to its end before judging it
    // would run into Run()'s timeout.
    QTest::newRow("convert a device") << QStringList{"convert", "/dev/zero"} << 2
                                      << "/dev/zero: not a recording (it does not start as one)";
}

// Runs one row and checks where its message goes: help on standard output, a refusal as one line
// on standard error with nothing on standard output, so that a script reading the output is not
// handed an error text.
void TestCli::argumentsAndExitStatuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    // The program inherits the environment as it is when started, so the variable is set before
    // Run() and removed right after it, before a check can leave the function.
    qputenv("HEXFRAME_COM3", "/nonexistent/three");
    // The terminal stays open for the whole row, because rows that name COM2 must not fail at
    // opening the port.
    const Pty com2("HEXFRAME_COM2");
    QVERIFY(com2.valid());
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

// One row for each definition: a rule, a request, and both frames as they must appear on the line
// and in the CSV. Expected fields are scaled values: in the row with a length field 00 7B is 123
// and prints as 12.3, and FF 38 is -200 as a signed number and becomes -20. The two tests each
// fetch the columns they need.
void TestCli::framesOfEachDefinition()
{
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QString>("shortRule"); // what the rules file with a short pattern says
    QTest::addColumn<QString>("request");   // --frame, without the checksum (none: the default)
    QTest::addColumn<QString>("sent");      // the request with its checksum
    QTest::addColumn<QString>("fields");    // the request's, as monitor prints them
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("columns");    // the CSV's columns for the fields
    QTest::addColumn<QString>("replyCells"); // the reply's values in them

    // The window's default frame, which is one of this definition's: sent without --frame.
    const QString zeros = QStringLiteral(" 00").repeated(17);
    // Here `request` is empty, so send is started without --frame. The frame is 8 bytes, 17 zeros
    // and a checksum, 26 together; the reply's 80 turns the checksum 98 into 18 (98 + 80 = 118
    // hex, low byte kept). There are no fields, so the CSV gets no further columns.
    QTest::newRow("hexframe-26") << Frames("hexframe-26.toml") << AckRule() << "a frame has 26"
                                 << QString() << "AA 00 03 E9 01 00 00 01" + zeros + " 98"
                                 << QString() << "AA 80 03 E9 01 00 00 01" + zeros + " 18"
                                 << QString() << QString();
    // The rule copies the count, 00 0A, from the request and leaves the two checksum bytes to the
    // responder, which writes 58 0D over the zeros. `columns` and `replyCells` begin with a comma
    // because they are appended to the fixed columns, and each has five cells.
    QTest::newRow("modbus-rtu-8") << Frames("modbus-rtu-8.toml")
                                  << "01 03 ?? ?? ?? ?? ?? ?? -> 01 06 00 01 == == 00 00"
                                  << "a frame has 8"
                                  << "01 03 00 00 00 0A"
                                  << "01 03 00 00 00 0A C5 CD"
                                  << "device=1 function=read holding registers register=0 count=10"
                                  << "01 06 00 01 00 0A 58 0D"
                                  << ",device,function,function_name,register,count"
                                  << ",1,6,write register,1,10";
    // Kinds: a read and its reply, each of its own length, and each frame's kind beside its
    // fields.
    QTest::newRow("modbus-rtu")
        << Frames("modbus-rtu.toml") << "01 03 00 00 00 02 ?? ?? -> 01 03 04 00 2A 00 2B ?? ??"
        << "a read-holding-registers-request has 8"
        << "01 03 00 00 00 02"
        << "01 03 00 00 00 02 C4 0B"
        << "kind=read-holding-registers-request device=1 function=read holding registers "
           "address=0 count=2"
        << "01 03 04 00 2A 00 2B 9B E4"
        << ",frame_kind,device,function,function_name,address,count,bytes,first,value,value_name,"
           "status,subfunction,data,events,and,or,read-address,read-count,write-address,"
           "write-count,failed,failed_name,code,code_name"
        << ",read-holding-registers-reply,1,3,read holding registers,,,4,42,,,,,,,,,,,,,,,,";
    // A length field; the reply's checksum written over the one the rule has.
    QTest::newRow("sync-length-crc16")
        << Frames("sync-length-crc16.toml") << "55 AA 05 01 ?? ?? ?? ?? -> 55 AA 05 02 FF 38 12 34"
        << "a frame has 6 to 64"
        << "55 AA 05 01 00 7B"
        << "55 AA 05 01 00 7B 1B D6"
        << "type=reading temperature=12.3 °C"
        << "55 AA 05 02 FF 38 39 DE"
        << ",type,type_name,temperature"
        << ",2,alarm,-20";
    // The checksum is the exclusive or of the bytes after the header: 01 to 08 give 08, and with
    // the first of them changed to 00 they give 09. The speed is the two bytes 02 03, 515.
    QTest::newRow("xor-10") << Frames("xor-10.toml")
                            << "7E ?? ?? ?? ?? ?? ?? ?? ?? ?? -> 7E 00 == == == == == == == 00"
                            << "a frame has 10"
                            << "7E 01 02 03 04 05 06 07 08"
                            << "7E 01 02 03 04 05 06 07 08 08"
                            << "running=running speed=515 rpm"
                            << "7E 00 02 03 04 05 06 07 08 09"
                            << ",running,running_name,speed"
                            << ",0,stopped,515";
}

// For one definition: a rules file that must be refused, then an exchange over a pair of terminals
// with the request recorded, then the recording converted to fields. It checks that the responder,
// the sender and the converter agree on one meaning of the definition.
void TestCli::sendAndRespondByEachDefinition()
{
    QFETCH(QString, definition);
    QFETCH(QString, rule);
    QFETCH(QString, shortRule);
    QFETCH(QString, request);
    QFETCH(QString, sent);
    QFETCH(QString, reply);
    QFETCH(QString, columns);
    QFETCH(QString, replyCells);
    QTemporaryDir dir;

    // Rules are read for the definition's frames: a pattern of three bytes is none of them.
    const QString shortened = rule.left(8) + rule.mid(rule.indexOf(QLatin1String(" ->")));
    const Result refused =
        Run({QStringLiteral("respond"), QStringLiteral("COM1"), QStringLiteral("--frames"),
             definition, QStringLiteral("--rules"),
             WriteRules(dir, QStringLiteral("# short\n") + shortened + QLatin1Char('\n'))});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("rules.txt: line 2: the pattern has 3 bytes, ") +
                                  shortRule),
             qPrintable(refused.err));

    PtyPair pair(dir);
    QVERIFY(pair.ready());
    // WriteRules() writes over the shortened file of the same name, which the refused run has
    // finished with.
    Background responder({QStringLiteral("respond"), pair.device, QStringLiteral("--frames"),
                          definition, QStringLiteral("--rules"), WriteRules(dir, rule)});
    // Without this wait the request could go out before the responder has its end open, and the
    // reply would be counted as missing.
    QVERIFY(responder.says(QStringLiteral("answering on ")));
    const QString recording = dir.filePath(QStringLiteral("run.hxrec"));
    QStringList arguments{QStringLiteral("send"),
                          pair.host,
                          QStringLiteral("--frames"),
                          definition,
                          QStringLiteral("--expect-reply"),
                          QStringLiteral("--record"),
                          recording};
    // A row without a request tries the frame that send uses by default, under a definition that
    // was named explicitly.
    if (!request.isEmpty())
        arguments << QStringLiteral("--frame") << request;
    const Result send = Run(arguments);
    QCOMPARE(send.status, 0);
    QVERIFY2(send.err.contains(QLatin1String("1 frames sent, 1 replies ok, 0 bad, 0 missing")),
             qPrintable(send.err));
    const QStringList lines = WithoutStamps(Lines(send.out));
    // The spaces are part of the log's format: none after "Send:", and one after the last byte.
    // Exactly one such line may be there.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Send:"))),
             QStringList{QStringLiteral("Send:") + sent + QLatin1Char(' ')});
    // The reply, in whatever chunks it came.
    QString received;
    // A reply may be shown as several lines. What follows the prefix begins with a space in each
    // of them, so the pieces join into the reply with single spaces and one at the front, which
    // the comparison adds as well.
    for (const QString &line : lines.filter(QRegularExpression(QStringLiteral("^Rece Buffer : "))))
        received += line.mid(QStringLiteral("Rece Buffer : ").size());
    QCOMPARE(received, QLatin1Char(' ') + reply);
    // The responder prints its counts when it is interrupted, so it has to be ended before they
    // can be checked.
    QVERIFY(responder.interrupt().err.contains(QLatin1String("1 frames answered")));

    // The recording names the definition: its reply converts to a row of its fields, and the
    // lines' rows leave their columns empty.
    const Result csv = Run({QStringLiteral("convert"), recording, QStringLiteral("--fields")});
    QCOMPARE(csv.status, 0);
    const QStringList rows = RowsWithoutTimes(csv.out);
    QCOMPARE(csv.out.section(QStringLiteral("\r\n"), 0, 0),
             QStringLiteral("time,delta_us,kind,length,hex") + columns);
    // One comma for each field column, so that rows without fields have as many cells as the
    // heading. With five columns a sent frame's row ends in five commas.
    const QString empty(columns.count(QLatin1Char(',')), QLatin1Char(','));
    // A request and its reply may differ in length.
    const auto length = [](const QString &hex) { return int(hex.size() + 1) / 3; };
    // The first row has no delta and a frame's row has none either, so both begin with a comma
    // once the time is gone. The length in bytes follows from the text: 8 bytes are 23 characters,
    // and (23 + 1) / 3 is 8.
    QCOMPARE(
        rows.filter(QRegularExpression(QStringLiteral("^\\d*,(send|frame),"))),
        (QStringList{QStringLiteral(",send,%1,%2").arg(length(sent)).arg(sent) + empty,
                     QStringLiteral(",frame,%1,%2").arg(length(reply)).arg(reply) + replyCells}));
    // How many such rows there are, and their deltas, depend on how the reply was cut up on its
    // way, so just their presence and their empty field cells are checked.
    const QStringList receivedRows =
        rows.filter(QRegularExpression(QStringLiteral("^\\d*,receive,")));
    QVERIFY(!receivedRows.isEmpty());
    for (const QString &row : receivedRows)
        QVERIFY2(row.endsWith(empty), qPrintable(row));
}

// Rules and requests are written as the frame means them, while `sent` and `reply` are the bytes
// on the line. In the HDLC row the flag 7E stands at both ends, and the 7E inside the frame
// travels as 7D 5E: the escape byte, then 7E with bit 20 hex turned over.
void TestCli::framedFramesGoOutEncoded_data()
{
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QString>("rule");    // on the decoded frames
    QTest::addColumn<QString>("request"); // --frame, decoded, without its checksum
    QTest::addColumn<QString>("sent");    // as it goes on the line
    QTest::addColumn<QString>("reply");   // as it comes back
    // The LCP request's identifier 7E is escaped both ways; the FCS is written by the rule.
    QTest::newRow("HDLC/PPP") << Frames("hdlc-ppp.toml")
                              << "FF 03 C0 21 01 ?? ?? ?? ?? ?? -> FF 03 C0 21 02 == == == ?? ??"
                              << "FF 03 C0 21 01 7E 00 04"
                              << "7E FF 03 C0 21 01 7D 5E 00 04 CE 7F 7E"
                              << "7E FF 03 C0 21 02 7D 5E 00 04 03 5A 7E";
    // Found by silence on each side: the request is answered once the line has been quiet.
    QTest::newRow("Modbus RTU by silence")
        << Frames("modbus-rtu-silence.toml") << "01 03 00 00 00 01 ?? ?? -> 01 03 02 00 2A ?? ??"
        << "01 03 00 00 00 01"
        << "01 03 00 00 00 01 84 0A"
        << "01 03 02 00 2A 39 9B";
}

// The same exchange as by each definition, but compared with the encoded bytes: what the log shows
// must be what went over the line. The counts show that both sides decoded it again, since the
// rule's pattern matches decoded frames.
void TestCli::framedFramesGoOutEncoded()
{
    QFETCH(QString, definition);
    QFETCH(QString, rule);
    QFETCH(QString, request);
    QFETCH(QString, sent);
    QFETCH(QString, reply);
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY(pair.ready());
    Background responder({QStringLiteral("respond"), pair.device, QStringLiteral("--frames"),
                          definition, QStringLiteral("--rules"), WriteRules(dir, rule)});
    QVERIFY(responder.says(QStringLiteral("answering on ")));
    const Result send =
        Run({QStringLiteral("send"), pair.host, QStringLiteral("--frames"), definition,
             QStringLiteral("--frame"), request, QStringLiteral("--expect-reply")});
    QCOMPARE(send.status, 0);
    QVERIFY2(send.err.contains(QLatin1String("1 frames sent, 1 replies ok, 0 bad, 0 missing")),
             qPrintable(send.err));
    const QStringList lines = WithoutStamps(Lines(send.out));
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Send:"))),
             QStringList{QStringLiteral("Send:") + sent + QLatin1Char(' ')});
    QString received;
    for (const QString &line : lines.filter(QRegularExpression(QStringLiteral("^Rece Buffer : "))))
        received += line.mid(QStringLiteral("Rece Buffer : ").size());
    QCOMPARE(received, QLatin1Char(' ') + reply);
    QVERIFY(responder.interrupt().err.contains(QLatin1String("1 frames answered")));
}

// Writes two bytes that belong to no frame and then the request into a terminal that the monitor
// listens on. One line for the frame must come of it, with its fields after a bar if the
// definition has any, and the two bytes must turn up in the counts.
void TestCli::monitorPrintsTheFieldsOfEachDefinition()
{
    QFETCH(QString, definition);
    QFETCH(QString, sent);
    QFETCH(QString, fields);
    Pty pty(nullptr);
    Background monitor({QStringLiteral("monitor"), QString::fromStdString(pty.path()),
                        QStringLiteral("--frames"), definition, QStringLiteral("--print-frames")});
    // The monitor must have the port open before anything is written, so that its counts cover
    // every byte.
    QVERIFY(monitor.says(QStringLiteral("listening on ")));
    // Junk, then the frame.
    const QByteArray frame = QByteArray::fromHex(sent.toLatin1());
    QVERIFY(pty.write(Bytes(std::string_view("\x11\x22", 2))));
    QVERIFY(pty.write(Bytes(std::string_view(frame.constData(), std::size_t(frame.size())))));
    QVERIFY(WaitUntil([&] { return !Lines(monitor.out()).isEmpty(); }, 5000));

    const Result r = monitor.interrupt();
    QCOMPARE(r.status, 0);
    // The whole output is compared, so the two bytes before the frame must not have a line of
    // their own.
    QCOMPARE(WithoutStamps(Lines(r.out)),
             QStringList{QStringLiteral("Frame ok : ") + sent +
                         (fields.isEmpty() ? QString() : QStringLiteral(" | ") + fields)});
    // The total includes the two bytes that belong to no frame; the next check has them as
    // skipped, so received and accounted bytes agree.
    QVERIFY2(r.err.contains(QStringLiteral("%1 bytes received in ").arg(frame.size() + 2)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("frames: 1 ok, 0 bad, 2 skipped")), qPrintable(r.err));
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

    // A thousand frames 5 ms apart take at least about 5 s, and more on a busy machine, hence a
    // timeout of 120 s instead of the usual 30.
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
    // WithoutStamps() marks a line that has no proper time; none of the lines may carry that mark.
    QVERIFY(!lines.join('\n').contains(QLatin1String("<no time>")));

    const Result answered = responder.interrupt();
    QCOMPARE(answered.status, 0);
    QVERIFY2(answered.err.contains(QLatin1String("1000 frames answered, 0 matched no rule, 0 bad")),
             qPrintable(answered.err));
    QVERIFY2(answered.err.contains(QLatin1String("rule at line 2: 1000 hits")),
             qPrintable(answered.err));
    // The times differ from run to run, so just the presence of the reply time figures is checked.
    QVERIFY(answered.err.contains(QLatin1String("reply time p50 ")));
}

void TestCli::sendThroughAPortServer_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("socket://") << false;
    QTest::newRow("rfc2217://") << true;
}

// A frame goes from send over TCP to ser2net, through its end of the pair to the responder, and
// back the same way. The same device must answer over both schemes.
void TestCli::sendThroughAPortServer()
{
    // The simulated device behind Debian's port server, as a lab shares a board.
    QFETCH(bool, telnet);
    if (!Ser2net::installed())
        QSKIP("ser2net is not installed (scripts/deps.sh installs it)");
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY2(pair.ready(), "socat made no pair (scripts/deps.sh installs it)");
    Background responder({QStringLiteral("respond"), pair.device, QStringLiteral("--rules"),
                          WriteRules(dir, AckRule())});
    QVERIFY(responder.says(QStringLiteral("answering on ")));
    // The server takes the `host` end, so the program under test never opens a terminal itself.
    // The responder has to be there first, to answer what the server passes on.
    Ser2net server(telnet ? Ser2net::Mode::Rfc2217 : Ser2net::Mode::Raw, pair.host.toStdString());
    QVERIFY2(server.valid(), qPrintable(server.error()));

    // A short connection comes before the long one, so the server has already let one client go
    // when the exchange with replies begins.
    const Result once = Run({QStringLiteral("send"), server.url()});
    QCOMPARE(once.status, 0);
    QCOMPARE(
        WithoutStamps(Lines(once.out)).filter(QRegularExpression(QStringLiteral("^Send:"))).size(),
        1);
    const Result send =
        Run({QStringLiteral("send"), server.url(), QStringLiteral("--count"), QStringLiteral("50"),
             QStringLiteral("--interval"), QStringLiteral("10"), QStringLiteral("--expect-reply")});
    QCOMPARE(send.status, 0);
    QVERIFY2(send.err.contains(QLatin1String("50 frames sent, 50 replies ok, 0 bad, 0 missing")),
             qPrintable(send.err));
    const QString received = WithoutStamps(Lines(send.out))
                                 .filter(QRegularExpression(QStringLiteral("^Rece Buffer : ")))
                                 .join(' ');
    QCOMPARE(received.count(QLatin1String(
                 "AA 80 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 18")),
             50);

    // The server gone: the command says so and fails.
    server.stop();
    // The address is the same as before and the port is no longer listened on, so the connection
    // is refused at once and not timed out.
    const Result refused = Run({QStringLiteral("send"), server.url()});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("Cannot open ") + server.url() +
                                  QStringLiteral(": Connection refused")),
             qPrintable(refused.err));
}

void TestCli::anInterruptEndsAWait_data()
{
    // What the command waits for before its work begins.
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("signal");
    // Both signals must end a wait in the same way, so the situations are repeated for each. The
    // row's text also steers the test: the part before the comma chooses the command, and ",
    // silent" asks for a writer that holds the pipe open.
    for (const auto &[name, signal] :
         {std::pair("SIGINT", SIGINT), std::pair("SIGTERM", SIGTERM)}) {
        // A pipe whose writer has opened it and says nothing, or that no writer has opened.
        QTest::addRow("a sequence from a silent writer, %s", name) << "run, silent" << signal;
        QTest::addRow("a sequence from a pipe not opened yet, %s", name) << "run" << signal;
        QTest::addRow("rules from a silent writer, %s", name) << "respond, silent" << signal;
        QTest::addRow("rules from a pipe not opened yet, %s", name) << "respond" << signal;
        // A server that takes the connection and never answers, a long timeout.
        QTest::addRow("a port on another machine that never answers, %s", name)
            << "connect" << signal;
    }
}

// Starts a command that has to wait before its work begins, makes certain that it is waiting, and
// only then sends the signal. It must end soon, with status 2 and one line that says what was
// interrupted.
void TestCli::anInterruptEndsAWait()
{
    QFETCH(QString, what);
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("file.fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The writer, when there is one, holds the pipe open without a word.
    int writer = -1;
    if (what.endsWith(QLatin1String(", silent"))) {
        // On Linux a pipe opened for reading and writing does not wait for another side, and it
        // counts as a writer. The program therefore sees neither data nor an end of file.
        writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(writer >= 0);
    }
    // Closes the writer's end on every way out of the function, including the returns inside
    // failed checks. A descriptor of -1, where there is no writer, is left alone.
    struct Closer
    {
        int &fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{writer};
    // Every row makes the server, but just the row that connects gives its address to the program.
    FakePortServer server;
    server.comPort = FakePortServer::ComPort::Silent;
    QStringList arguments;
    QString says;
    if (what.startsWith(QLatin1String("run"))) {
        // /dev/null would be refused as no serial port. That the run gets as far as waiting shows
        // that the sequence is read before the port is opened.
        arguments = {QStringLiteral("run"), fifo, QStringLiteral("/dev/null")};
        says = QStringLiteral("hexframe-cli: interrupted while reading ") + fifo + '\n';
    } else if (what.startsWith(QLatin1String("respond"))) {
        arguments = {QStringLiteral("respond"), QStringLiteral("/dev/null"),
                     QStringLiteral("--rules"), fifo};
        says = QStringLiteral("hexframe-cli: interrupted while reading ") + fifo + '\n';
    } else {
        // The program's own timeout is 60 s, far beyond the 5 s allowed after the signal, so a
        // connection that merely timed out could not pass.
        arguments = {QStringLiteral("monitor"), server.url(QStringLiteral("?timeout=60"))};
        says = QStringLiteral("interrupted while connecting to 127.0.0.1:%1\n").arg(server.port());
    }
    Background command(arguments);
    // Blocked: reading the pipe (signals are blocked before that), or connected.
    QVERIFY2(WaitUntil(
                 [&] {
                     return !command.running() || (what == QLatin1String("connect")
                                                       ? server.connections == 1
                                                       : BlockedReading(command.pid(), fifo));
                 },
                 10000),
             "the command did not start waiting");
    // The wait before this also ends when the program has stopped by itself; that is told apart
    // here, with its error text in the failure.
    QVERIFY2(command.running(), qPrintable(command.finished().err));
    // The clock starts when the program is known to be waiting, so its start-up time does not
    // count.
    QElapsedTimer took;
    took.start();
    const Result r = command.interrupt(signal);
    QVERIFY2(r.status == 2, qPrintable(r.err));
    // The end of the text is compared because the line about connecting is given here without the
    // program's name in front; the next check makes sure that it is the only line.
    QVERIFY2(r.err.endsWith(says), qPrintable(r.err));
    QCOMPARE(r.err.count(QLatin1Char('\n')), 1);
    QVERIFY(took.elapsed() < 5000);
}

void TestCli::aSequenceFromAPipeIsReadToItsEnd()
{
    // `run s.seq DEV &`, then the sequence written into the pipe: the run waits for it.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("s.seq"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString junit = dir.filePath(QStringLiteral("report.xml"));
    Pty device(nullptr);
    QVERIFY(device.valid());
    // The program is started while the pipe is still empty and has no writer. An empty pipe must
    // not be taken for an empty sequence, which would be refused.
    Background run({QStringLiteral("run"), fifo, QString::fromStdString(device.path()),
                    QStringLiteral("--junit"), junit});
    // Nothing written yet: the run waits for the pipe's writer.
    QVERIFY2(WaitUntil([&] { return !run.running() || BlockedReading(run.pid(), fifo); }, 10000),
             "the run did not wait for the pipe");
    QVERIFY2(run.running(), qPrintable(run.finished().err));
    const QByteArray frame = "AA 00 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 00 00 00 ??";
    const QByteArray sequence = "note \"from a pipe\"\nsend " + frame + "\n";
    // Opening for writing alone waits for a reader. The run has been seen holding the pipe open,
    // so this returns at once.
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writer >= 0);
    // The result is kept and checked after the close, so that a failed write still closes the
    // pipe. It is the close that gives the reader its end of file and lets the run begin; the text
    // is short enough for one write.
    const bool written =
        ::write(writer, sequence.constData(), std::size_t(sequence.size())) == sequence.size();
    ::close(writer);
    QVERIFY(written);

    const Result r = run.finished();
    QVERIFY2(r.status == 0, qPrintable(r.err));
    // The note counts as a step just as the send does: two lines, two steps, and two tests in the
    // report.
    QVERIFY2(r.err.contains(QLatin1String("2 of 2 steps run, 0 failed: passed")),
             qPrintable(r.err));
    QVERIFY2(WithoutStamps(Lines(r.out)).contains(QStringLiteral("<Note> from a pipe")),
             qPrintable(r.out));
    // Reads the frame at the other end of the terminal: the step passed because 26 bytes really
    // went out, not just because it was logged.
    QCOMPARE(device.read(hexframe::FrameLength).size(), std::size_t(hexframe::FrameLength));
    QFile report(junit);
    QVERIFY(report.open(QIODevice::ReadOnly));
    QVERIFY(report.readAll().contains(R"(tests="2")"));
}

void TestCli::theServersOtherStopBitsAreNamed()
{
    // A server that sets two stop bits where one was asked for: said in words that agree.
    FakePortServer server;
    server.stopReply = hexframe::telnet::stopsize::Two;
    const Result r = Run({QStringLiteral("send"), server.url(QStringLiteral("?timeout=10"))});
    // The line would not be as the user asked, so the send is refused with status 2 instead of
    // going ahead.
    QCOMPARE(r.status, 2);
    QVERIFY2(
        r.err.contains(QLatin1String("the server set 2 stop bits, not 1 stop bit (stop bits)")),
        qPrintable(r.err));
}

// The responder stands in for a device behind the real window: Open and Send are clicked, and its
// answer must be the second line of the list.
void TestCli::respondIsTheDeviceForTheWindow()
{
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY(pair.ready());
    Background responder({QStringLiteral("respond"), pair.device, QStringLiteral("--rules"),
                          WriteRules(dir, AckRule())});
    QVERIFY(responder.says(QStringLiteral("answering on ")));

    // COM1 leads to the responder's counterpart while the window opens its port. The variable is
    // removed right after the click, so later tests do not inherit it.
    qputenv("HEXFRAME_COM1", pair.host.toUtf8());
    TForm1 form; // over the control it ships with
    form.show();
    QTest::mouseClick(Button(form, QStringLiteral("btnOpen")), Qt::LeftButton);
    qunsetenv("HEXFRAME_COM1");
    QVERIFY(PortShownOpen(form));
    QTest::mouseClick(Button(form, QStringLiteral("btnSend")), Qt::LeftButton);
    // One line for the frame sent and one for the reply. The count is awaited because the reply
    // comes through the event loop some time after the click.
    QVERIFY(WaitUntil([&] { return ListBox1(form).count() == 2; }, 5000));
    QCOMPARE(ListBox1(form).lineText(1),
             QStringLiteral("Rece Buffer :  AA 80 03 E9 01 00 00 01 00 00 00 00 00 00 00 00 00 "
                            "00 00 00 00 00 00 00 00 18"));
    QVERIFY(responder.interrupt().err.contains(QLatin1String("1 frames answered")));
}

// Two ways to have no good reply, which must be counted apart: one that comes with a false
// checksum is bad, one that does not come is missing.
void TestCli::repliesThatFailAreCountedAndFailTheRun_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("summary");

    // "!00" sends the checksum 00 as it stands, where 18 would be right, so all three replies are
    // bad. In the other row the pattern's header AA becomes BB, which no frame sent here has.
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
    // Status 1 says that the run was carried out and its replies failed; 2 is for a run that could
    // not be carried out.
    QCOMPARE(send.status, 1);
    QVERIFY2(send.err.contains(summary), qPrintable(send.err));
}

// Plays the same three exchanges to the window and to the command line, and asks for the same
// lines. The recording made on the way must convert to them as well, so the three outputs are held
// to one format.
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
        // Each click must have its two lines before the next one follows, so that the list
        // alternates between a frame and its reply: 2, 4, then 6 lines.
        QVERIFY(WaitUntil([&] { return ListBox1(*form).count() == 2 * i; }, 5000));
    }
    QStringList windowLines;
    for (qint64 row = 0; row < ListBox1(*form).count(); ++row)
        windowLines << ListBox1(*form).lineText(row);
    // The texts have been copied, so the window can go before the command line has its turn with a
    // device of its own.
    form.reset();

    // The same device for the command line, recorded as well.
    Pty cliPty(nullptr);
    ScriptedDevice cliDevice(cliPty);
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("run.hxrec"));
    // At 200 ms between frames each reply is in before the next frame goes out, which gives the
    // same order of lines as the clicks.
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
    // From the second line on the time must be followed by the part in ms, the pattern's first
    // group; WithoutStamps() would accept a line with or without it.
    for (int i = 1; i < cliLines.size(); ++i)
        QVERIFY2(Stamp.match(cliLines[i]).hasCaptured(1), qPrintable(cliLines[i]));

    // The recording converts to the same lines, after their dates.
    const Result converted = Run({QStringLiteral("convert"), recording, QStringLiteral("--txt")});
    QCOMPARE(converted.status, 0);
    QStringList texts;
    // The sample date stands for its length alone: 27 characters of date, time and space are cut
    // off each line. Converted text has no part in ms after the time, so what remains is the bare
    // line.
    for (const QString &line : Lines(converted.out))
        texts << line.mid(QStringLiteral("2026-12-16 15:42:18.123456 ").size());
    QCOMPARE(texts, WithoutStamps(cliLines));

    // And --csv prints the export's rows.
    const Result csv = Run(
        {QStringLiteral("send"), QString::fromStdString(cliPty.path()), QStringLiteral("--csv")});
    QCOMPARE(csv.status, 0);
    const QStringList rows = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The heading, the frame and the reply. The reply is there although the command was not told
    // to expect one.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QStringLiteral("time,delta_us,kind,length,hex"));
    // Two commas stand before "send": the first row has nothing before it to measure its delta
    // from. The reply's row must have digits there.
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
    // The timeout of 20 ms runs out while the chunk is still being held. Judged by the moment the
    // chunk is read, all three replies would be missing.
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
    // A ScriptedDevice answers at once; here the reply must still be on its way when the signal
    // comes, so the test reads the frames and times the answers itself.
    QSocketNotifier late(pty.master(), QSocketNotifier::Read);
    QObject::connect(&late, &QSocketNotifier::activated, [&] {
        std::uint8_t buf[256];
        const std::size_t n = pty.readSome(buf, sizeof buf);
        pending.insert(pending.end(), buf, buf + n);
        while (pending.size() >= hexframe::FrameLength) {
            const std::vector<std::uint8_t> reply = ScriptedDevice::Ack(pending.data());
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(hexframe::FrameLength));
            // The reply is copied into the timer's function, because the local one is gone 150 ms
            // later. The terminal is taken by reference and outlives the wait.
            QTimer::singleShot(150, [&pty, reply] { pty.write(reply); });
        }
    });
    Background send({QStringLiteral("send"), QString::fromStdString(pty.path()),
                     QStringLiteral("--interval"), QStringLiteral("400"),
                     QStringLiteral("--expect-reply")});
    // The interrupt follows the second frame as soon as it is printed. The first reply came long
    // before, 150 ms into the 400 ms interval; the second is about 150 ms away, and the command
    // has to wait for it.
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
    // Two frames are answered and the terminal closes with three still to be sent.
    device.hangUpAfter = 2;
    const Result r =
        Run({QStringLiteral("send"), QString::fromStdString(pty.path()), QStringLiteral("--count"),
             QStringLiteral("5"), QStringLiteral("--interval"), QStringLiteral("100"),
             QStringLiteral("--expect-reply")});
    // Losing the device gives 2, even if a reply is also missing by then, which alone would give
    // 1.
    QVERIFY2(r.status == 2, qPrintable(r.err + r.out));
    QVERIFY2(r.err.contains(QString::fromStdString(pty.path())), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("hung up")), qPrintable(r.err));
    // The counts up to the loss must be printed as well as its reason.
    QVERIFY2(r.err.contains(QLatin1String("replies ok")), qPrintable(r.err));
    // The command must not work through the rest of its frames after the hang-up.
    QVERIFY(r.out.count(QLatin1String("Send:")) < 5);
}

void TestCli::lineSettingsAreSetAsTheWindowSetsThem_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("parity"); // the window's settings file's words for the same line
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("flow");
    QTest::newRow("8N1 unless told") << QStringList() << "n" << 8 << 1 << "none";
    QTest::newRow("even, 7 data bits")
        << QStringList{"--parity", "even", "--data-bits", "7"} << "e" << 7 << 1 << "none";
    QTest::newRow("odd, 2 stop bits, RTS/CTS")
        << QStringList{"--parity", "odd", "--stop-bits", "2", "--flow", "rtscts"} << "o" << 8 << 2
        << "rtscts";
    QTest::newRow("5 data bits, XON/XOFF")
        << QStringList{"--data-bits", "5", "--flow", "xonxoff"} << "n" << 5 << 1 << "xonxoff";
}

void TestCli::lineSettingsAreSetAsTheWindowSetsThem()
{
    // What the command asks the driver for, as the window's control would for the same choice
    // in Port > Line Settings (kept in its settings file as these words). A pty keeps only part
    // of it (the kernel makes it 8 data bits without parity), so the preloaded library notes
    // the whole request; the test holds the line open as well, and reads back the part the
    // pty keeps.
    QFETCH(QStringList, options);
    QFETCH(QString, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(QString, flow);
    QTemporaryDir dir;
    Pty pty(nullptr);
    // A terminal's settings can be lost once nobody holds it open. This second descriptor keeps it
    // open after the program ends; it does not become the test's controlling terminal and does not
    // wait for a carrier.
    const int line = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(line >= 0);
    const QString log = dir.filePath(QStringLiteral("termios.log"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The preloaded library writes each request for settings to the file named in the next
    // variable. Both are set for the child process alone.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HEXFRAME_PTYLINES_PATH));
    env.insert(QStringLiteral("HEXFRAME_PTYTERMIOS_LOG"), log);
    // In the sanitizer build the library comes before the sanitizer's runtime.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    process.setProcessEnvironment(env);
    process.start(Cli, QStringList{QStringLiteral("send"), QString::fromStdString(pty.path())} +
                           options);
    // A plain wait is enough here: no device in this process has to answer, as the command does
    // not expect a reply.
    QVERIFY(process.waitForFinished(30000));
    termios kept{};
    // Read while the test's descriptor is still open and before any check can leave the function;
    // the result is checked after the program's status, which explains more when both fail.
    const int got = ::tcgetattr(line, &kept);
    ::close(line);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    QCOMPARE(got, 0);

    // The expected bits come from the window's words through the function that turns settings into
    // flags, so the two vocabularies ("even" and "e") are compared by what they ask of the driver.
    const hexframe::TtyFlags want =
        hexframe::LineFlags(hexframe::LineSettingsFrom(parity, dataBits, stopBits, flow));
    QFile asked(log);
    QVERIFY(asked.open(QIODevice::ReadOnly));
    // The log may hold several requests; the first is the one compared.
    const QList<QByteArray> requests = asked.readAll().split('\n');
    const QRegularExpressionMatch request =
        QRegularExpression(QStringLiteral("^cflag=([0-9a-f]+) iflag=([0-9a-f]+)$"))
            .match(QString::fromLatin1(requests.first()));
    QVERIFY2(request.hasMatch(), requests.first().constData());
    // The flags also hold bits that are no part of these choices, so both sides are masked to data
    // bits, parity, stop bits and hardware flow control, and below to XON/XOFF.
    constexpr tcflag_t Line = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    constexpr tcflag_t Flow = IXON | IXOFF;
    QCOMPARE(tcflag_t(request.captured(1).toUInt(nullptr, 16)) & Line, tcflag_t(want.cflag) & Line);
    QCOMPARE(tcflag_t(request.captured(2).toUInt(nullptr, 16)) & Flow, tcflag_t(want.iflag) & Flow);
    // Data bits and the parity switch are left out, because the kernel forces those on a
    // pseudo-terminal; what is compared are bits that it passes through.
    constexpr tcflag_t Kept = PARODD | CSTOPB | CRTSCTS;
    QCOMPARE(kept.c_cflag & Kept, tcflag_t(want.cflag) & Kept);
    QCOMPARE(kept.c_iflag & Flow, tcflag_t(want.iflag) & Flow);
}

void TestCli::aDeviceThatGoesWhileIdleEndsTheCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("monitor") << QStringList{QStringLiteral("monitor")};
    QTest::newRow("respond") << QStringList{QStringLiteral("respond"), QStringLiteral("--rules")};
}

void TestCli::aDeviceThatGoesWhileIdleEndsTheCommand()
{
    // Nothing is written, so no write can fail: the hang-up itself ends the command.
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    auto pty = std::make_unique<Pty>(nullptr);
    QStringList args = arguments;
    // The row for respond ends in an option that still needs its file, which can be written only
    // now that there is a folder.
    if (args.last() == QLatin1String("--rules"))
        args << WriteRules(dir, AckRule());
    // The device goes right behind the command's name and so does not come between --rules and its
    // file.
    args.insert(1, QString::fromStdString(pty->path()));
    QProcess process;
    process.start(Cli, args);
    QVERIFY(process.waitForStarted(10000));
    QString err;
    // The hint about Ctrl+C comes when the port is open. A terminal that went earlier would test a
    // failed opening instead of a hang-up.
    QVERIFY(WaitUntil(
        [&] {
            err += QString::fromUtf8(process.readAllStandardError());
            return err.contains(QLatin1String("(Ctrl+C ends)"));
        },
        10000));
    // The path is copied first: the terminal object is gone when the message is checked.
    // Destroying it closes the master side, which is what the program sees as the hang-up.
    const std::string path = pty->path();
    pty.reset();
    QVERIFY(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000));
    err += QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // One report and no repetition, though a closed terminal can show its end in more than one
    // way.
    QCOMPARE(err.count(QLatin1String("hung up")), 1);
    QVERIFY2(err.contains(QString::fromStdString(path) + QStringLiteral(": the device hung up")),
             qPrintable(err));
}

void TestCli::aDeviceThatComesBackIsOpenedAgain_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("command");
    QTest::newRow("a tty, idle") << false << "monitor";
    QTest::newRow("a tty, sending at an interval") << false << "send";
    QTest::newRow("a tty, running a sequence") << false << "run";
    QTest::newRow("ser2net stopped and started, idle") << true << "monitor";
    QTest::newRow("ser2net stopped and started, sending at an interval") << true << "send";
}

void TestCli::aDeviceThatComesBackIsOpenedAgain()
{
    // With --reconnect a device's going is said once and awaited; once it is back the command
    // goes on over the new device: a monitor shows what it sends, a send keeps sending, a
    // sequence holds its next step until the device is back and goes on sending.
    QFETCH(bool, remote);
    QFETCH(QString, command);
    if (remote && !Ser2net::installed())
        QSKIP("ser2net is not installed (scripts/deps.sh installs it)");
    ReturningDevice device(remote);
    QVERIFY(device.valid());
    const bool sending = command != QLatin1String("monitor");
    QTemporaryDir dir;
    QStringList args{command, device.name(), QStringLiteral("--reconnect")};
    // No count is given, so the send goes on until it is interrupted.
    if (command == QLatin1String("send"))
        args << QStringLiteral("--interval") << QStringLiteral("50");
    // The sequence's file goes before the device. Its loop of 100,000 turns with 50 ms each lasts
    // far longer than the test, so it is still sending when the device returns.
    if (command == QLatin1String("run"))
        args.insert(1, WriteFile(dir.path(), QStringLiteral("soak.seq"),
                                 "repeat 100000\n  send " + HexBytes("AA", 25).toLatin1() +
                                     " ??\n  wait 50 ms\nend\n"));
    Background cli(args);
    // A frame that has reached the device proves that the port is open. The monitor sends nothing,
    // so for it the message has to do.
    if (sending)
        QVERIFY(device.received() >= 26);
    else
        QVERIFY(cli.says(QStringLiteral("(Ctrl+C ends)")));

    device.goAway();
    QVERIFY(cli.says(QStringLiteral("; waiting for it to come back (Ctrl+C ends)")));
    QVERIFY(cli.running());
    QVERIFY(device.comeBack());
    // The return must be told in two places: on standard error with the device's name, and as a
    // line in the log, so that a reader of the output sees the gap.
    QVERIFY(cli.says(device.name() + QStringLiteral(" is back")));
    QVERIFY(WaitUntil([&] { return cli.out().contains(QLatin1String("<Message> reconnected")); },
                      5000));
    if (sending) {
        // What the new device has received up to now is thrown away, so the frame counted next
        // shows that sending goes on.
        device.drain();
        QVERIFY(device.received() >= 26);
    } else {
        // What the new device sends is shown (written again until it is: a server opens its
        // device once the client is connected).
        const std::vector<std::uint8_t> bytes = Bytes("back again");
        // The timer is not started until the first write, and an invalid one counts as due: the
        // text is written at once and then again about every 200 ms until it shows.
        QElapsedTimer since;
        QVERIFY(WaitUntil(
            [&] {
                // 62 61 63 6B is "back" in ASCII. The start is enough, as the rest may arrive as
                // another chunk.
                if (cli.out().contains(QLatin1String("Rece Buffer :  62 61 63 6B")))
                    return true;
                if (!since.isValid() || since.elapsed() > 200) {
                    device.device().writeAll(bytes.data(), bytes.size(), 1000);
                    since.start();
                }
                return false;
            },
            10000));
    }
    const Result r = cli.interrupt();
    QCOMPARE(r.status, command == QLatin1String("run") ? 1 : 0); // a run stopped is no pass
    QVERIFY2(!r.out.contains(QLatin1String("FAIL line 2")), qPrintable(r.out));
    // One loss and one return, each told once, however many attempts at opening lay between them.
    QCOMPARE(r.err.count(QLatin1String("waiting for it to come back")), 1);
    QCOMPARE(r.err.count(QLatin1String(" is back")), 1);
}

void TestCli::bytesAServerSendsAtConnectAreShown_data()
{
    QTest::addColumn<int>("size");
    for (const int n : {1, 26, 30000, 32767, 40000})
        QTest::addRow("%d bytes", n) << n;
}

void TestCli::bytesAServerSendsAtConnectAreShown()
{
    // A server that sends as soon as it accepts, then closes: every byte is shown, then the
    // server's going ends the command.
    QFETCH(int, size);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QByteArray bytes(size, Qt::Uninitialized);
    // 7 is odd, so the values pass through all 256 before they repeat. A byte lost, doubled or
    // moved shifts the pattern and shows in the comparison.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 1);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *client = server.nextPendingConnection();
        // Closing from this side lets Qt send what is still queued first, so the large sizes are
        // not cut short by the server.
        client->write(bytes);
        client->disconnectFromHost();
    });
    // The server lives in this process; it accepts and sends because Run() turns the event loop
    // while it waits.
    const Result r = Run({QStringLiteral("monitor"),
                          QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort())});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(QStringLiteral("%1 bytes received in").arg(size)), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("the server closed the connection")), qPrintable(r.err));
    QByteArray shown;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(QLatin1String("Rece Buffer :  "));
        QVERIFY2(at >= 0, qPrintable(line));
        // The prefix is 15 characters including its two spaces. The bytes are put together again
        // from all lines, since nothing fixes how many make up a line.
        shown += QByteArray::fromHex(line.mid(at + 15).toLatin1());
    }
    // The sizes come first because a failure then shows two numbers instead of the contents.
    QCOMPARE(shown.size(), bytes.size());
    QVERIFY(shown == bytes);
}

// Feeds the monitor a stream with a stray byte, a frame cut in two, a damaged frame and a whole
// one. It must find the borders by itself and account for each byte.
void TestCli::monitorPrintsCheckedFramesUntilInterrupted()
{
    Pty pty(nullptr);
    Background monitor({QStringLiteral("monitor"), QString::fromStdString(pty.path()),
                        QStringLiteral("--print-frames")});
    QVERIFY(monitor.says(QStringLiteral("listening on ")));

    hexframe::SendFrame frame;
    frame.reset();
    std::vector<std::uint8_t> bytes(frame.bytes().begin(), frame.bytes().end());
    std::vector<std::uint8_t> bad = bytes;
    // E9 becomes E8 while the checksum stays 98, so the frame is found by its header and length
    // but does not add up.
    bad[3] ^= 1;                               // its checksum no longer holds
    std::vector<std::uint8_t> stream = {0x55}; // junk before the first frame
    stream.insert(stream.end(), bytes.begin(), bytes.begin() + 10);
    // 11 bytes: the stray one and the first 10 of the frame. The monitor has to keep them until
    // the other 16 arrive.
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
    // The damaged frame is shown with its bytes, not dropped, and the frame right behind it is
    // still found. The first 11 characters of `hex` are the four bytes that are written out anew.
    QCOMPARE(WithoutStamps(Lines(r.out)),
             (QStringList{QStringLiteral("Frame ok : ") + hex,
                          QStringLiteral("Frame checksum error : AA 00 03 E8") + hex.mid(11),
                          QStringLiteral("Frame ok : ") + hex}));
    // One stray byte and three frames of 26 make 79; the frames' line below has the same bytes as
    // 2 ok, 1 bad and 1 skipped.
    QVERIFY2(r.err.contains(QLatin1String("79 bytes received in ")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QLatin1String("frames: 2 ok, 1 bad, 1 skipped")), qPrintable(r.err));
}

// Makes a recording with a real send, converts it in each way there is to ask for text or CSV, and
// then damages one byte to see that the rest can still be had.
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
    // The second turn has no option, so the CSV has to follow from the file's name alone.
    for (const QStringList &asked : {QStringList{QStringLiteral("--csv")}, QStringList{}}) {
        const QString csvPath = dir.filePath(QStringLiteral("run.csv"));
        // The file of the turn before is removed, so that the second check cannot read its rows.
        QFile::remove(csvPath);
        const Result csv =
            Run(QStringList{QStringLiteral("convert"), recording, QStringLiteral("-o"), csvPath} +
                asked);
        QCOMPARE(csv.status, 0);
        QFile written(csvPath);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray rows = written.readAll();
        QVERIFY(rows.startsWith("time,delta_us,kind,length,hex\r\n"));
        // The heading and eight lines, each ended by CR and LF.
        QCOMPARE(rows.count("\r\n"), 1 + 8);
    }

    // A byte changed in the middle: the record that holds it is skipped and named.
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray data = file.readAll();
    // One bit is turned over and the size stays the same, so the records after it keep their
    // places and just a checksum can give the change away.
    data[data.size() / 2] = char(data[data.size() / 2] ^ 0x40);
    // Reading has moved to the end of the file; without going back the data would be appended as a
    // second copy.
    file.seek(0);
    file.write(data);
    file.close();
    const Result damaged = Run({QStringLiteral("convert"), recording, QStringLiteral("--txt")});
    // Status 1 and not 2: the output was produced, but not from all of the recording.
    QCOMPARE(damaged.status, 1);
    QVERIFY2(damaged.err.contains(QLatin1String(": damaged at byte ")), qPrintable(damaged.err));
    // Of the eight lines one is missing, the one whose record was hit; the records behind it are
    // still read.
    QCOMPARE(Lines(damaged.out).size(), 7);
}

// Writes recordings by hand, for cases that a live run does not give: a definition that changes
// midway, one that does not read, a frame spread over two lines, and the older version that names
// no definition.
void TestCli::fieldsConvertByTheRecordingsDefinitions()
{
    QTemporaryDir dir;
    QFile modbusFile(Frames("modbus-rtu-8.toml"));
    QVERIFY(modbusFile.open(QIODevice::ReadOnly));
    const std::string modbus = modbusFile.readAll().toStdString();
    // Other frames that share a field's name with the first definition's, and name a value
    // with what CSV must quote.
    const std::string other = "version = 1\n[length]\nfixed = 4\n[checksum]\nkind = \"xor8\"\n"
                              "[[field]]\nname = \"function\"\noffset = 0\ntype = \"u8\"\n"
                              "values = { 7 = 'say \"hi\", then go' }\n"
                              "[[field]]\nname = \"extra\"\noffset = 1\ntype = \"u8\"\n";
    const std::string recording = dir.filePath(QStringLiteral("marks.hxrec")).toStdString();
    {
        using hexframe::LineKind;
        using hexframe::SessionMark;
        using B = std::vector<std::uint8_t>;
        // The block ends the writer's life before the recording is converted, so that the file is
        // complete. Its lines are timed by the numbers given, which makes the deltas known in
        // advance.
        hexframe::RecordingWriter writer(hexframe::RecordingWriter::AtPath{recording}, 0,
                                         [](const std::system_error &) {});
        // A mark puts the text of the definition itself into the recording. It holds for the lines
        // after it, until another one that can be read.
        writer.appendMark(SessionMark::Definition, 1000, Bytes(modbus));
        writer.append(LineKind::Send, 1000, B{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD});
        // A frame that ends in the line after the one it starts in, and one more there.
        writer.append(LineKind::Received, 2000, B{0x01, 0x06, 0x00, 0x01});
        // The first four bytes complete 01 06 00 01 from the line before; the other eight are a
        // frame of their own. Both frames must come out whole, below the line that completes them.
        writer.append(LineKind::Received, 3000,
                      B{0x00, 0x0A, 0x58, 0x0D, 0x01, 0x06, 0x00, 0x02, 0x00, 0x0B, 0x69, 0xCD});
        writer.appendMark(SessionMark::Definition, 4000, Bytes(other));
        // 07 and 05 with exclusive or give 02, the checksum of this four-byte frame under the
        // second definition.
        writer.append(LineKind::Received, 5000, B{0x07, 0x05, 0x00, 0x02});
        // A definition that does not read leaves the one in force.
        writer.appendMark(SessionMark::Definition, 6000, Bytes("version = 1\n[length]\n"));
        // The same bytes as before: they must give the same fields, which shows that the
        // unreadable definition between them has replaced nothing.
        writer.append(LineKind::Received, 7000, B{0x07, 0x05, 0x00, 0x02});
        writer.append(LineKind::Text, 8000, Bytes("done"));
    }
    const QString path = QString::fromStdString(recording);
    const Result csv = Run({QStringLiteral("convert"), path, QStringLiteral("--fields")});
    // The unreadable definition counts as damage, so the status is 1 although every row is
    // written.
    QCOMPARE(csv.status, 1);
    QVERIFY2(csv.err.contains(QLatin1String(": damaged at byte ")) &&
                 csv.err.contains(QLatin1String("a frame definition that does not read (line ")),
             qPrintable(csv.err));
    // Of this definition `function` has a column, since the first one uses the name too, and
    // `extra` has none. The value's name holds a comma and quotes, so it is quoted and its quotes
    // are doubled. Device, register and count stay empty.
    const QString otherFrame =
        QStringLiteral(",frame,4,07 05 00 02,,7,\"say \"\"hi\"\", then go\",,");
    // The heading follows the first definition. Deltas are counted between lines: 3000 to 5000
    // gives 2000, with the mark at 4000 left out. A frame's row has no delta and comes after the
    // row that completes it.
    QCOMPARE(
        RowsWithoutTimes(csv.out),
        (QStringList{QStringLiteral("delta_us,kind,length,hex,device,function,function_name,"
                                    "register,count"),
                     QStringLiteral(",send,8,01 03 00 00 00 0A C5 CD,,,,,"),
                     QStringLiteral("1000,receive,4,01 06 00 01,,,,,"),
                     QStringLiteral("1000,receive,12,00 0A 58 0D 01 06 00 02 00 0B 69 CD,,,,,"),
                     QStringLiteral(",frame,8,01 06 00 01 00 0A 58 0D,1,6,write register,1,10"),
                     QStringLiteral(",frame,8,01 06 00 02 00 0B 69 CD,1,6,write register,2,11"),
                     QStringLiteral("2000,receive,4,07 05 00 02,,,,,"), otherFrame,
                     QStringLiteral("2000,receive,4,07 05 00 02,,,,,"), otherFrame,
                     QStringLiteral("1000,text,4,done,,,,,")}));
    // It names its frames: another definition for it is refused, and nothing is written.
    const QString out = dir.filePath(QStringLiteral("out.csv"));
    const Result refused =
        Run({QStringLiteral("convert"), path, QStringLiteral("--fields"),
             QStringLiteral("--frames"), Frames("xor-10.toml"), QStringLiteral("-o"), out});
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.err.contains(QLatin1String("names its own frame definition")),
             qPrintable(refused.err));
    // A refusal must come before the output is opened, or it would leave an empty file, or destroy
    // one that was there.
    QVERIFY(!QFile::exists(out));

    // A recording of version 2 names none: --frames gives them, else they are the default
    // frame's.
    std::vector<std::uint8_t> old;
    hexframe::recording::EncodeHeader(old, 0);
    // EncodeHeader() has written the present version and a checksum over it. With the version set
    // to 2 the checksum over the first 20 bytes must be made anew, or the header would be taken
    // for damaged.
    old[8] = 2;
    const std::uint32_t crc = hexframe::Crc32c(std::span(old).first(20));
    // The checksum fills the four bytes after the first 20, lowest byte first: shifts of 0, 8, 16
    // and 24.
    for (int i = 0; i < 4; ++i)
        old[20 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
    hexframe::recording::EncodeRecord(
        old, 0, hexframe::LineKind::Received, 1000,
        std::vector<std::uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD});
    const QString oldPath =
        WriteFile(dir.path(), QStringLiteral("old.hxrec"),
                  QByteArray(reinterpret_cast<const char *>(old.data()), qsizetype(old.size())));
    const Result given = Run({QStringLiteral("convert"), oldPath, QStringLiteral("--fields"),
                              QStringLiteral("--frames"), Frames("modbus-rtu-8.toml")});
    QCOMPARE(given.status, 0);
    // The heading and the line's own row are skipped; what is left is the frame that the given
    // definition finds.
    QCOMPARE(RowsWithoutTimes(given.out).mid(2),
             QStringList{QStringLiteral(",frame,8,01 03 00 00 00 0A C5 CD,1,3,read holding "
                                        "registers,0,10")});
    const Result byDefault = Run({QStringLiteral("convert"), oldPath, QStringLiteral("--fields")});
    QCOMPARE(byDefault.status, 0);
    // The default frame has 26 bytes, so the 8 here hold none: there is no frame row, and no
    // further columns as this frame names no fields.
    QCOMPARE(RowsWithoutTimes(byDefault.out),
             (QStringList{QStringLiteral("delta_us,kind,length,hex"),
                          QStringLiteral(",receive,8,01 03 00 00 00 0A C5 CD")}));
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
        // 100,000 lines of about 120 characters make some 12 MB of text, against the 64 KiB that a
        // Linux pipe holds by default. The program cannot finish while nobody reads.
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
    // SigBlk in /proc is the mask of blocked signals in hexadecimal, with signal n at bit n - 1;
    // SIGINT is 2, so its bit has the value 2. A program that takes signals through a descriptor
    // blocks them first. A signal sent before that would simply kill it.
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
    // Sleeps instead of using WaitUntil(), whose event loop would read the program's output and
    // let the conversion run on. The limit is at least 10 s.
    for (int i = 0; i < 10000 && !interruptsBlocked(); ++i)
        QThread::msleep(1);
    QVERIFY(interruptsBlocked());
    ::kill(pid_t(process.processId()), SIGINT);
    // From here the event loop turns and takes the output off the pipe, so the write that was
    // stuck can return and the program can act on the interrupt.
    QVERIFY(WaitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QLatin1String("interrupted, the output is incomplete")), qPrintable(err));
    // Fewer lines than the recording has: the conversion really stopped, and did not just report
    // an interrupt after finishing.
    QVERIFY(process.readAllStandardOutput().count('\n') < 100'000);
}

void TestCli::aSequenceRunsWithAVerdictAStep_data()
{
    QTest::addColumn<QString>("device"); // respond's rules, or "hang up": a device that goes
    QTest::addColumn<QString>("within");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("cases");       // steps run: in the output and the JUnit report
    QTest::addColumn<QString>("failure"); // the failure's text (a pattern), or empty
    // The note is one step and three turns of send and expect are six, 7 together. Where the first
    // expect fails there are 3: the note, one send and that expect. For the device that goes away
    // -1 means that the number varies.
    QTest::newRow("every answer right")
        << AckRule() << QStringLiteral("2 s") << 0 << 7 << QString();
    // Answered with 81 where the sequence expects 80.
    QTest::newRow("a wrong answer")
        << AckRule().replace(QLatin1String("-> AA 80"), QLatin1String("-> AA 81"))
        << QStringLiteral("300 ms") << 1 << 3
        << QStringLiteral(
               R"(^seq\.txt, line 4: no frame matched within 300\.000 ms \(1 other frame came\)$)");
    // No device answers within a microsecond.
    QTest::newRow("a late answer") << AckRule() << QStringLiteral("1 us") << 1 << 3
                                   << QStringLiteral(R"(^seq\.txt, line 4: )");
    // Gone as it answers the second frame: that answer may come through or be lost with it, and
    // the hang-up may be seen before a write, after it or not at all; whichever, the step of
    // the second or third turn that needed the device fails, and the run ends there.
    QTest::newRow("the device goes away")
        << QStringLiteral("hang up") << QStringLiteral("500 ms") << 1 << -1
        << QStringLiteral(R"(^seq\.txt, line [34]: (the port closed|the port is not open|)"
                          R"(the write failed|no frame matched within 500\.000 ms)$)");
}

// Runs one sequence against a device that answers rightly, wrongly, too late or not to the end.
// The printed verdicts, the summary, the status and the report must tell the same story.
void TestCli::aSequenceRunsWithAVerdictAStep()
{
    QFETCH(QString, device);
    QFETCH(QString, within);
    QFETCH(int, status);
    QFETCH(int, cases);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString frame =
        QStringLiteral("AA 00 03 E9 01 00 00 01 ") + QStringList(17, "00").join(' ');
    const QString sequence =
        WriteFile(dir.path(), QStringLiteral("seq.txt"),
                  (QStringLiteral("note \"three reads\"\nrepeat 3\n  send %1 ??\n"
                                  "  expect AA 80 %2 within %3\nend\n")
                       .arg(frame, QStringList(24, "??").join(' '), within))
                      .toUtf8());
    const QString junit = dir.filePath(QStringLiteral("report.xml"));

    // One of the two pairs of objects is made, depending on the row. They are destroyed in reverse
    // order: the responder before the terminals it uses, the scripted device before the terminal
    // it refers to.
    std::unique_ptr<PtyPair> pair;
    std::unique_ptr<Background> responder;
    std::unique_ptr<Pty> pty;
    std::unique_ptr<ScriptedDevice> scripted;
    QString path;
    if (device == QLatin1String("hang up")) {
        pty = std::make_unique<Pty>(nullptr);
        scripted = std::make_unique<ScriptedDevice>(*pty);
        scripted->hangUpAfter = 2;
        path = QString::fromStdString(pty->path());
    } else {
        pair = std::make_unique<PtyPair>(dir);
        QVERIFY(pair->ready());
        responder = std::make_unique<Background>(
            QStringList{QStringLiteral("respond"), pair->device, QStringLiteral("--rules"),
                        WriteRules(dir, device)});
        QVERIFY(responder->says(QStringLiteral("answering on ")));
        path = pair->host;
    }
    const Result r = Run({QStringLiteral("run"), sequence, path, QStringLiteral("--junit"), junit});
    QVERIFY2(r.status == status, qPrintable(r.err + r.out));
    const QStringList lines = WithoutStamps(Lines(r.out));
    const int verdicts =
        int(lines.filter(QRegularExpression(QStringLiteral("^(PASS|FAIL) line "))).size());
    // The first turn is certain to succeed, 3 steps with the note. The failure then comes at the
    // earliest with the second send, the 4th step, and at the latest with the third expect, the
    // 7th.
    if (cases >= 0)
        QCOMPARE(verdicts, cases);
    else
        QVERIFY2(verdicts >= 4 && verdicts <= 7, qPrintable(r.out + r.err));
    QVERIFY2(lines.contains(QStringLiteral("<Note> three reads")), qPrintable(r.out));
    // A verdict inside a loop names its turn, so the last one can be told from the same line's
    // earlier ones; the time taken is left open.
    if (status == 0)
        QVERIFY2(
            !lines
                 .filter(QRegularExpression(QStringLiteral(
                     R"(^PASS line 4: expect AA 80( \?\?){24} within 2 s \(turn 3\) in \d+\.\d{3} ms$)")))
                 .isEmpty(),
            qPrintable(r.out));
    QVERIFY2(r.err.contains(status == 0 ? QLatin1String("failed: passed")
                                        : QLatin1String("failed: FAILED")),
             qPrintable(r.err));

    // The report: a test case a step run, the failure with its file and line.
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int testcases = 0;
    QStringList failures;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testcase"))
            ++testcases;
        else if (xml.name() == QLatin1String("failure"))
            failures << xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // The report must have a case for each step that was run and none for steps that were not
    // reached.
    QCOMPARE(testcases, verdicts);
    if (failure.isEmpty()) {
        QVERIFY(failures.isEmpty());
    } else {
        QCOMPARE(failures.size(), 1);
        QVERIFY2(QRegularExpression(failure).match(failures[0]).hasMatch(),
                 qPrintable(failures[0]));
    }
}

// Checks "expect nothing" in both directions against a real Modbus slave: silence must pass, and a
// frame must fail the step and be shown.
void TestCli::expectNothingOfAModbusSlave()
{
    // pymodbus's slave executes a write to device 0, a broadcast, without answering it, and
    // echoes a write to its own device 1.
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY(pair.ready());
    QProcess slave;
    // Errors of the script land in the same text as its "ready", and its error channel does not
    // have to be read separately.
    slave.setProcessChannelMode(QProcess::MergedChannels);
    slave.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(HEXFRAME_SOURCE "/tests/modbus_slave.py"), pair.device});
    QByteArray said;
    // The slave must have its end of the pair open before the run starts. Otherwise the silence on
    // the first write would prove nothing, as nobody would have received it.
    QVERIFY(WaitUntil(
        [&] {
            said += slave.readAll();
            return said.contains("ready");
        },
        10000));
    // The last step is bound to fail. "or continue" lets a run go past a failed expect, so even an
    // unexpected answer to the first write would leave four verdicts to look at.
    const QString sequence = WriteFile(dir.path(), QStringLiteral("seq.txt"),
                                       "send 00 06 00 01 00 2A ?? ??\n"
                                       "expect nothing within 200 ms or continue\n"
                                       "send 01 06 00 01 00 2B ?? ??\n"
                                       "expect nothing within 200 ms or continue\n");
    const QString junit = dir.filePath(QStringLiteral("report.xml"));
    const Result r = Run({QStringLiteral("run"), sequence, pair.host, QStringLiteral("--frames"),
                          Frames("modbus-rtu-8.toml"), QStringLiteral("--junit"), junit});
    // The slave is ended before the checks, none of which can then leave it running.
    slave.terminate();
    slave.waitForFinished(5000);
    // "or continue" lets the run go on, but the failed step still fails the run.
    QVERIFY2(r.status == 1, qPrintable(r.err + r.out));
    const QStringList verdicts =
        WithoutStamps(Lines(r.out)).filter(QRegularExpression(QStringLiteral("^(PASS|FAIL) ")));
    QCOMPARE(verdicts.size(), 4);
    // The sends have verdicts of their own, so the two expects are at 1 and 3. The verdict leaves
    // out "or continue", which is no part of what was expected.
    QCOMPARE(verdicts[1], QStringLiteral("PASS line 2: expect nothing within 200 ms"));
    // 01 06 00 01 00 2B 98 15 is the second write as it went out with its checksum: the slave
    // echoes it. The time it took is left open.
    QVERIFY2(QRegularExpression(QStringLiteral(R"(^FAIL line 4: expect nothing within 200 ms: )"
                                               R"(a frame came after \d+\.\d{3} ms: )"
                                               R"(01 06 00 01 00 2B 98 15$)"))
                 .match(verdicts[3])
                 .hasMatch(),
             qPrintable(verdicts[3]));
    QFile file(junit);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList cases;
    QStringList failures;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testcase"))
            cases << xml.attributes().value(QStringLiteral("name")).toString();
        else if (xml.name() == QLatin1String("failure"))
            failures << xml.readElementText();
    }
    // The report names a case as the verdict does, without the PASS or FAIL in front.
    QCOMPARE(cases[1], QStringLiteral("line 2: expect nothing within 200 ms"));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].startsWith(QLatin1String("seq.txt, line 4: a frame came after ")),
             qPrintable(failures[0]));
}

// Provides main() with the application object, whose event loop the waits and the window rely on.
// The generated code is included after it because the class with its slots is declared in a source
// file and not in a header.
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
