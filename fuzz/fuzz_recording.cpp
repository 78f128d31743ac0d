// The recording reader on any bytes: it must get to the end without a crash, a huge
// allocation or undefined behaviour. What it reports must make sense (problems in file order,
// inside the file), and whatever records it returns must survive being written and read again.
// A session mark is text, and only a version 2 file has any. Read again from the middle, the
// reader stays inside the file and goes forward; the record decoder alone, on bytes it is told
// to trust, never reaches past them.

#include "record/Recording.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace hexframe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    recording::RecordView view;
    std::size_t length = 0;
    std::string why;
    const recording::Parsed parsed =
        recording::ParseRecord({data, size}, 0, recording::Version, false, view, length, why);
    if (parsed == recording::Parsed::Ok && (length > size || view.bytes.data() < data ||
                                            view.bytes.data() + view.bytes.size() > data + size))
        std::abort();
    if (parsed == recording::Parsed::Torn && length != 0 && length <= size)
        std::abort();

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
                (r.kind != LineKind::Text || reader.header().version < 2 ||
                 (r.mark >= SessionMark::Definition && reader.header().version < 3)))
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

        const std::uint64_t middle = size / 2;
        reader.seek(middle);
        std::uint64_t from = middle;
        while (reader.next(r)) {
            if (reader.recordOffset() < from || reader.position() > size)
                std::abort();
            from = reader.position();
        }
        if (reader.position() != size)
            std::abort();
        for (const ReadProblem &p : reader.problems())
            if (p.offset < middle || p.offset >= size)
                std::abort();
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
