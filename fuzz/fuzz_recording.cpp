// The recording reader on any bytes: it must get to the end without a crash, a huge
// allocation or undefined behaviour. What it reports must make sense (problems in file order,
// inside the file), and whatever records it returns must survive being written and read again.
// A session mark is text, and only a version 2 file has any.

#include "record/Recording.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace hexframe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<Record> records;
    std::vector<std::uint8_t> again;
    try {
        RecordingReader reader =
            RecordingReader::fromBytes(std::vector<std::uint8_t>(data, data + size), "input");
        recording::EncodeHeader(again, reader.header().start);
        Record r;
        while (reader.next(r)) {
            if (r.bytes.size() > recording::MaxLineBytes || reader.position() > size)
                std::abort();
            if (r.mark != SessionMark::None &&
                (r.kind != LineKind::Text || reader.header().version < 2))
                std::abort();
            recording::EncodeRecord(again, reader.header().start, r.kind, r.time, r.bytes, r.mark);
            records.push_back(r);
        }
        if (reader.position() != size)
            std::abort();
        std::uint64_t previous = 0;
        for (const ReadProblem &p : reader.problems()) {
            if (p.offset < previous || p.offset >= size || p.what.empty())
                std::abort();
            previous = p.offset + 1;
        }
    } catch (const std::runtime_error &) {
        return 0; // not a recording: refused, which is all it may do
    }
    RecordingReader reread = RecordingReader::fromBytes(std::move(again), "again");
    Record r;
    for (const Record &want : records)
        if (!reread.next(r) || r.kind != want.kind || r.time != want.time ||
            r.bytes != want.bytes || r.mark != want.mark)
            std::abort();
    if (reread.next(r) || !reread.problems().empty() || reread.tornTail())
        std::abort();
    return 0;
}
