#include "testsupport/Ser2net.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

constexpr int StartMs = 5000;
constexpr int StopMs = 5000;
// ser2net's message when its accepter cannot listen, the port being taken among the causes.
constexpr const char *NoListener = "Unable to startup network port";

QString Program()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found;
}

// A port on 127.0.0.1 that no one listens on now, or 0. Someone may take it before ser2net
// does: start() then takes another.
std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The inode of the socket listening on 127.0.0.1:`port`, as /proc/net/tcp has it; 0 if none.
unsigned long ListenerInode(std::uint16_t port)
{
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (fields && address == local && state == "0A") // TCP_LISTEN
            return inode;
    }
    return 0;
}

// Whether process `pid` holds the socket `inode`.
bool Holds(qint64 pid, unsigned long inode)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    const std::string want = "socket:[" + std::to_string(inode) + "]";
    DIR *fds = ::opendir(folder.c_str());
    if (!fds)
        return false;
    bool held = false;
    while (const dirent *entry = ::readdir(fds)) {
        char target[64];
        const ssize_t n = ::readlink((folder + entry->d_name).c_str(), target, sizeof target);
        if (n > 0 && std::string_view(target, std::size_t(n)) == want) {
            held = true;
            break;
        }
    }
    ::closedir(fds);
    return held;
}

QByteArray ReadFile(const QString &path, qint64 from = 0)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    return file.readAll();
}

// ser2net's output for a message: without the line every start writes where no mDNS daemon
// runs, which says nothing about the failure.
QString Said(const QByteArray &output)
{
    QStringList lines;
    for (const QByteArray &line : output.split('\n'))
        if (!line.trimmed().isEmpty() && !line.contains("Unable to start mdns"))
            lines << QString::fromLocal8Bit(line).trimmed();
    return lines.isEmpty() ? QStringLiteral("(nothing in its output)")
                           : lines.join(QStringLiteral("; "));
}

} // namespace

Ser2net::Ser2net(Mode mode) : m_mode(mode), m_pty(std::make_unique<PtyDevice>(nullptr))
{
    if (m_pty->valid())
        m_path = m_pty->path();
    start();
}

Ser2net::Ser2net(Mode mode, std::string path) : m_mode(mode), m_path(std::move(path))
{
    start();
}

Ser2net::~Ser2net()
{
    stop();
}

bool Ser2net::installed()
{
    return !Program().isEmpty();
}

bool Ser2net::valid() const
{
    return m_listening && m_process.state() == QProcess::Running;
}

QString Ser2net::url() const
{
    const char *scheme = m_mode == Mode::Rfc2217 ? "rfc2217" : "socket";
    return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
}

bool Ser2net::start()
{
    if (valid())
        return true;
    stop();
    m_error.clear();
    if (!installed()) {
        m_error = QStringLiteral("ser2net is not installed (Debian's package ser2net)");
        return false;
    }
    if (m_path.empty()) {
        m_error = QStringLiteral("no pseudo-terminal for ser2net to serve");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    const bool samePort = m_port != 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!samePort)
            m_port = FreePort();
        if (m_port == 0) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        bool portTaken = false;
        if (startOnce(&m_error, &portTaken))
            return true;
        if (samePort || !portTaken)
            break;
    }
    if (!samePort)
        m_port = 0;
    return false;
}

bool Ser2net::startOnce(QString *why, bool *portTaken)
{
    const QString out = m_dir.filePath(QStringLiteral("ser2net.out"));
    const qint64 outFrom = QFile(out).size();
    const QString port = QString::number(m_port);
    const QString accepter =
        m_mode == Mode::Rfc2217 ? QStringLiteral("telnet(rfc2217),tcp") : QStringLiteral("tcp");
    // -n: no detaching, -d: its log to standard output, -u: no UUCP lock on the device.
    // Each -Y is one line of the configuration.
    const QStringList arguments{
        QStringLiteral("-n"),
        QStringLiteral("-d"),
        QStringLiteral("-u"),
        QStringLiteral("-Y"),
        QStringLiteral("connection: &hexframe"),
        QStringLiteral("-Y"),
        QStringLiteral("  accepter: %1,127.0.0.1,%2").arg(accepter, port),
        QStringLiteral("-Y"),
        QStringLiteral("  connector: serialdev,%1,9600n81,local")
            .arg(QString::fromStdString(m_path)),
        // A client that connects while ser2net still holds the previous one's connection
        // (a reopen right after a close) takes the port instead of being turned away.
        QStringLiteral("-Y"),
        QStringLiteral("  options:"),
        QStringLiteral("-Y"),
        QStringLiteral("    kickolduser: true"),
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HEXFRAME_PTYLINES_PATH));
    environment.insert(QStringLiteral("HEXFRAME_PTYLINES_LOG"),
                       m_dir.filePath(QStringLiteral("ptylines.log")));
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(out, QIODevice::Append);
    m_process.setStandardErrorFile(out, QIODevice::Append);
    // ser2net gets none of this process's descriptors: a socket of the test's that it held
    // would stay open after the test closed it, and a listener would pass for its own.
    m_process.setChildProcessModifier([] {
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
            return;
        for (int fd = 3; fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
    m_process.start(Program(), arguments);
    if (!m_process.waitForStarted(StartMs)) {
        *why = QStringLiteral("ser2net did not start: ") + m_process.errorString();
        return false;
    }

    // Listening is read from the kernel's socket table rather than by connecting: ser2net
    // would take a test connection for a client, open the device and set its lines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // ser2net stays up when it cannot listen, and then takes no notice of a SIGTERM.
        const QByteArray said = ReadFile(out, outFrom);
        if (said.contains(NoListener)) {
            *portTaken = said.contains("Address already in use");
            *why =
                QStringLiteral("ser2net cannot listen on 127.0.0.1:%1: %2").arg(port, Said(said));
            m_process.kill();
            m_process.waitForFinished(StopMs);
            return false;
        }
        const unsigned long inode = ListenerInode(m_port);
        if (inode != 0 && Holds(m_process.processId(), inode)) {
            m_listening = true;
            return true;
        }
        if (m_process.waitForFinished(20)) {
            *why = QStringLiteral("ser2net exited (status %1): %2")
                       .arg(m_process.exitCode())
                       .arg(Said(ReadFile(out, outFrom)));
            return false;
        }
    }
    *why = QStringLiteral("ser2net does not listen on 127.0.0.1:%1 after %2 ms: %3")
               .arg(port)
               .arg(StartMs)
               .arg(Said(ReadFile(out, outFrom)));
    m_process.kill();
    m_process.waitForFinished(StopMs);
    return false;
}

void Ser2net::stop()
{
    m_listening = false;
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(StopMs)) {
        m_process.kill();
        m_process.waitForFinished(StopMs);
    }
}

std::int64_t Ser2net::speed() const
{
    int fd = master();
    const bool own = fd < 0;
    if (own)
        fd = ::open(m_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The pty's master reads the settings of its slave, where ser2net puts them. termios2
    // holds the rate as a number, a standard one or not.
    termios2 tio{};
    const int got = ::ioctl(fd, TCGETS2, &tio);
    if (own)
        ::close(fd);
    return got == 0 ? std::int64_t(tio.c_ospeed) : -1;
}

QStringList Ser2net::linesLog() const
{
    const QByteArray log = ReadFile(m_dir.filePath(QStringLiteral("ptylines.log")));
    return QString::fromLatin1(log).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString Ser2net::output() const
{
    return QString::fromLocal8Bit(ReadFile(m_dir.filePath(QStringLiteral("ser2net.out"))));
}
