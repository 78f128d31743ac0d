#include "serial/DeviceWatcher.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace fs = std::filesystem;

namespace hexframe {

namespace {

// A node appearing or going, a link made or removed, renamed into place (udev makes its links
// under a temporary name and renames them), and the permissions udev sets last. The folder's
// own removal is seen as well, for the folders of watchFor().
constexpr std::uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Gathering never holds a report back longer than this while events keep coming.
constexpr int LongestSettleMs = 10 * DeviceWatcher::SettleMs;

std::string below(const std::string &root, const std::string &programPath)
{
    return (fs::path(root.empty() ? "/" : root) / fs::path(programPath).relative_path())
        .lexically_normal()
        .string();
}

bool isSerialNode(std::string_view name)
{
    constexpr std::array<std::string_view, 5> kinds = {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm",
                                                       "ttyS"};
    return std::any_of(kinds.begin(), kinds.end(), [name](std::string_view kind) {
        return name.size() > kind.size() && name.starts_with(kind) &&
               std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kind.size()), name.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    });
}

} // namespace

DeviceWatcher::DeviceWatcher(std::string root, QObject *parent)
    : QObject(parent), m_root(std::move(root)), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &DeviceWatcher::changed);

    m_wanted[below(m_root, "/dev")].devices = true;
    m_wanted[below(m_root, "/dev/serial")].serial = true;
    m_wanted[below(m_root, "/dev/serial/by-id")].everything = true;

    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        useTimer();
        return;
    }
    addWatches();
    // Without the device folder nothing would ever be reported (no inotify instance left, or
    // the user's limit of watches reached): ask the list to be read every second instead.
    const std::string dev = below(m_root, "/dev");
    if (std::none_of(m_watches.begin(), m_watches.end(),
                     [&dev](const auto &watch) { return watch.second == dev; })) {
        ::close(m_fd);
        m_fd = -1;
        m_watches.clear();
        useTimer();
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatcher::onReadable);
}

DeviceWatcher::~DeviceWatcher()
{
    delete m_notifier; // before the descriptor it watches is closed
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DeviceWatcher::usesInotify() const
{
    return m_fd >= 0;
}

void DeviceWatcher::useTimer()
{
    m_fallback = new QTimer(this);
    connect(m_fallback, &QTimer::timeout, this, &DeviceWatcher::changed);
    m_fallback->start(FallbackMs);
}

void DeviceWatcher::watchFor(const std::string &path)
{
    const fs::path real = below(m_root, path);
    m_wanted[real.parent_path().string()].names.insert(real.filename().string());
    addWatches();
}

void DeviceWatcher::forget(const std::string &path)
{
    const fs::path real = below(m_root, path);
    const auto folder = m_wanted.find(real.parent_path().string());
    if (folder == m_wanted.end())
        return;
    const auto name = folder->second.names.find(real.filename().string());
    if (name == folder->second.names.end())
        return;
    folder->second.names.erase(name);
    if (!folder->second.empty())
        return;
    for (auto watch = m_watches.begin(); watch != m_watches.end(); ++watch) {
        if (watch->second == folder->first) {
            inotify_rm_watch(m_fd, watch->first);
            m_watches.erase(watch);
            break;
        }
    }
    m_wanted.erase(folder);
}

// Every wanted folder that exists and is not watched yet gets its watch: called after each
// batch of events, since one of them may be a wanted folder coming (back) into being.
void DeviceWatcher::addWatches()
{
    if (m_fd < 0)
        return;
    for (const auto &wanted : m_wanted) {
        const std::string &folder = wanted.first;
        const bool watched = std::any_of(m_watches.begin(), m_watches.end(),
                                         [&](const auto &watch) { return watch.second == folder; });
        if (watched)
            continue;
        const int wd = inotify_add_watch(m_fd, folder.c_str(), Events);
        // The same folder under two names (a link to it) shares one watch; the first name
        // keeps it.
        if (wd >= 0 && !m_watches.count(wd))
            m_watches[wd] = folder;
    }
}

bool DeviceWatcher::matters(const Folder &folder, const std::string &name) const
{
    if (folder.everything)
        return true;
    if (folder.devices && (name == "serial" || isSerialNode(name)))
        return true;
    if (folder.serial && name == "by-id")
        return true;
    return folder.names.count(name) > 0;
}

void DeviceWatcher::onReadable()
{
    alignas(inotify_event) char buffer[16 * 1024];
    bool changes = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const std::string name = event.len ? std::string(buffer + at + sizeof event) : "";
            at += static_cast<ssize_t>(sizeof event + event.len);

            if (event.mask & IN_Q_OVERFLOW) {
                changes = true; // events were lost: anything may have happened
                continue;
            }
            const auto watch = m_watches.find(event.wd);
            if (watch == m_watches.end())
                continue; // a folder forgotten meanwhile
            if (event.mask & IN_IGNORED) {
                m_watches.erase(watch); // the folder is gone; addWatches() takes it up again
                continue;
            }
            const auto folder = m_wanted.find(watch->second);
            if (folder == m_wanted.end())
                continue;
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                changes = changes || !folder->second.names.empty();
            else
                changes = changes || matters(folder->second, name);
        }
    }
    addWatches();
    if (changes)
        noteChange();
}

// Reports a change once no other has come for SettleMs, or LongestSettleMs after the first
// still unreported one.
void DeviceWatcher::noteChange()
{
    if (!m_settle->isActive())
        m_pendingSince.start();
    const qint64 left = LongestSettleMs - m_pendingSince.elapsed();
    m_settle->start(static_cast<int>(std::clamp<qint64>(left, 0, SettleMs)));
}

} // namespace hexframe
