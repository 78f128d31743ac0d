#include "cli/Output.h"

#include <QCoreApplication>

#include <cerrno>
#include <unistd.h>

namespace hexframe::cli {

namespace {
// Beyond this a burst is written at once rather than at the end of the event.
constexpr std::size_t SpillBytes = std::size_t(64) << 10;

std::span<const std::uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}
} // namespace

LineOutput::LineOutput(int fd, bool csv, std::function<void()> onGone)
    : m_fd(fd), m_csv(csv), m_onGone(std::move(onGone))
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] { flush(); });
    if (m_csv)
        m_buffer += m_rows.header();
}

LineOutput::~LineOutput()
{
    flush();
}

void LineOutput::line(LineKind kind, Micros time, std::span<const std::uint8_t> bytes, Show show)
{
    ++m_lines;
    if (show == Shown)
        print(kind, time, bytes);
}

void LineOutput::shownOnly(Micros time, const std::string &text)
{
    print(LineKind::Text, time, Bytes(text));
}

void LineOutput::print(LineKind kind, Micros time, std::span<const std::uint8_t> bytes)
{
    if (m_csv) {
        m_rows.append(m_buffer, kind, time, bytes);
    } else {
        m_buffer += StampText(time, m_previous);
        m_buffer += LineText(kind, bytes);
        m_buffer += '\n';
    }
    m_previous = time;
    if (m_buffer.size() >= SpillBytes)
        flush();
    else if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

void LineOutput::flush()
{
    m_flushTimer.stop();
    const char *p = m_buffer.data();
    std::size_t n = m_buffer.size();
    while (n > 0 && !m_gone) {
        const ssize_t w = ::write(m_fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A reader that has gone (EPIPE) or a full disk: nothing more can be shown. The
            // command is told from the event loop, never from inside the line it was making.
            m_gone = true;
            if (m_onGone)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [f = m_onGone] { f(); }, Qt::QueuedConnection);
            break;
        }
        p += w;
        n -= std::size_t(w);
    }
    m_buffer.clear();
}

} // namespace hexframe::cli
