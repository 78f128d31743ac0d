#include "log/FieldExport.h"

#include "log/Replay.h"

#include <span>
#include <stdexcept>
#include <utility>

namespace hexframe {

namespace {

// The definition that reads the recording's frames until its first definition mark.
DefinitionPtr FirstDefinition(const RecordingReader &reader, const std::string &recording,
                              const FieldRows &fields)
{
    if (reader.header().version >= 3 && fields.definition)
        throw std::runtime_error(recording +
                                 ": names its own frame definition (a recording of version 3); "
                                 "--frames is for recordings of versions 1 and 2");
    return reader.header().version >= 3 || !fields.definition ? DefaultDefinition()
                                                              : fields.definition;
}

// Every line's row, each received line's frames after it; false when `progress` stopped it.
// The replay's problems (the definition marks that do not read) are added to `problems`.
bool CopyWithFrames(RecordingReader &reader, ExportWriter &out, DefinitionPtr definition,
                    const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress,
                    std::vector<ReadProblem> &problems)
{
    FieldRowWriter rows(definition);
    RecordingReplay replay(std::move(definition), true);
    replay.setFrameSink([&](Micros time, std::span<const std::uint8_t> frame,
                            const DefinitionPtr &by,
                            int kind) { rows.frame(out, time, frame, *by, kind); });
    const bool done = ForEachRecord(reader, progress, [&](const Record &record, std::uint64_t at) {
        // A definition mark is no line: the replay puts its definition in force, and the
        // columns are those of the one in force at the first line.
        if (record.mark == SessionMark::Definition) {
            replay.next(record, at);
            rows.setDefinition(replay.scanner().sharedDefinition());
            return;
        }
        rows.begin(out);
        out.write(record.kind, record.time, record.bytes);
        replay.next(record, at);
    });
    rows.begin(out); // a recording without lines still has the columns
    problems = replay.takeProblems();
    return done;
}

} // namespace

std::vector<ReadProblem>
ExportFieldRows(const std::string &recording, const std::string &output, const FieldRows &fields,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    // The recording is opened first: one that cannot be read leaves no file behind.
    RecordingReader reader(recording);
    DefinitionPtr first = FirstDefinition(reader, recording, fields);
    ExportWriter out(output, ExportFormat::Csv);
    std::vector<ReadProblem> problems;
    if (CopyWithFrames(reader, out, std::move(first), progress, problems))
        out.finish();
    return AllProblems(reader, std::move(problems));
}

std::vector<ReadProblem>
ExportFieldRows(const std::string &recording, ExportWriter &out, const FieldRows &fields,
                const std::function<bool(std::uint64_t done, std::uint64_t total)> &progress)
{
    RecordingReader reader(recording);
    DefinitionPtr first = FirstDefinition(reader, recording, fields);
    std::vector<ReadProblem> problems;
    CopyWithFrames(reader, out, std::move(first), progress, problems);
    return AllProblems(reader, std::move(problems));
}

} // namespace hexframe
