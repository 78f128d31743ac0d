// The log's notices, Clear, and the frames of a row: Enter or a double click on a "Rece Buffer"
// row shows the frames that end in it. (ListBox1 takes the session's lines itself: LogView.)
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
