#pragma once
// A session's log for tests that look at its notices: it keeps them, counts every line, and
// shows each frame sent to sent().

#include "session/SessionLog.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <span>

class NoticeLog : public hexframe::SessionLog
{
public:
    QStringList notices;

    void appendReceived(hexframe::Micros, std::span<const std::uint8_t>, hexframe::FrameMark,
                        const hexframe::RecordPlace &) override
    {
        ++m_lines;
    }
    void appendSend(hexframe::Micros, std::span<const std::uint8_t> frame,
                    const hexframe::RecordPlace &) override
    {
        sent(frame);
        ++m_lines;
    }
    void appendNotice(hexframe::Micros, std::span<const std::uint8_t> text,
                      const hexframe::RecordPlace &) override
    {
        notices << QString::fromUtf8(reinterpret_cast<const char *>(text.data()),
                                     qsizetype(text.size()));
        ++m_lines;
    }
    std::size_t lineCount() const override { return m_lines; }

protected:
    virtual void sent(std::span<const std::uint8_t>) {}

private:
    std::size_t m_lines = 0;
};
