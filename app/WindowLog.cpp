// ListBox1's lines as the session makes them: a notice or a frame sent selects the last line,
// as the log always has; a chunk received does not. Enter or a double click on a "Rece Buffer"
// row shows the frames that end in it.
#include "app/Main.h"

#include "app/FileJobs.h"
#include "app/FrameTable.h"
#include "app/LogView.h"
#include "log/LineFrames.h"

#include <exception>

void TForm1::AddLog(const QString &text)
{
    m_session->notice(text);
}

void TForm1::appendNotice(hexframe::Micros time, std::span<const std::uint8_t> text,
                          const hexframe::RecordPlace &at)
{
    try {
        ListBox1->appendLine(hexframe::LineKind::Text, time, text, at);
    } catch (const std::exception &) {
        // The list cannot take the line: empty it, the notice is lost, the program goes on.
        clearLog();
    }
    ListBox1->setItemIndex(ListBox1->count() - 1);
}

void TForm1::appendSend(hexframe::Micros time, std::span<const std::uint8_t> frame,
                        const hexframe::RecordPlace &at)
{
    ListBox1->appendSend(time, frame.data(), frame.size(), at);
    ListBox1->setItemIndex(ListBox1->count() - 1);
}

void TForm1::appendReceived(hexframe::Micros time, std::span<const std::uint8_t> bytes,
                            hexframe::FrameMark mark, const hexframe::RecordPlace &at)
{
    ListBox1->appendReceived(time, bytes.data(), bytes.size(), mark, at);
}

std::size_t TForm1::lineCount() const
{
    return std::size_t(ListBox1->count());
}

void TForm1::clearLog()
{
    // A recording still being opened would bring back what the operator just cleared.
    m_jobs->cancelLoad();
    // The counts and the bytes the scanner holds go with the lines they came from.
    ListBox1->clear();
    m_session->logCleared();
    m_plotFromRow = 0;
}

void TForm1::showFramesOf(qint64 row)
{
    const hexframe::TrafficLog &lines = ListBox1->lines();
    if (row < 0 || row >= ListBox1->count() ||
        lines.kind(std::size_t(row)) != hexframe::LineKind::Received)
        return;
    const hexframe::DefinitionPtr &definition = m_session->definitionOfRow(std::size_t(row));
    auto *table = new hexframe::FrameTable(
        row, hexframe::FramesEndingIn(lines, std::size_t(row), definition), *definition, this);
    table->setAttribute(Qt::WA_DeleteOnClose);
    table->show();
}
