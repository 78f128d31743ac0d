// Frame definitions on any text: reading either gives a definition whose parts fit together
// or a DefinitionError that names a line of the text; a definition that reads finds the
// length of, checks, checksums and decodes any bytes without reading outside them.
//
// The text ends at the first NUL (TOML has none); the bytes after it, if any, are scanned by
// the definition that reads: whole and in chunks of 1, 7 and 25 bytes, the frames decided
// and the counts must be the same, each frame decided must be what the definition says, and
// the counts must not add up to more bytes than there are.

#include "frame/FrameDefinition.h"
#include "frame/FrameScanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace {

struct Result
{
    std::vector<std::uint8_t> found; // each decided frame's bytes, then 1 for ok or 0 for bad
    hexframe::FrameCounts counts;
    std::size_t okBytes = 0; // in the good frames
    std::size_t held = 0;
};

Result Scan(const hexframe::DefinitionPtr &d, const std::uint8_t *data, std::size_t size,
            std::size_t chunk)
{
    hexframe::FrameScanner scanner(d);
    Result r;
    const auto decided = [&](std::span<const std::uint8_t> frame, bool ok) {
        // A framed definition's candidates are decoded: a good one is a frame of it; a bad
        // one may be anything its framing found.
        if (d->framing) {
            if (ok && (d->frameLength(frame) != frame.size() || !d->checksumHolds(frame)))
                std::abort();
            r.found.insert(r.found.end(), frame.begin(), frame.end());
            r.found.push_back(ok ? 1 : 0);
            return;
        }
        // A good frame starts with the header, is as long as its length says and its checksum
        // holds; a failed candidate starts with the header too (there is none without one)
        // and its checksum fails.
        if (d->header.empty() ? !ok
                              : frame.size() < d->header.size() ||
                                    !std::equal(d->header.begin(), d->header.end(), frame.begin()))
            std::abort();
        if (d->checksumHolds(frame) != ok)
            std::abort();
        // Without kinds as long as its length says; with them, of the kind reported, as long
        // as that kind says.
        if (d->kinds.empty()
                ? d->frameLength(frame) != frame.size()
                : scanner.kind() < 0 ||
                      d->kinds[std::size_t(scanner.kind())].matches(frame) != true ||
                      d->frameLength(d->kinds[std::size_t(scanner.kind())], frame) != frame.size())
            std::abort();
        r.found.insert(r.found.end(), frame.begin(), frame.end());
        r.found.push_back(ok ? 1 : 0);
        if (ok)
            r.okBytes += frame.size();
    };
    for (std::size_t pos = 0; pos < size; pos += chunk)
        scanner.feed(data + pos, std::min(chunk, size - pos), decided);
    r.counts = scanner.counts();
    r.held = scanner.held();
    return r;
}

void ScanEveryWay(const hexframe::FrameDefinition &definition, const std::uint8_t *data,
                  std::size_t size)
{
    const auto d = std::make_shared<const hexframe::FrameDefinition>(definition);
    const Result whole = Scan(d, data, size, std::max<std::size_t>(size, 1));
    // Silence: each piece fed is one candidate, so the pieces make the frames.
    if (d->framing && d->framing->kind == hexframe::Framing::Kind::Silence)
        return;
    for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(25)}) {
        const Result cut = Scan(d, data, size, chunk);
        if (cut.found != whole.found || !(cut.counts == whole.counts) || cut.held != whole.held)
            std::abort();
    }
    // The good frames, the first bytes of failed candidates, the bytes skipped and those held
    // are all different bytes; with no failed candidate, they are every byte. What is held is
    // less than the longest frame.
    if (d->framing)
        return; // a framed frame's bytes are not the bytes that came
    const hexframe::FrameCounts &c = whole.counts;
    const std::uint64_t accounted = whole.okBytes + c.bad + c.skipped + whole.held;
    const std::size_t longest = d->fixedLength ? d->fixedLength : d->maxLength;
    if (accounted > size || (c.bad == 0 && accounted != size) || whole.held >= longest)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto *nul = static_cast<const std::uint8_t *>(std::memchr(data, 0, size));
    const std::size_t textSize = nul ? std::size_t(nul - data) : size;
    const std::string_view text(reinterpret_cast<const char *>(data), textSize);
    const auto lines = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    hexframe::FrameDefinition d;
    try {
        d = hexframe::FrameDefinition::Parse(text);
    } catch (const hexframe::DefinitionError &e) {
        if (e.line() < 1 || std::size_t(e.line()) > lines + 1 || e.column() < 0)
            std::abort();
        return 0;
    }
    if (d.header.size() > hexframe::FrameDefinition::MaxHeader ||
        d.fixedLength > hexframe::FrameDefinition::MaxLength ||
        (!d.framing && d.kinds.empty() && (d.fixedLength == 0) == !d.lengthField) ||
        (!d.kinds.empty() && (d.fixedLength != 0 || d.lengthField)) || d.minimumLength() == 0)
        std::abort();
    if (nul)
        ScanEveryWay(d, nul + 1, size - textSize - 1);
    // The text's own bytes as a frame, as long as the definition says (or as much as there is).
    std::vector<std::uint8_t> frame(data,
                                    data + std::min(size, hexframe::FrameDefinition::MaxLength));
    const std::optional<std::size_t> length = d.frameLength(frame);
    if (length && (*length > hexframe::FrameDefinition::MaxLength ||
                   (*length > 0 && *length < d.minimumLength())))
        std::abort();
    const std::size_t n = d.fixedLength ? d.fixedLength : length.value_or(0);
    if (n == 0)
        return 0; // no frame there
    frame.resize(n, 0x5A);
    d.writeChecksum(frame);
    if (!d.checksumHolds(frame))
        std::abort();
    for (const hexframe::Field &field : d.fields)
        d.decode(field, frame);
    for (const hexframe::FrameKind &kind : d.kinds)
        for (const hexframe::Field &field : kind.fields)
            d.decode(field, frame);
    return 0;
}
