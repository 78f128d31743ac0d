// DeviceWatcher on Windows: the serial ports' map in the registry
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), which the port drivers update as adapters come and go,
// tells of each change through an event that the event loop waits on. Changes are gathered for
// SettleMs as on Linux. Without the map (a machine that has never had a serial port), and for a
// device watched by name that is not a COM port, the 1-second timer stands in.
#include "serial/DeviceWatcher.h"

#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>

namespace hexframe {

namespace {

constexpr int LongestSettleMs = 10 * DeviceWatcher::SettleMs;

bool IsComName(const std::string &path)
{
    std::string_view name(path);
    if (name.starts_with(R"(\\.\)"))
        name.remove_prefix(4);
    return name.size() > 3 && (name.starts_with("COM") || name.starts_with("com")) &&
           name.find_first_not_of("0123456789", 3) == std::string_view::npos;
}

} // namespace

DeviceWatcher::DeviceWatcher(std::string root, QObject *parent)
    : QObject(parent), m_root(std::move(root)), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    connect(m_settle, &QTimer::timeout, this, &DeviceWatcher::changed);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_NOTIFY,
                      &key) != ERROR_SUCCESS) {
        useTimer();
        return;
    }
    m_key = key;
    m_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_event) {
        RegCloseKey(key);
        m_key = nullptr;
        useTimer();
        return;
    }
    watchRegistry();
    m_keyNotifier = new QWinEventNotifier(m_event, this);
    connect(m_keyNotifier, &QWinEventNotifier::activated, this, [this] {
        watchRegistry(); // a notice is for one change: ask for the next before reading
        noteChange();
    });
}

DeviceWatcher::~DeviceWatcher()
{
    delete m_keyNotifier; // before the event it waits on is closed
    if (m_key)
        RegCloseKey(static_cast<HKEY>(m_key));
    if (m_event)
        CloseHandle(m_event);
}

void DeviceWatcher::watchRegistry()
{
    RegNotifyChangeKeyValue(static_cast<HKEY>(m_key), FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_event,
                            TRUE);
}

bool DeviceWatcher::usesInotify() const
{
    return m_key != nullptr;
}

void DeviceWatcher::useTimer()
{
    if (m_fallback)
        return;
    m_fallback = new QTimer(this);
    connect(m_fallback, &QTimer::timeout, this, &DeviceWatcher::changed);
    m_fallback->start(FallbackMs);
}

void DeviceWatcher::watchFor(const std::string &path)
{
    // A COM port comes and goes in the map; any other device (a link of a test's, a virtual
    // port by another name) is looked for every second.
    m_wanted[path].names.insert(path);
    if (!IsComName(path))
        useTimer();
}

void DeviceWatcher::forget(const std::string &path)
{
    const auto it = m_wanted.find(path);
    if (it == m_wanted.end())
        return;
    it->second.names.erase(path);
    if (it->second.empty())
        m_wanted.erase(it);
}

void DeviceWatcher::noteChange()
{
    if (!m_settle->isActive())
        m_pendingSince.start();
    const qint64 left = LongestSettleMs - m_pendingSince.elapsed();
    m_settle->start(static_cast<int>(std::clamp<qint64>(left, 0, SettleMs)));
}

} // namespace hexframe
