#include "serial/Telnet.h"

namespace hexframe::telnet {

namespace {

constexpr std::uint8_t LastComCommand = std::uint8_t(ComCommand::PurgeData);

bool IsVerb(std::uint8_t b)
{
    return b == WILL || b == WONT || b == DO || b == DONT;
}

// The options the client wants on: its own side and the server's.
bool WeWant(std::uint8_t option)
{
    return option == OptionComPort || option == OptionBinary || option == OptionSuppressGoAhead;
}
bool TheyWant(std::uint8_t option)
{
    return option == OptionBinary || option == OptionSuppressGoAhead;
}

void Put(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &out)
{
    out.push_back(IAC);
    out.push_back(verb);
    out.push_back(option);
}

} // namespace

void TelnetDecoder::feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t> &data,
                         std::vector<Command> &commands)
{
    const std::size_t start = data.size();
    // The byte after an IAC outside a subnegotiation.
    const auto afterIac = [this, &data](std::uint8_t b) {
        if (b == IAC) {
            data.push_back(IAC);
            m_state = State::Data;
        } else if (IsVerb(b)) {
            m_verb = b;
            m_state = State::Verb;
        } else if (b == SB) {
            m_sb.clear();
            m_sbCut = false;
            m_state = State::Sb;
        } else {
            m_state = State::Data; // NOP, GA, AYT, a stray SE and the like
        }
    };
    // A byte of a subnegotiation's body: its option first. The body is kept to its option,
    // its command and MaxSubnegotiation bytes of value.
    const auto keep = [this](std::uint8_t b) {
        if (m_sb.size() < MaxSubnegotiation + 2)
            m_sb.push_back(b);
        else
            m_sbCut = true;
    };

    for (const std::uint8_t b : in) {
        switch (m_state) {
        case State::Data:
            if (b == IAC)
                m_state = State::Iac;
            else
                data.push_back(b);
            break;
        case State::Iac: afterIac(b); break;
        case State::Verb: {
            Command c;
            c.kind = Command::Kind::Negotiation;
            c.verb = m_verb;
            c.option = b;
            c.at = data.size() - start;
            commands.push_back(std::move(c));
            m_state = State::Data;
            break;
        }
        case State::Sb:
        case State::SbData:
            if (b == IAC) {
                m_state = State::SbIac;
            } else {
                keep(b);
                m_state = State::SbData;
            }
            break;
        case State::SbIac:
            if (b == IAC) {
                keep(IAC);
                m_state = State::SbData;
            } else if (b == SE) {
                m_state = State::Data;
                if (m_sb.size() >= 2 && m_sb[0] == OptionComPort && m_sb[1] >= ServerOffset &&
                    m_sb[1] <= ServerOffset + LastComCommand) {
                    Command c;
                    c.kind = Command::Kind::ComPort;
                    c.option = OptionComPort;
                    c.command = ComCommand(m_sb[1] - ServerOffset);
                    c.value.assign(m_sb.begin() + 2, m_sb.end());
                    c.at = data.size() - start;
                    commands.push_back(std::move(c));
                }
                m_sb.clear();
            } else {
                // A command where only IAC or SE may follow: the SE was lost. The
                // subnegotiation is dropped and the command taken as it is, so that a
                // missing SE does not swallow the rest of the stream.
                m_sb.clear();
                afterIac(b);
            }
            break;
        }
    }
}

void TelnetDecoder::reset()
{
    m_state = State::Data;
    m_verb = 0;
    m_sb.clear();
    m_sbCut = false;
}

std::vector<std::uint8_t> TelnetOptions::start()
{
    std::vector<std::uint8_t> out;
    Put(WILL, OptionComPort, out);
    Put(WILL, OptionBinary, out);
    Put(DO, OptionBinary, out);
    Put(WILL, OptionSuppressGoAhead, out);
    Put(DO, OptionSuppressGoAhead, out);
    for (const std::uint8_t option : {OptionComPort, OptionBinary, OptionSuppressGoAhead})
        m_weAsked[option] = !m_we[option];
    for (const std::uint8_t option : {OptionBinary, OptionSuppressGoAhead})
        m_theyAsked[option] = !m_they[option];
    return out;
}

// RFC 1143 without its queue (the client never asks to turn an option off): a request for a
// change the client wants is agreed and one it does not want refused; the answer to a request
// of its own, or a negotiation that tells what is already so, gets no answer.
void TelnetOptions::answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &out)
{
    switch (verb) {
    case DO:
        if (m_weAsked[option]) {
            m_weAsked[option] = false;
            m_we[option] = true;
        } else if (!m_we[option]) {
            if (WeWant(option)) {
                m_we[option] = true;
                Put(WILL, option, out);
            } else {
                Put(WONT, option, out);
            }
        }
        if (option == OptionComPort && m_we[option])
            m_comPort = Agreed::Yes;
        break;
    case DONT:
        if (m_weAsked[option]) {
            m_weAsked[option] = false;
        } else if (m_we[option]) {
            m_we[option] = false;
            Put(WONT, option, out);
        }
        if (option == OptionComPort)
            m_comPort = Agreed::No;
        break;
    case WILL:
        if (m_theyAsked[option]) {
            m_theyAsked[option] = false;
            m_they[option] = true;
        } else if (!m_they[option]) {
            if (TheyWant(option)) {
                m_they[option] = true;
                Put(DO, option, out);
            } else {
                Put(DONT, option, out);
            }
        }
        break;
    case WONT:
        if (m_theyAsked[option]) {
            m_theyAsked[option] = false;
        } else if (m_they[option]) {
            m_they[option] = false;
            Put(DONT, option, out);
        }
        break;
    default: break;
    }
}

void EncodeData(std::span<const std::uint8_t> data, std::vector<std::uint8_t> &out)
{
    out.reserve(out.size() + data.size());
    for (const std::uint8_t b : data) {
        out.push_back(b);
        if (b == IAC)
            out.push_back(IAC);
    }
}

void EncodeComPort(ComCommand command, std::span<const std::uint8_t> value,
                   std::vector<std::uint8_t> &out)
{
    out.push_back(IAC);
    out.push_back(SB);
    out.push_back(OptionComPort);
    out.push_back(std::uint8_t(command));
    EncodeData(value, out);
    out.push_back(IAC);
    out.push_back(SE);
}

std::array<std::uint8_t, 4> BaudValue(std::uint32_t baud)
{
    return {std::uint8_t(baud >> 24), std::uint8_t(baud >> 16), std::uint8_t(baud >> 8),
            std::uint8_t(baud)};
}

std::uint32_t BaudOf(std::span<const std::uint8_t> value)
{
    if (value.size() != 4)
        return 0;
    return (std::uint32_t(value[0]) << 24) | (std::uint32_t(value[1]) << 16) |
           (std::uint32_t(value[2]) << 8) | std::uint32_t(value[3]);
}

} // namespace hexframe::telnet
