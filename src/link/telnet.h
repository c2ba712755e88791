// Telnet (RFC 854/855) as a serial server speaks it: the byte stream with its
// IAC commands taken out, and option negotiation after RFC 1143's rules, so
// that neither side answers an answer. Pure code: the bytes come from a
// network port and the replies go back through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamblor::telnet {

constexpr std::uint8_t IAC = 255;
constexpr std::uint8_t DONT = 254;
constexpr std::uint8_t DO = 253;
constexpr std::uint8_t WONT = 252;
constexpr std::uint8_t WILL = 251;
constexpr std::uint8_t SB = 250;
constexpr std::uint8_t SE = 240;

constexpr std::uint8_t OptBinary = 0;           // RFC 856: 8-bit data both ways
constexpr std::uint8_t OptSuppressGoAhead = 3;  // RFC 858: a full-duplex stream
constexpr std::uint8_t OptComPort = 44;         // RFC 2217: the serial port's settings

// A subnegotiation longer than this is no RFC 2217 message: it is dropped.
constexpr std::size_t kMaxSubnegotiation = 64;

struct Subnegotiation {
    std::uint8_t option = 0;
    std::vector<std::uint8_t> bytes;  // between the option and IAC SE, unescaped
};

struct Negotiation {
    std::uint8_t verb = 0;  // WILL, WONT, DO or DONT
    std::uint8_t option = 0;
};

// What a piece of the stream held.
struct Decoded {
    std::vector<std::uint8_t> data;
    std::vector<Negotiation> negotiations;
    std::vector<Subnegotiation> subnegotiations;
};

// Splits the stream; a command may be cut anywhere between two pieces.
struct Decoder {
    enum class State : std::uint8_t { Data, Command, Option, Sub, SubCommand };
    State state = State::Data;
    std::uint8_t verb = 0;
    bool subOverlong = false;
    Subnegotiation sub;
};
void decode(Decoder& decoder, const std::uint8_t* bytes, std::size_t length, Decoded& out);

// Data as it goes on the stream: every 0xFF doubled.
void appendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t length);

// IAC SB option bytes IAC SE, the bytes escaped.
void appendSubnegotiation(std::vector<std::uint8_t>& out, std::uint8_t option, const std::uint8_t* bytes,
                          std::size_t length);

// One option's state on one side (RFC 1143's "Q method", without its queue).
enum class OptionState : std::uint8_t { No, WantYes, Yes, WantNo };

// The options this end asks for and accepts: binary both ways, no go-ahead,
// and the server's port settings (we WILL COM-PORT-OPTION).
struct Options {
    std::array<OptionState, 256> ours{};    // we WILL
    std::array<OptionState, 256> theirs{};  // they WILL
    // Options refused once are not refused again: a peer that keeps asking
    // would otherwise keep a conversation of refusals going for ever.
    std::array<bool, 256> oursRefused{};
    std::array<bool, 256> theirsRefused{};
};

// Our opening requests.
void requestOptions(Options& options, std::vector<std::uint8_t>& replies);

// Takes the peer's WILL/WONT/DO/DONT and appends what must be answered.
void negotiate(Options& options, const Negotiation& negotiation, std::vector<std::uint8_t>& replies);

}  // namespace tamblor::telnet
