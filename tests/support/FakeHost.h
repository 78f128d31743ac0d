#pragma once
// A stand-in for the window behind the serial link: records, in order, every line the link
// logs, every chunk it shows, every change of the port's state and every error it passes on.

#include "serial/PortLink.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>
#include <vector>

class FakeHost : public hexframe::LinkHost
{
public:
    // "log <text>", "rx <hex bytes>", "state <open|closed> <change>[ <error>: <reason>]",
    // "error <message>", in the order they happened.
    QStringList events;
    bool dtr = true;
    bool rts = false;
    bool failLog = false; // AddLog throws, as a list that cannot take the line would

    void AddLog(const QString &text) override
    {
        if (failLog)
            throw std::runtime_error("the log is full");
        events << QStringLiteral("log ") + text;
    }
    std::vector<hexframe::Micros> receivedTimes; // each "rx" line's time

    void appendReceived(hexframe::Micros time, const std::uint8_t *bytes, std::size_t n) override
    {
        QStringList hex;
        for (std::size_t i = 0; i < n; ++i)
            hex << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
        events << QStringLiteral("rx ") + hex.join(' ');
        receivedTimes.push_back(time);
    }
    bool dtrChecked() const override { return dtr; }
    bool rtsChecked() const override { return rts; }
    void unhandledError(const QString &message) override
    {
        events << QStringLiteral("error ") + message;
    }
    int modemLineReports = 0;
    void modemLinesReported() override { ++modemLineReports; }
    void portStateChanged(const hexframe::PortState &state) override
    {
        QString line = QStringLiteral("state %1 %2")
                           .arg(state.opened ? "open" : "closed", ChangeName(state.change));
        if (state.change == hexframe::PortState::Change::OpenFailed ||
            state.change == hexframe::PortState::Change::WriteFailed ||
            state.change == hexframe::PortState::Change::HungUp ||
            state.change == hexframe::PortState::Change::ReopenFailed)
            line += QStringLiteral(" %1: %2").arg(state.error).arg(state.reason);
        events << line;
    }

    static QString ChangeName(hexframe::PortState::Change change)
    {
        using Change = hexframe::PortState::Change;
        switch (change) {
        case Change::None: return QStringLiteral("none");
        case Change::Opened: return QStringLiteral("opened");
        case Change::OpenFailed: return QStringLiteral("open-failed");
        case Change::Closed: return QStringLiteral("closed");
        case Change::WriteFailed: return QStringLiteral("write-failed");
        case Change::ReopenFailed: return QStringLiteral("reopen-failed");
        case Change::Connecting: return QStringLiteral("connecting");
        case Change::HungUp: return QStringLiteral("hung-up");
        }
        return {};
    }
};
