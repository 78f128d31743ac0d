#pragma once
// Telnet (RFC 854, 855) with the COM port option (RFC 2217), as the client of a port server
// speaks it. Plain C++: no sockets, no Qt.
//
// TelnetDecoder takes what the server sends, in pieces of any size, and gives back the serial
// line's bytes (an escaped 0xFF unescaped, commands taken out) and the server's commands:
// option negotiation and the COM port option's notices and replies. TelnetOptions answers the
// server's negotiation so that it cannot loop. The Encode* functions build what the client
// sends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hexframe::telnet {

inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

inline constexpr std::uint8_t OptionBinary = 0;
inline constexpr std::uint8_t OptionEcho = 1;
inline constexpr std::uint8_t OptionSuppressGoAhead = 3;
inline constexpr std::uint8_t OptionComPort = 44;

// The COM port option's commands as the client sends them; the server answers or notifies
// with the same command plus ServerOffset.
enum class ComCommand : std::uint8_t
{
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
inline constexpr std::uint8_t ServerOffset = 100;

// Values of SetParity, SetStopSize, SetControl and PurgeData.
namespace parity {
inline constexpr std::uint8_t None = 1, Odd = 2, Even = 3, Mark = 4, Space = 5;
}
namespace stopsize {
inline constexpr std::uint8_t One = 1, Two = 2, OneAndHalf = 3;
}
namespace control {
inline constexpr std::uint8_t FlowNone = 1, FlowXonXoff = 2, FlowHardware = 3;
inline constexpr std::uint8_t DtrOn = 8, DtrOff = 9, RtsOn = 11, RtsOff = 12;
} // namespace control
namespace purge {
inline constexpr std::uint8_t Receive = 1, Transmit = 2, Both = 3;
}
// Bits of NotifyLineState's and NotifyModemState's value (and of their masks).
namespace linestate {
inline constexpr std::uint8_t Overrun = 0x02, Parity = 0x04, Framing = 0x08, Break = 0x10;
}
namespace modemstate {
inline constexpr std::uint8_t Cts = 0x10, Dsr = 0x20, Ri = 0x40, Dcd = 0x80;
}

// One command of the server's, in the order it came among the data.
struct Command
{
    enum class Kind : std::uint8_t
    {
        Negotiation, // verb (WILL, WONT, DO, DONT) and option
        ComPort,     // the COM port option's subnegotiation: command (less ServerOffset), value
    };
    Kind kind = Kind::Negotiation;
    std::uint8_t verb = 0;
    std::uint8_t option = 0;
    ComCommand command = ComCommand::Signature;
    std::vector<std::uint8_t> value; // unescaped, at most MaxSubnegotiation bytes
    std::size_t at = 0;              // how many data bytes of this feed came before it
};

class TelnetDecoder
{
public:
    // A longer subnegotiation (a server's signature text) is cut to this; the rest is dropped.
    static constexpr std::size_t MaxSubnegotiation = 256;

    // Appends the data bytes of `in` to `data` and its complete commands to `commands`. A
    // command split between two feeds is given with the feed that completes it. Other
    // commands (NOP, GA, AYT and the like), subnegotiations of other options and malformed
    // ones (a COM port subnegotiation without a command byte, or with a command the client
    // does not know) are dropped. Never throws for any input.
    void feed(std::span<const std::uint8_t> in, std::vector<std::uint8_t> &data,
              std::vector<Command> &commands);
    void reset();

private:
    enum class State : std::uint8_t
    {
        Data,
        Iac,
        Verb,
        Sb,
        SbData,
        SbIac
    };
    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::vector<std::uint8_t> m_sb; // the subnegotiation so far: its option, then its bytes
    bool m_sbCut = false;
};

// The client's side of option negotiation (RFC 1143's rule: answer only a change, so that two
// sides cannot loop). The client asks for the COM port option (it WILLs it), binary both ways
// and suppressed go-ahead both ways; it refuses every other option and the server's echo.
class TelnetOptions
{
public:
    // What the client sends on connecting: WILL COM-PORT, WILL BINARY, DO BINARY, WILL SGA,
    // DO SGA. The options it names count as requested.
    std::vector<std::uint8_t> start();
    // The answer to one negotiation of the server's (possibly none), appended to `out`.
    void answer(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t> &out);
    // The server agreed (DO COM-PORT) / refused (DONT COM-PORT).
    bool comPortAccepted() const { return m_comPort == Agreed::Yes; }
    bool comPortRefused() const { return m_comPort == Agreed::No; }

private:
    enum class Agreed : std::uint8_t
    {
        Unknown,
        Yes,
        No
    };
    // Per option: whether the client does it (its WILL agreed) and the server does it (its DO
    // agreed), and what the client has asked and not yet had answered.
    std::array<bool, 256> m_we{};
    std::array<bool, 256> m_they{};
    std::array<bool, 256> m_weAsked{};
    std::array<bool, 256> m_theyAsked{};
    Agreed m_comPort = Agreed::Unknown;
};

// Data for the line, every 0xFF doubled, appended to `out`.
void EncodeData(std::span<const std::uint8_t> data, std::vector<std::uint8_t> &out);
// IAC SB COM-PORT command value IAC SE (the value escaped), appended to `out`.
void EncodeComPort(ComCommand command, std::span<const std::uint8_t> value,
                   std::vector<std::uint8_t> &out);
// SetBaudRate's value: four bytes, most significant first.
std::array<std::uint8_t, 4> BaudValue(std::uint32_t baud);
// A 4-byte value (SetBaudRate's reply) as a number; 0 when it is not 4 bytes long.
std::uint32_t BaudOf(std::span<const std::uint8_t> value);

} // namespace hexframe::telnet
