/*
 * Runs a recording's records, in file order, through one frame scanner that carries unfinished
 * bytes from line to line. A definition mark replaces the scanner and takes no row. Other records
 * each take one, and sends and received lines also drive the reply times.
 */
#include "log/Replay.h"

namespace hexframe {

RecordingReplay::RecordingReplay(DefinitionPtr definition, bool check)
    : m_scanner(definition), m_check(check), m_definitions{{0, std::move(definition)}}
{
}

std::optional<FrameMark> RecordingReplay::next(const Record &record, std::uint64_t offset)
{
    if (record.mark == SessionMark::Definition) {
        take(record, offset);
        return std::nullopt;
    }
    FrameMark line;
    if (record.kind == LineKind::Send) {
        m_replies.sent(record.time);
    } else if (record.kind == LineKind::Received) {
        m_replies.received(record.time);
        if (m_check)
            line = mark(record);
    }
    ++m_rows;
    return line;
}

// After 5 rows a mark adds {5, definition}; one before any line replaces the constructor's row 0
// entry.
void RecordingReplay::take(const Record &record, std::uint64_t offset)
{
    DefinitionPtr definition = DefinitionChange(record, offset, m_scanner.definition(), m_problems);
    if (!definition)
        return;
    m_scanner = FrameScanner(std::move(definition));
    // Two marks before a line: the later one is the one its rows were checked with.
    if (m_definitions.back().first == m_rows)
        m_definitions.back().second = m_scanner.sharedDefinition();
    else
        m_definitions.emplace_back(m_rows, m_scanner.sharedDefinition());
}

FrameMark RecordingReplay::mark(const Record &record)
{
    FrameMark line;
    // Read before feed(), so it tells what earlier lines left over, not what this line leaves.
    line.held = m_scanner.held();
    m_scanner.feed(record.bytes.data(), record.bytes.size(),
                   [&](std::span<const std::uint8_t> frame, bool ok) {
                       ++line.frames;
                       line.failed = line.failed || !ok;
                       if (ok && m_sink)
                           m_sink(record.time, frame, m_scanner.sharedDefinition(),
                                  m_scanner.kind());
                   });
    return line;
}

} // namespace hexframe
