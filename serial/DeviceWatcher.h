#pragma once
// DeviceWatcher: says when serial devices may have come or gone, so that the list of devices
// is read again and a lost port can be reopened.
//
// Why inotify on the device folders rather than libudev's monitor: it needs no new library; it
// works where udev does not run (containers, and the fixture trees of the tests); and
// /dev/serial/by-id is made by udev anyway, so watching the folders sees what udev did once it
// has done it, where udev's own event can come before the links exist.
//
// What is watched: <root>/dev, for its serial nodes and the coming of dev/serial;
// <root>/dev/serial, for the by-id folder, which udev makes with the first adapter and removes
// with the last, so its watch is added again each time it comes back; <root>/dev/serial/by-id
// itself; and the folder of every path given to watchFor(). udev makes a node, then its links,
// then sets its permissions: the events of such a burst are gathered until none has come for
// SettleMs (at most ten times as long while they keep coming) and changed() is emitted once for
// them. Nothing is polled, unless inotify cannot be had (or cannot watch <root>/dev): then a
// 1-second timer emits changed() instead, and usesInotify() says so.

#include <QElapsedTimer>
#include <QObject>

#include <map>
#include <set>
#include <string>

class QSocketNotifier;
#ifdef _WIN32
class QWinEventNotifier;
#endif
class QTimer;

namespace hexframe {

class DeviceWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr int SettleMs = 100;
    static constexpr int FallbackMs = 1000;

    // `root` is "/" in the program; every folder watched lies below it, and the paths given
    // to watchFor() are as the program opens them (read below `root` too).
    explicit DeviceWatcher(std::string root = "/", QObject *parent = nullptr);
    ~DeviceWatcher() override;

    // Also watch the folder that holds `path` (a device outside /dev, such as a test's link to
    // a pseudo-terminal), until forget(path). A folder that does not exist yet is tried again
    // whenever another watched folder changes.
    void watchFor(const std::string &path);
    void forget(const std::string &path);
    // Whether changes are told by the system rather than found by the 1-second timer (inotify on
    // Linux; on Windows, the registry's notice of a change to the serial ports' map).
    bool usesInotify() const;

signals:
    void changed();

private:
    // What a folder is watched for.
    struct Folder
    {
        bool devices = false;             // <root>/dev: serial nodes and "serial"
        bool serial = false;              // <root>/dev/serial: "by-id"
        bool everything = false;          // <root>/dev/serial/by-id
        std::multiset<std::string> names; // in it, of the paths given to watchFor()
        bool empty() const { return !devices && !serial && !everything && names.empty(); }
    };

    void addWatches();
    void onReadable();
    bool matters(const Folder &folder, const std::string &name) const;
    void noteChange();
    void useTimer();

    std::string m_root;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_settle = nullptr;
    QTimer *m_fallback = nullptr;
    QElapsedTimer m_pendingSince;           // since the first change not yet reported
    std::map<std::string, Folder> m_wanted; // by folder, below root
    std::map<int, std::string> m_watches;   // watch descriptor -> folder, while it exists
#ifdef _WIN32
    // DeviceWatcherWin.cpp: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, its change event and notifier.
    void watchRegistry();
    void *m_key = nullptr;
    void *m_event = nullptr;
    QWinEventNotifier *m_keyNotifier = nullptr;
#endif
};

} // namespace hexframe
