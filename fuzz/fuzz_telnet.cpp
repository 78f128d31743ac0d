// The Telnet decoder on any bytes a server may send: fed whole or in pieces of 1, 3 and 17
// bytes, the same data and the same commands at the same places; never more data than
// input, no value longer than the most, only the commands it knows. The client's answer to
// each negotiation is nothing or one negotiation of the same option that fits it.

#include "serial/Telnet.h"

#include <algorithm>
#include <cstdlib>

using namespace hexframe::telnet;

namespace {

struct Decoded
{
    std::vector<std::uint8_t> data;
    std::vector<Command> commands; // `at` counted from the start of the input
};

Decoded Decode(std::span<const std::uint8_t> in, std::size_t piece)
{
    TelnetDecoder decoder;
    Decoded out;
    for (std::size_t from = 0; from < in.size(); from += piece) {
        const std::size_t before = out.data.size();
        const std::size_t first = out.commands.size();
        decoder.feed(in.subspan(from, std::min(piece, in.size() - from)), out.data, out.commands);
        for (std::size_t i = first; i < out.commands.size(); ++i) {
            if (out.commands[i].at > out.data.size() - before)
                std::abort();
            out.commands[i].at += before;
        }
    }
    return out;
}

bool Same(const Command &a, const Command &b)
{
    return a.kind == b.kind && a.at == b.at &&
           (a.kind == Command::Kind::Negotiation ? a.verb == b.verb && a.option == b.option
                                                 : a.command == b.command && a.value == b.value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    const std::span<const std::uint8_t> in(bytes, size);
    const Decoded whole = Decode(in, size == 0 ? 1 : size);
    if (whole.data.size() > size)
        std::abort();
    for (const Command &c : whole.commands) {
        if (c.at > whole.data.size())
            std::abort();
        if (c.kind == Command::Kind::Negotiation) {
            if (c.verb < WILL || c.verb > DONT)
                std::abort();
        } else if (c.value.size() > TelnetDecoder::MaxSubnegotiation ||
                   c.command > ComCommand::PurgeData) {
            std::abort();
        }
    }
    for (const std::size_t piece : {1, 3, 17}) {
        const Decoded split = Decode(in, piece);
        if (split.data != whole.data || split.commands.size() != whole.commands.size())
            std::abort();
        for (std::size_t i = 0; i < whole.commands.size(); ++i)
            if (!Same(split.commands[i], whole.commands[i]))
                std::abort();
    }

    TelnetOptions options;
    if (size % 2 == 0)
        options.start();
    for (const Command &c : whole.commands) {
        if (c.kind != Command::Kind::Negotiation)
            continue;
        std::vector<std::uint8_t> out;
        options.answer(c.verb, c.option, out);
        if (options.comPortAccepted() && options.comPortRefused())
            std::abort();
        if (out.empty())
            continue;
        if (out.size() != 3 || out[0] != IAC || out[2] != c.option)
            std::abort();
        // DO is agreed (WILL) or refused (WONT), WILL likewise; DONT and WONT only acknowledged.
        const std::uint8_t verb = out[1];
        const bool fits = c.verb == DO     ? verb == WILL || verb == WONT
                          : c.verb == WILL ? verb == DO || verb == DONT
                          : c.verb == DONT ? verb == WONT
                                           : verb == DONT;
        if (!fits)
            std::abort();
    }

    // The data, escaped again, decodes to itself and nothing else.
    std::vector<std::uint8_t> encoded;
    EncodeData(whole.data, encoded);
    const Decoded back = Decode(encoded, encoded.empty() ? 1 : encoded.size());
    if (back.data != whole.data || !back.commands.empty())
        std::abort();
    return 0;
}
