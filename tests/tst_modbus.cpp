// Modbus RTU against real peers, by the shipped modbus-rtu.toml, on pairs of pseudo-terminals
// (socat): Debian's mbpoll (a master on libmodbus, which checks every length and CRC) reading
// and writing through `hexframe-cli respond`, and a test sequence run by `hexframe-cli run
// --junit` against a pymodbus slave (tests/modbus_values.py).

#include "support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>

namespace {

// Each test builds a serial line out of processes. The slave is started on one end of a PtyPair
// and must report that it is ready before the master opens the other end, or the first request
// could go unheard. The program under test is the slave in one test and the master in the other,
// so both roles meet an independent peer. Program gathers output only inside says() and
// finished(), so out() and err() are read after one of those. Locals are destroyed in reverse
// order: the peers stop before the pair, and the pair before its directory is removed.
const QString Cli = QStringLiteral(HEXFRAME_CLI);
const QString Modbus = QStringLiteral(HEXFRAME_FRAMES "/modbus-rtu.toml");

// Returns an empty path if the file cannot be opened. QFile's destructor flushes and closes it
// before the caller has the path, so a program started with that path reads the whole text.
QString Write(const QTemporaryDir &dir, const QString &name, const QString &text)
{
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return path;
}

// A program in the background, until it ends or is interrupted.
class Program
{
public:
    Program(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
    }
    ~Program()
    {
        // A failed QVERIFY returns from the test at once, so the program may still be running
        // here. Waiting after the kill keeps it from holding its terminal when the next row
        // starts.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Waits until it has said `text` on standard error or output.
    bool says(const QString &text)
    {
        // The search covers everything said since the start, not just the newest piece, so a text
        // that arrives in two reads is still found, and so is one said before the call.
        return WaitUntil(
            [&] {
                read();
                return m_err.contains(text) || m_out.contains(text);
            },
            10000);
    }
    bool finished(int timeoutMs = 30000)
    {
        // The result of the wait is not needed, because the state is asked again below. The read
        // after it collects what the program wrote just before it ended.
        WaitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
        read();
        // True only for a program that ended by itself; a crash or death by a signal gives false.
        // The exit code is not judged here: callers compare status().
        return m_process.state() == QProcess::NotRunning &&
               m_process.exitStatus() == QProcess::NormalExit;
    }
    // Interrupts it (SIGINT) and waits for its end.
    bool interrupt()
    {
        // Once the process has ended its processId() is 0, and kill(0, SIGINT) would signal the
        // whole process group, this test included.
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), SIGINT);
        // SIGINT left to its default action counts as a crash exit, so this is true only if the
        // program catches the signal and exits in its own way.
        return finished(10000);
    }
    // Means something only after finished() has returned true.
    int status() const { return m_process.exitCode(); }
    const QString &out() const { return m_out; }
    const QString &err() const { return m_err; }

private:
    void read()
    {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        m_err += QString::fromUtf8(m_process.readAllStandardError());
    }

    QProcess m_process;
    QString m_out;
    QString m_err;
};

// Two pseudo-terminals wired to each other, as scripts/loopback.sh makes them.
class PtyPair
{
public:
    // Members are initialised in the order they are declared, so `slave` and `master` must stay
    // above m_socat, whose arguments use them.
    explicit PtyPair(const QTemporaryDir &dir)
        : slave(dir.filePath(QStringLiteral("slave"))),
          master(dir.filePath(QStringLiteral("master"))),
          m_socat(QStringLiteral(HEXFRAME_SOURCE "/scripts/loopback.sh"),
                  {QStringLiteral("--pair"), slave, master})
    {
        // A constructor cannot report a failed wait, so each test checks ready() itself before it
        // uses the paths.
        WaitUntil([&] { return ready(); }, 10000);
    }
    bool ready() const { return QFile::exists(slave) && QFile::exists(master); }

    const QString slave;  // the Modbus slave's end
    const QString master; // the master's

private:
    Program m_socat;
};

// A reply of `count` registers holding 1000 + their number.
QString RegistersReply(int function, int count)
{
    QString reply = QStringLiteral("01 %1 %2")
                        .arg(function, 2, 16, QLatin1Char('0'))
                        .arg(2 * count, 2, 16, QLatin1Char('0'));
    for (int i = 0; i < count; ++i)
        reply += QStringLiteral(" %1 %2")
                     .arg((1000 + i) >> 8, 2, 16, QLatin1Char('0'))
                     .arg((1000 + i) & 0xFF, 2, 16, QLatin1Char('0'));
    return reply.toUpper() + QStringLiteral(" ?? ??");
}

// The lines mbpoll prints for the values of RegistersReply, so the 1000 must be the same in both.
// mbpoll numbers from 1: a count of 3 gives 1000 at [1] to 1002 at [3].
QStringList RegisterLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("[%1]: \t%2").arg(i + 1).arg(1000 + i);
    return lines;
}

} // namespace

class TestModbus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void mbpollAgainstRespond_data();
    void mbpollAgainstRespond();
    void sequenceAgainstPymodbus();
};

// Runs once before the tests, and a failure here skips them all, so a missing tool is named
// instead of showing up as a timeout.
void TestModbus::initTestCase()
{
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty(),
             "mbpoll is missing (scripts/deps.sh installs it)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(),
             "socat is missing (scripts/deps.sh installs it)");
}

void TestModbus::mbpollAgainstRespond_data()
{
    // Each rule matches only the request mbpoll should send: any other would go unanswered,
    // and mbpoll would time out.
    QTest::addColumn<QStringList>("arguments"); // mbpoll's, before the device
    QTest::addColumn<QStringList>("values");    // to write, after it
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines"); // what mbpoll prints, in order
    // Reference 1 goes out as address 0, which is why the rules have 00 00 there. The final -1
    // makes mbpoll poll once; without it, it would poll on and finished() would time out.
    const auto read = [](const char *type, int count) {
        return QStringList{QStringLiteral("-t"), QLatin1String(type),  QStringLiteral("-r"),
                           QStringLiteral("1"),  QStringLiteral("-c"), QString::number(count),
                           QStringLiteral("-1")};
    };
    // Bits are packed lowest first: 05 is binary 101, so coils 1 to 3 read 1, 0, 1.
    QTest::newRow("coils") << read("0", 3) << QStringList()
                           << "01 01 00 00 00 03 ?? ?? -> 01 01 01 05 ?? ??" << 0
                           << QStringList{"[1]: \t1", "[2]: \t0", "[3]: \t1"};
    QTest::newRow("discrete inputs")
        << read("1", 3) << QStringList() << "01 02 00 00 00 03 ?? ?? -> 01 02 01 06 ?? ??" << 0
        << QStringList{"[1]: \t0", "[2]: \t1", "[3]: \t1"};
    QTest::newRow("one holding register")
        << read("4", 1) << QStringList() << "01 03 00 00 00 01 ?? ?? -> 01 03 02 00 2A ?? ??" << 0
        << QStringList{"[1]: \t42"};
    // 125 is the most registers one Modbus read may ask for. Its reply takes 3 + 250 + 2 = 255
    // bytes, and its count still fits the two hex digits of the request: 7D.
    for (const int count : {3, 125}) {
        const QString request =
            QStringLiteral("00 00 00 %1 ?? ?? -> ").arg(count, 2, 16, QLatin1Char('0')).toUpper();
        QTest::addRow("%d holding registers", count)
            << read("4", count) << QStringList() << "01 03 " + request + RegistersReply(3, count)
            << 0 << RegisterLines(count);
        QTest::addRow("%d input registers", count)
            << read("3", count) << QStringList() << "01 04 " + request + RegistersReply(4, count)
            << 0 << RegisterLines(count);
    }
    QTest::newRow("one input register")
        << read("3", 1) << QStringList() << "01 04 00 00 00 01 ?? ?? -> 01 04 02 03 E8 ?? ??" << 0
        << RegisterLines(1);
    // Reference 5 is address 4, and 42 is 2A. mbpoll writes a single value with function 06, whose
    // reply repeats the request.
    QTest::newRow("writing one register") << QStringList{"-t", "4", "-r", "5"} << QStringList{"42"}
                                          << "01 06 00 04 00 2A ?? ?? -> == == == == == == ?? ??"
                                          << 0 << QStringList{"Written 1 references."};
    // Several values go by function 10 (hex): 3 registers, 6 bytes, then the data. The reply
    // repeats only the first six bytes, up to the register count.
    QTest::newRow("writing three registers")
        << QStringList{"-t", "4", "-r", "1"} << QStringList{"1", "2", "3"}
        << "01 10 00 00 00 03 06 00 01 00 02 00 03 ?? ?? -> == == == == == == ?? ??" << 0
        << QStringList{"Written 3 references."};
    // Reference 100 is address 99, hex 63. An exception reply has the function with its top bit
    // set, 03 becoming 83, then the code 02; mbpoll then exits with 1.
    QTest::newRow("an exception: illegal data address")
        << QStringList{"-t", "4", "-r", "100", "-c", "1", "-1"} << QStringList()
        << "01 03 00 63 00 01 ?? ?? -> 01 83 02 ?? ??" << 1
        << QStringList{"Read output (holding) register failed: Illegal data address"};
}

void TestModbus::mbpollAgainstRespond()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, values);
    QFETCH(QString, rule);
    QFETCH(int, status);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY2(pair.ready(), "socat made no pair");
    const QString rules = Write(dir, QStringLiteral("rules.txt"), rule + QLatin1Char('\n'));
    Program responder(Cli, {QStringLiteral("respond"), pair.slave, QStringLiteral("--frames"),
                            Modbus, QStringLiteral("--rules"), rules});
    QVERIFY2(responder.says(QStringLiteral("answering on ")), qPrintable(responder.err()));

    // The order matters: options, then the device, then the values to write. Slave address 1 is
    // the 01 that begins every rule.
    Program mbpoll(QStringLiteral("mbpoll"),
                   QStringList{"-m", "rtu", "-a", "1", "-b", "9600", "-P", "none", "-o", "2"} +
                       arguments + QStringList{pair.master} + values);
    QVERIFY(mbpoll.finished());
    const QString said = mbpoll.out() + mbpoll.err();
    QVERIFY2(mbpoll.status() == status, qPrintable(said));
    // Its lines in order, each whole.
    const QStringList printed = said.split(QLatin1Char('\n'));
    qsizetype from = 0;
    for (const QString &line : lines) {
        // Whole lines are compared, so "[1]: \t1" does not match "[1]: \t1000". The search resumes
        // at the line just found, not after it, so the lines of one row must differ from each
        // other.
        from = printed.indexOf(line, from);
        QVERIFY2(from >= 0, qPrintable(QStringLiteral("no line '%1' in:\n%2").arg(line, said)));
    }

    QVERIFY(responder.interrupt());
    // Exactly one frame: a request that mbpoll had to repeat would fail here even if its values
    // came out right.
    QVERIFY2(responder.err().contains(QLatin1String("1 frames answered, 0 matched no rule, 0 bad")),
             qPrintable(responder.err()));
}

void TestModbus::sequenceAgainstPymodbus()
{
    QTemporaryDir dir;
    PtyPair pair(dir);
    QVERIFY2(pair.ready(), "socat made no pair");
    Program slave(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(HEXFRAME_SOURCE "/tests/modbus_values.py"), pair.slave});
    QVERIFY2(slave.says(QStringLiteral("serving")),
             "the pymodbus slave did not start (scripts/deps.sh installs python3-pymodbus)");
    const QString sequence = Write(dir, QStringLiteral("slave.seq"), QStringLiteral(R"(
frame holding = 01 03 00 00 00 03 ?? ??
send holding
expect 01 03 06 00 2A 00 2B 00 2C ?? ?? within 1 s
send 01 06 00 01 00 07 ?? ??
expect 01 06 00 01 00 07 ?? ?? within 1 s
send 01 10 00 02 00 02 04 00 0A 00 0B ?? ??
expect 01 10 00 02 00 02 ?? ?? within 1 s
send holding
expect 01 03 06 00 2A 00 07 00 0A ?? ?? within 1 s
send 01 04 00 00 00 01 ?? ??
expect 01 04 02 00 07 ?? ?? within 1 s
send 01 01 00 00 00 03 ?? ??
expect 01 01 01 05 ?? ?? within 1 s
send 01 02 00 00 00 03 ?? ??
expect 01 02 01 06 ?? ?? within 1 s
note "a device that is not on the line: no answer"
send 02 03 00 00 00 01 ?? ??
expect nothing within 300 ms
note "an address the slave does not have"
send 01 03 00 C8 00 01 ?? ??
expect 01 83 02 ?? ?? within 1 s
)"));
    const QString report = dir.filePath(QStringLiteral("report.xml"));
    Program run(Cli, {QStringLiteral("run"), sequence, pair.master, QStringLiteral("--frames"),
                      Modbus, QStringLiteral("--junit"), report});
    QVERIFY(run.finished());
    QVERIFY2(run.status() == 0, qPrintable(run.out() + run.err()));

    // Every step a test case, none failed: nothing came from the device that is not there, and
    // the exception's expect is last.
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList cases;
    int failures = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testcase"))
            cases << xml.attributes().value(QStringLiteral("name")).toString();
        else if (xml.name() == QLatin1String("failure"))
            ++failures;
    }
    // atEnd() is also true after a parse error, so a report cut short would end the loop quietly
    // without this check.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(cases.size(), 20);
    QCOMPARE(failures, 0);
    QVERIFY(cases.contains(QStringLiteral("line 19: expect nothing within 300 ms")));
    QCOMPARE(cases.last(), QStringLiteral("line 22: expect 01 83 02 ?? ?? within 1 s"));
}

QTEST_GUILESS_MAIN(TestModbus)
#include "tst_modbus.moc"
