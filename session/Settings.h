#pragma once
// What hexframe keeps between runs, declared once: each setting's key, type and the value it
// has when nothing is kept. The window reads and writes them; hexframe-cli reads the devices
// of COM1..COM4 through the same table. Read and written through Settings, which without a
// store (the default, and in tests) reads the defaults and writes nothing.

#include "record/RecordingFolder.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace hexframe {

template <class T> struct Setting
{
    QString key;
    T fallback;
};

namespace settings {
inline const Setting<bool> FrameCheck{QStringLiteral("frameCheck/enabled"), true};
// Two hex digits, or "none".
inline const Setting<QString> FrameHeader{QStringLiteral("frameCheck/header"),
                                          QStringLiteral("AA")};
// The frame definition file in force; empty for the default frame.
inline const Setting<QString> DefinitionFile{QStringLiteral("frameCheck/definition"), QString()};
inline const Setting<bool> Timestamps{QStringLiteral("view/timestamps"), false};
inline const Setting<bool> FollowNewLines{QStringLiteral("view/followNewLines"), false};
inline const Setting<bool> LogFillsWindow{QStringLiteral("view/logFillsWindow"), false};
inline const Setting<bool> Reconnect{QStringLiteral("port/reconnect"), false};
inline const Setting<QString> Parity{QStringLiteral("line/parity"), QStringLiteral("n")};
inline const Setting<int> DataBits{QStringLiteral("line/dataBits"), 8};
inline const Setting<int> StopBits{QStringLiteral("line/stopBits"), 1};
// none, rtscts or xonxoff
inline const Setting<QString> FlowControl{QStringLiteral("line/flowControl"),
                                          QStringLiteral("none")};
// The rules file loaded last: offered for Reload, answering is off at each start.
inline const Setting<QString> RulesFile{QStringLiteral("autoReply/rulesFile"), QString()};
// View > Send List: whether the dock shows, where ("right" or "bottom"), and the list's file
// (empty: none), read again at start.
inline const Setting<bool> SendListShown{QStringLiteral("sendList/shown"), false};
inline const Setting<QString> SendListPlace{QStringLiteral("sendList/place"),
                                            QStringLiteral("right")};
inline const Setting<QString> SendListFile{QStringLiteral("sendList/file"), QString()};
// View > Plot: whether the dock shows, and the fields not plotted, by name.
inline const Setting<bool> PlotShown{QStringLiteral("plot/shown"), false};
inline const Setting<QStringList> PlotUnticked{QStringLiteral("plot/unticked"), QStringList()};
// How much the recordings folder may hold in all before the oldest go.
inline const Setting<qulonglong> RecordingCap{QStringLiteral("recording/maxTotalBytes"),
                                              qulonglong(DefaultRecordingCap)};
// The device COM<port> stands for; empty (or none kept) for its default.
inline Setting<QString> Device(int port)
{
    return {QStringLiteral("devices/COM%1").arg(port), QString()};
}
} // namespace settings

class Settings
{
public:
    explicit Settings(QSettings *store = nullptr) : m_store(store) {}

    template <class T> T read(const Setting<T> &setting) const
    {
        if (!m_store)
            return setting.fallback;
        return m_store->value(setting.key, QVariant::fromValue(setting.fallback))
            .template value<T>();
    }
    template <class T> void write(const Setting<T> &setting, const T &value)
    {
        if (m_store)
            m_store->setValue(setting.key, QVariant::fromValue(value));
    }
    // Back to its default: nothing kept.
    template <class T> void remove(const Setting<T> &setting)
    {
        if (m_store)
            m_store->remove(setting.key);
    }

private:
    QSettings *m_store;
};

} // namespace hexframe
