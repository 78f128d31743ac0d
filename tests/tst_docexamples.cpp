// Every example in the README, docs/*.md and the manual pages (dist/*.1), run or read as a
// user would: so that none drifts from what the programs accept. Each example is marked,
// invisibly on the page, with what it is:
//
//   <!-- example: KIND [ARGUMENTS] -->   before a Markdown block (fenced, or indented)
//   .\" example: KIND [ARGUMENTS]        before a manual page's .EX or .nf
//
// KIND is one of
//   shell                    run line by line in bash, as typed (HACKING.md says how)
//   definition               a frame definition: read
//   send-list                a send list: read, with the frame definition it names
//   rules [DEF]              reply rules for DEF (a shipped definition; the default frame
//                            unless given): read, and each rule's reply a good frame of DEF
//   sequence [DEF]           a test sequence for DEF: read
//   synopsis                 hexframe-cli's command lines: each option is its command's
//   shown REASON             shown, not run, and why (a lab's server, the window)
// and a rules or sequence example may end in `against PEER`: the rules answer PEER
// (`mbpoll ARGUMENTS`, DEVICE the other end of a pair of pseudo-terminals) from
// `hexframe-cli respond`, or the sequence runs with `hexframe-cli run --junit` against PEER
// (`pymodbus`: the slave of tests/modbus_slave.py). A block that is not marked fails, so that
// a new example cannot go untested.

#include "frame/FrameDefinition.h"
#include "frame/FrameScanner.h"
#include "frame/ReplyRules.h"
#include "frame/SendList.h"
#include "frame/Sequence.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <unistd.h>

namespace {

const QString Source = QStringLiteral(HEXFRAME_SOURCE);
const QString Cli = QStringLiteral(HEXFRAME_CLI);
const QString Frames = QStringLiteral(HEXFRAME_SOURCE "/share/hexframe/frames");

// A block of a page: where it starts, its text, and its mark (empty when it has none).
struct Example
{
    QString page; // relative to the source
    int line = 0; // of its first line of text
    QString mark;
    QStringList lines;
};

// The mark in a line, when it is one.
std::optional<QString> MarkIn(const QString &line, bool roff)
{
    static const QRegularExpression markdown(
        QStringLiteral(R"(^\s*<!-- example:\s*(.*?)\s*-->\s*$)"));
    static const QRegularExpression manual(QStringLiteral(R"(^\.\\" example:\s*(.*?)\s*$)"));
    const QRegularExpressionMatch m = (roff ? manual : markdown).match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

int Indent(const QString &line)
{
    int n = 0;
    while (n < line.size() && line[n] == QLatin1Char(' '))
        ++n;
    return n;
}

// The blocks of a Markdown page: fenced, or indented by four spaces more than the text
// around them (a list item's text is indented by two).
QList<Example> MarkdownExamples(const QString &page, const QStringList &text)
{
    QList<Example> out;
    QString mark;
    int markLine = -1;
    for (int i = 0; i < text.size(); ++i) {
        const QString &line = text[i];
        if (const auto m = MarkIn(line, false)) {
            mark = *m;
            markLine = i;
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const bool fence = line.trimmed().startsWith(QLatin1String("```"));
        const int indent = Indent(line);
        const bool indented = indent >= 4 && i > 0 && text[i - 1].trimmed().isEmpty() &&
                              !line.trimmed().startsWith(QLatin1Char('|')) &&
                              !line.trimmed().startsWith(QLatin1String("- "));
        if (fence || indented) {
            Example e{page, i + 1, markLine >= 0 ? mark : QString(), {}};
            if (fence) {
                const int fenceIndent = indent;
                for (++i; i < text.size() && !text[i].trimmed().startsWith(QLatin1String("```"));
                     ++i)
                    e.lines << text[i].mid(std::min<int>(fenceIndent, Indent(text[i])));
                ++e.line;
            } else {
                for (; i < text.size(); ++i) {
                    if (!text[i].trimmed().isEmpty() && Indent(text[i]) < indent)
                        break;
                    e.lines << text[i].mid(indent);
                }
                --i;
                while (!e.lines.isEmpty() && e.lines.last().trimmed().isEmpty())
                    e.lines.removeLast();
            }
            out << e;
        }
        markLine = -1;
    }
    return out;
}

// A manual page's text as it reads: the escapes it uses resolved.
QString Unroff(QString line)
{
    line.replace(QLatin1String("\\(aq"), QLatin1String("'"));
    line.replace(QLatin1String("\\(dq"), QLatin1String("\""));
    line.replace(QLatin1String("\\-"), QLatin1String("-"));
    line.replace(QLatin1String("\\&"), QString());
    static const QRegularExpression font(QStringLiteral(R"(\\f[BIRP])"));
    line.replace(font, QString());
    line.replace(QLatin1String("\\e"), QLatin1String("\\"));
    line.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return line;
}

// The .EX/.EE and .nf/.fi blocks of a manual page.
QList<Example> ManualExamples(const QString &page, const QStringList &text)
{
    QList<Example> out;
    QString mark;
    bool marked = false;
    for (int i = 0; i < text.size(); ++i) {
        const QString &line = text[i];
        if (const auto m = MarkIn(line, true)) {
            mark = *m;
            marked = true;
            continue;
        }
        const bool ex = line == QLatin1String(".EX");
        if (!ex && line != QLatin1String(".nf")) {
            marked = false;
            continue;
        }
        const QString end = ex ? QStringLiteral(".EE") : QStringLiteral(".fi");
        Example e{page, i + 2, marked ? mark : QString(), {}};
        for (++i; i < text.size() && text[i] != end; ++i)
            e.lines << Unroff(text[i]);
        out << e;
        marked = false;
    }
    return out;
}

QList<Example> AllExamples()
{
    QStringList pages{QStringLiteral("README.md")};
    for (const QString &name :
         QDir(Source + QStringLiteral("/docs")).entryList({QStringLiteral("*.md")}, QDir::Files))
        pages << QStringLiteral("docs/") + name;
    for (const QString &name :
         QDir(Source + QStringLiteral("/dist")).entryList({QStringLiteral("*.1")}, QDir::Files))
        pages << QStringLiteral("dist/") + name;
    QList<Example> all;
    for (const QString &page : pages) {
        QFile file(Source + QLatin1Char('/') + page);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QStringList text = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        all << (page.endsWith(QLatin1String(".1")) ? ManualExamples(page, text)
                                                   : MarkdownExamples(page, text));
    }
    return all;
}

std::string Utf8(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n')).toStdString() + '\n';
}

hexframe::DefinitionPtr Shipped(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String("default"))
        return hexframe::DefaultDefinition();
    return hexframe::FrameDefinition::ReadFile((Frames + QLatin1Char('/') + name).toStdString());
}

// A line without its comment: a `#` after a blank, outside quotes.
QString WithoutComment(const QString &line)
{
    QChar quote;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('#') && (i == 0 || line[i - 1].isSpace())) {
            return line.left(i).trimmed();
        }
    }
    return line.trimmed();
}

// A line a program printed, shown as the example shows it: `...` stands for any text.
QRegularExpression Shown(const QString &text)
{
    QStringList parts = text.trimmed().split(QStringLiteral("..."));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    return QRegularExpression(QLatin1Char('^') + parts.join(QStringLiteral(".*")) +
                              QLatin1Char('$'));
}

// A bash that runs an example's lines one at a time, as they would be typed, in a folder
// that stands for the source tree (scripts/, share/ and build/default/cli/hexframe-cli) with
// /tmp/ moved into it. Its output, both streams, is read as it comes.
class Typist
{
public:
    explicit Typist(const QTemporaryDir &dir) : m_root(dir.path())
    {
        QDir root(m_root);
        root.mkpath(QStringLiteral("tmp"));
        root.mkpath(QStringLiteral("bin"));
        root.mkpath(QStringLiteral("build/default/cli"));
        QFile::link(Source + QStringLiteral("/scripts"), root.filePath(QStringLiteral("scripts")));
        QFile::link(Source + QStringLiteral("/share"), root.filePath(QStringLiteral("share")));
        QFile::link(Cli, root.filePath(QStringLiteral("build/default/cli/hexframe-cli")));
        QFile::link(Cli, root.filePath(QStringLiteral("bin/hexframe-cli")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")) + QLatin1Char(':') +
                                               env.value(QStringLiteral("PATH")));
        m_bash.setProcessEnvironment(env);
        m_bash.setWorkingDirectory(m_root);
        m_bash.setProcessChannelMode(QProcess::MergedChannels);
        // Its own process group, so that whatever an example leaves running ends with it.
        m_bash.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_bash.start(QStringLiteral("bash"),
                     {QStringLiteral("--norc"), QStringLiteral("--noprofile")});
        m_bash.waitForStarted(10000);
    }
    ~Typist()
    {
        if (m_bash.state() != QProcess::NotRunning) {
            ::kill(-pid_t(m_bash.processId()), SIGKILL);
            m_bash.waitForFinished(5000);
        }
    }

    // The page's text as it runs here.
    QString here(QString text) const
    {
        text.replace(QLatin1String("/usr/share/hexframe/frames"), Frames);
        text.replace(QLatin1String("/tmp/"), m_root + QStringLiteral("/tmp/"));
        return text;
    }

    // Types `line`; its status, or -1 when it did not end in `timeoutMs`. A line that ends in
    // `&` gives the background job's process id instead.
    int type(const QString &line, bool background, int timeoutMs = 60000)
    {
        const QString marker = QStringLiteral("@@typed-%1:").arg(++m_count);
        m_bash.write(line.toUtf8() + '\n');
        m_bash.write(QStringLiteral("echo \"%1$%2\"\n")
                         .arg(marker, background ? QStringLiteral("!") : QStringLiteral("?"))
                         .toUtf8());
        int value = -1;
        WaitUntil(
            [&] {
                read();
                const qsizetype at = m_out.indexOf(marker);
                if (at < 0)
                    return false;
                const qsizetype end = m_out.indexOf(QLatin1Char('\n'), at);
                if (end < 0)
                    return false;
                value = m_out.mid(at + marker.size(), end - at - marker.size()).toInt();
                m_out.remove(at, end - at + 1);
                return true;
            },
            timeoutMs);
        return value;
    }

    // Waits for a line of output, after `from`, that `shown` matches; where it ends, or -1.
    qsizetype waitFor(const QRegularExpression &shown, qsizetype from, int timeoutMs = 20000)
    {
        qsizetype found = -1;
        WaitUntil(
            [&] {
                read();
                qsizetype at = from;
                while (at < m_out.size()) {
                    const qsizetype end = m_out.indexOf(QLatin1Char('\n'), at);
                    if (end < 0)
                        break;
                    if (shown.match(m_out.mid(at, end - at).trimmed()).hasMatch()) {
                        found = end + 1;
                        return true;
                    }
                    at = end + 1;
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // Whether process `pid` has a pseudo-terminal open, or has ended.
    static bool HoldsATerminal(int pid)
    {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        if (!fds.exists())
            return true;
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (fd.symLinkTarget().startsWith(QLatin1String("/dev/pts/")))
                return true;
        return false;
    }

    QString output()
    {
        read();
        return m_out;
    }
    qsizetype size()
    {
        read();
        return m_out.size();
    }

    // Ends the input and waits for the background jobs: whether they all ended.
    bool finish(int timeoutMs = 20000)
    {
        m_bash.write("wait\nexit\n");
        m_bash.closeWriteChannel();
        return WaitUntil([&] { return m_bash.state() == QProcess::NotRunning; }, timeoutMs);
    }

private:
    void read() { m_out += QString::fromUtf8(m_bash.readAll()); }

    QString m_root;
    QProcess m_bash;
    QString m_out;
    int m_count = 0;
};

// The paths a background line makes: the two ends of a pair of pseudo-terminals.
QStringList PathsMade(const QString &line)
{
    QStringList paths;
    static const QRegularExpression pair(QStringLiteral(R"(--pair\s+(\S+)\s+(\S+))"));
    static const QRegularExpression link(QStringLiteral(R"(link=([^,\s]+))"));
    if (const QRegularExpressionMatch m = pair.match(line); m.hasMatch())
        paths << m.captured(1) << m.captured(2);
    for (auto it = link.globalMatch(line); it.hasNext();)
        paths << it.next().captured(1);
    return paths;
}

void RunShell(const Example &e)
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Typist bash(dir);
    const QString where = QStringLiteral("%1:%2").arg(e.page).arg(e.line);
    qsizetype from = 0; // output of the last command typed
    bool typedOne = false;
    for (int i = 0; i < e.lines.size(); ++i) {
        const QString line = e.lines[i].trimmed();
        const QString at = QStringLiteral("%1 (line %2 of the example)").arg(where).arg(i + 1);
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('#'))) {
            // What the commands before printed.
            if (!typedOne)
                continue;
            const qsizetype end = bash.waitFor(Shown(bash.here(line.mid(1))), from);
            QVERIFY2(end >= 0,
                     qPrintable(at + QStringLiteral(": never printed \"%1\"; it printed:\n%2")
                                         .arg(line.mid(1).trimmed(), bash.output().mid(from))));
            from = end;
            continue;
        }
        const QString command = bash.here(WithoutComment(line));
        const bool background =
            command.endsWith(QLatin1Char('&')) && !command.endsWith(QLatin1String("&&"));
        from = bash.size();
        typedOne = true;
        const int result = bash.type(command, background);
        if (!background) {
            QVERIFY2(result == 0,
                     qPrintable(at + QStringLiteral(": `%1` ended with %2; it printed:\n%3")
                                         .arg(line)
                                         .arg(result)
                                         .arg(bash.output().mid(from))));
            continue;
        }
        QVERIFY2(result > 0, qPrintable(at + QStringLiteral(": `%1` did not start").arg(line)));
        // Settled as one who types would see it: the pair's ends there, a program's port open.
        for (const QString &path : PathsMade(command))
            QVERIFY2(WaitUntil([&] { return QFileInfo::exists(path); }, 10000),
                     qPrintable(at + QStringLiteral(": %1 was never made").arg(path)));
        if (command.contains(QLatin1String("hexframe-cli")) ||
            command.contains(QLatin1String("$cli "))) {
            QVERIFY2(WaitUntil([&] { return Typist::HoldsATerminal(result); }, 10000),
                     qPrintable(at + QStringLiteral(": its port never opened")));
            if (command.contains(QLatin1String(" respond ")) ||
                command.contains(QLatin1String(" monitor ")))
                QVERIFY2(
                    bash.waitFor(Shown(QStringLiteral("hexframe-cli: ... (Ctrl+C ends)")), from) >=
                        0,
                    qPrintable(at + QStringLiteral(": never said it was ready; it printed:\n%1")
                                        .arg(bash.output().mid(from))));
        }
    }
    QVERIFY2(bash.finish(),
             qPrintable(where + QStringLiteral(": a program it started is still running")));
}

// A pair of pseudo-terminals, as the loopback script makes it.
class Pair
{
public:
    explicit Pair(const QTemporaryDir &dir)
        : device(dir.filePath(QStringLiteral("dev"))), host(dir.filePath(QStringLiteral("host")))
    {
        m_socat.start(Source + QStringLiteral("/scripts/loopback.sh"),
                      {QStringLiteral("--pair"), device, host});
        WaitUntil([&] { return QFile::exists(device) && QFile::exists(host); }, 10000);
    }
    ~Pair()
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

// A program in the background until the test is done with it.
class Peer
{
public:
    Peer(const QString &program, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool says(const QString &text)
    {
        return WaitUntil(
            [&] {
                m_out += QString::fromUtf8(m_process.readAll());
                return m_out.contains(text);
            },
            10000);
    }
    QString out()
    {
        m_out += QString::fromUtf8(m_process.readAll());
        return m_out;
    }

private:
    QProcess m_process;
    QString m_out;
};

struct Finished
{
    int status = -1;
    QString out;
};

Finished RunToEnd(const QString &program, const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    WaitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {-1, QString::fromUtf8(process.readAll())};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QString WriteFile(const QTemporaryDir &dir, const QString &name, const std::string &text)
{
    QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.data(), qint64(text.size()));
    return path;
}

// The mark's words: its kind, its definition, and its peer after `against`.
struct Mark
{
    QString kind;
    QStringList arguments;
    QStringList peer;
};

Mark ReadMark(const QString &text)
{
    Mark m;
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return m;
    m.kind = words.takeFirst();
    const qsizetype against = words.indexOf(QStringLiteral("against"));
    if (against >= 0) {
        m.peer = words.mid(against + 1);
        words = words.mid(0, against);
    }
    m.arguments = words;
    return m;
}

void CheckRules(const Example &e, const Mark &mark)
{
    const QString definitionName = mark.arguments.value(0);
    const hexframe::DefinitionPtr definition = Shipped(definitionName);
    const std::string text = Utf8(e.lines);
    hexframe::ReplyRules rules;
    try {
        rules = hexframe::ReplyRules::Parse(text, definition);
    } catch (const std::exception &error) {
        QFAIL(qPrintable(
            QStringLiteral("%1:%2, the example's %3").arg(e.page).arg(e.line).arg(error.what())));
    }
    QVERIFY2(!rules.rules().empty(), "no rules");
    // Each rule's reply to a frame of its pattern is one good frame of the definition.
    for (const hexframe::ReplyRule &rule : rules.rules()) {
        std::vector<std::uint8_t> request(rule.pattern.size());
        for (std::size_t i = 0; i < request.size(); ++i)
            request[i] = std::uint8_t(std::max<std::int16_t>(rule.pattern[i], 0));
        definition->writeChecksum(request);
        const auto answer = rules.answer(request);
        QVERIFY2(answer.has_value(),
                 qPrintable(QStringLiteral("%1:%2: rule of line %3 answers no frame of its pattern")
                                .arg(e.page)
                                .arg(e.line)
                                .arg(rule.line)));
        hexframe::FrameScanner scanner(definition);
        int good = 0;
        int bad = 0;
        scanner.feed(answer->first.data(), answer->first.size(),
                     [&](std::span<const std::uint8_t> frame, bool ok) {
                         (ok && frame.size() == answer->first.size() ? good : bad)++;
                     });
        QVERIFY2(good == 1 && bad == 0 && scanner.held() == 0,
                 qPrintable(QStringLiteral("%1:%2: the reply of line %3 is no good frame")
                                .arg(e.page)
                                .arg(e.line)
                                .arg(rule.line)));
    }
    if (mark.peer.isEmpty())
        return;
    // The real peer: a master that checks every length and CRC.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pair pair(dir);
    QVERIFY(pair.ready());
    const QString file = WriteFile(dir, QStringLiteral("rules.txt"), text);
    QStringList respond{QStringLiteral("respond"), pair.device, QStringLiteral("--rules"), file};
    if (!definitionName.isEmpty() && definitionName != QLatin1String("default"))
        respond << QStringLiteral("--frames") << Frames + QLatin1Char('/') + definitionName;
    Peer responder(Cli, respond);
    QVERIFY2(responder.says(QStringLiteral("(Ctrl+C ends)")), qPrintable(responder.out()));
    QStringList peer = mark.peer;
    const QString program = peer.takeFirst();
    peer.replaceInStrings(QRegularExpression(QStringLiteral("^DEVICE$")), pair.host);
    const Finished run = RunToEnd(program, peer);
    QVERIFY2(run.status == 0,
             qPrintable(QStringLiteral("%1:%2: %3 ended with %4:\n%5\nrespond:\n%6")
                            .arg(e.page)
                            .arg(e.line)
                            .arg(program)
                            .arg(run.status)
                            .arg(run.out, responder.out())));
}

void CheckSequence(const Example &e, const Mark &mark)
{
    const QString definitionName = mark.arguments.value(0);
    const std::string text = Utf8(e.lines);
    try {
        hexframe::Sequence::Parse(text, Shipped(definitionName));
    } catch (const std::exception &error) {
        QFAIL(qPrintable(
            QStringLiteral("%1:%2, the example's %3").arg(e.page).arg(e.line).arg(error.what())));
    }
    if (mark.peer.isEmpty())
        return;
    QCOMPARE(mark.peer, QStringList{QStringLiteral("pymodbus")});
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pair pair(dir);
    QVERIFY(pair.ready());
    Peer slave(QStringLiteral("/usr/bin/python3"),
               {Source + QStringLiteral("/tests/modbus_slave.py"), pair.device});
    QVERIFY2(slave.says(QStringLiteral("ready")), qPrintable(slave.out()));
    const QString file = WriteFile(dir, QStringLiteral("example.seq"), text);
    const QString report = dir.filePath(QStringLiteral("report.xml"));
    QStringList run{QStringLiteral("run"), file, pair.host, QStringLiteral("--junit"), report};
    if (!definitionName.isEmpty() && definitionName != QLatin1String("default"))
        run << QStringLiteral("--frames") << Frames + QLatin1Char('/') + definitionName;
    const Finished result = RunToEnd(Cli, run);
    QVERIFY2(result.status == 0, qPrintable(QStringLiteral("%1:%2: the run ended with %3:\n%4")
                                                .arg(e.page)
                                                .arg(e.line)
                                                .arg(result.status)
                                                .arg(result.out)));
    QFile xml(report);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&xml);
    int cases = 0;
    int failures = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        cases += reader.name() == QLatin1String("testcase") ? 1 : 0;
        failures += reader.name() == QLatin1String("failure") ? 1 : 0;
    }
    QVERIFY(cases > 0);
    QCOMPARE(failures, 0);
}

void CheckSynopsis(const Example &e)
{
    static const QRegularExpression option(QStringLiteral(R"(--[a-z][a-z-]*)"));
    for (const QString &line : e.lines) {
        const QStringList words = WithoutComment(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        QCOMPARE(words[0], QStringLiteral("hexframe-cli"));
        const Finished help = RunToEnd(Cli, {words.value(1), QStringLiteral("--help")});
        QVERIFY2(help.status == 0, qPrintable(line + QLatin1Char('\n') + help.out));
        for (auto it = option.globalMatch(WithoutComment(line)); it.hasNext();) {
            const QString name = it.next().captured();
            QVERIFY2(help.out.contains(name), qPrintable(QStringLiteral("%1:%2: %3 has no %4")
                                                             .arg(e.page)
                                                             .arg(e.line)
                                                             .arg(words[1], name)));
        }
    }
}

} // namespace

class TestDocExamples : public QObject
{
    Q_OBJECT
private slots:
    void everyPageHasItsExamples();
    void examples_data();
    void examples();
};

void TestDocExamples::everyPageHasItsExamples()
{
    // The reading itself: the pages that have examples, and blocks of every form found.
    const QList<Example> all = AllExamples();
    QSet<QString> pages;
    for (const Example &e : all)
        pages << e.page;
    for (const char *page : {"README.md", "docs/frame-definitions.md", "docs/sequences.md",
                             "docs/send-list.md", "dist/hexframe-cli.1", "dist/hexframe.1"})
        QVERIFY2(pages.contains(QLatin1String(page)), page);
    const QStringList markdown{QStringLiteral("text"),
                               QStringLiteral("<!-- example: shell -->"),
                               QString(),
                               QStringLiteral("    a"),
                               QStringLiteral("      b"),
                               QString(),
                               QStringLiteral("- item"),
                               QString(),
                               QStringLiteral("      c"),
                               QStringLiteral("```toml"),
                               QStringLiteral("d"),
                               QStringLiteral("```")};
    const QList<Example> found = MarkdownExamples(QStringLiteral("x.md"), markdown);
    QCOMPARE(found.size(), 3);
    QCOMPARE(found[0].mark, QStringLiteral("shell"));
    QCOMPARE(found[0].lines, (QStringList{QStringLiteral("a"), QStringLiteral("  b")}));
    QCOMPARE(found[1].mark, QString());
    QCOMPARE(found[1].lines, QStringList{QStringLiteral("c")});
    QCOMPARE(found[2].line, 11);
    QCOMPARE(found[2].lines, QStringList{QStringLiteral("d")});
    const QList<Example> manual = ManualExamples(
        QStringLiteral("x.1"), {QStringLiteral(".\\\" example: shell"), QStringLiteral(".EX"),
                                QStringLiteral("echo \\(aqa \\-b\\(aq"), QStringLiteral(".EE")});
    QCOMPARE(manual.size(), 1);
    QCOMPARE(manual[0].mark, QStringLiteral("shell"));
    QCOMPARE(manual[0].lines, QStringList{QStringLiteral("echo 'a -b'")});
}

void TestDocExamples::examples_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QStringList>("lines");
    for (const Example &e : AllExamples())
        QTest::addRow("%s:%d %s", qPrintable(e.page), e.line, qPrintable(ReadMark(e.mark).kind))
            << e.page << e.line << e.mark << e.lines;
}

void TestDocExamples::examples()
{
    QFETCH(QString, page);
    QFETCH(int, line);
    QFETCH(QString, mark);
    QFETCH(QStringList, lines);
    const Example e{page, line, mark, lines};
    const QString where = QStringLiteral("%1:%2").arg(page).arg(line);
    const Mark m = ReadMark(mark);
    QVERIFY2(!m.kind.isEmpty(),
             qPrintable(where + QStringLiteral(": an example without a mark (<!-- example: KIND "
                                               "--> before it; tests/tst_docexamples.cpp)")));
    if (m.kind == QLatin1String("shell")) {
        RunShell(e);
    } else if (m.kind == QLatin1String("definition")) {
        try {
            hexframe::FrameDefinition::Parse(Utf8(lines));
        } catch (const std::exception &error) {
            QFAIL(qPrintable(where + QStringLiteral(", the example's ") +
                             QString::fromUtf8(error.what())));
        }
    } else if (m.kind == QLatin1String("send-list")) {
        try {
            const hexframe::SendList list = hexframe::SendList::Parse(Utf8(lines));
            QVERIFY(!list.rows.empty());
            const hexframe::DefinitionPtr definition = Shipped(QString::fromStdString(list.frames));
            hexframe::SendList::Parse(Utf8(lines), *definition);
        } catch (const std::exception &error) {
            QFAIL(qPrintable(where + QStringLiteral(", the example's ") +
                             QString::fromUtf8(error.what())));
        }
    } else if (m.kind == QLatin1String("rules")) {
        CheckRules(e, m);
    } else if (m.kind == QLatin1String("sequence")) {
        CheckSequence(e, m);
    } else if (m.kind == QLatin1String("synopsis")) {
        CheckSynopsis(e);
    } else if (m.kind == QLatin1String("shown")) {
        QVERIFY2(!m.arguments.isEmpty(),
                 qPrintable(where + QStringLiteral(": say why it is shown and not run")));
    } else {
        QFAIL(qPrintable(where + QStringLiteral(": no example is a '") + m.kind + '\''));
    }
}

QTEST_GUILESS_MAIN(TestDocExamples)
#include "tst_docexamples.moc"
