// The serial server's side of RFC 2217: the telnet stream from the host split
// into data and commands, the host's port settings taken, each answered as
// the RFC asks. Written apart from tamblor's client, so that a fault in one is
// not mirrored by the other. No OS here.
#pragma once

#include "bytes.h"
#include "host_line.h"

#include <cstdint>
#include <vector>

namespace tamblor::sim {

struct PortSettings {
    std::uint32_t baud = 115200;
    ModemLines lines;
};

// What the host asked for in one piece of the stream, in order.
struct HostRequests {
    Bytes data;                           // for the chip
    Bytes replies;                        // for the host: negotiation and port-setting answers
    std::vector<ModemLines> lineChanges;  // each new state of DTR and RTS, in order
    bool purgeReceived = false;           // drop what the chip sent that the host has not got yet
};

class TelnetServer {
public:
    // The options the server offers when the host connects.
    Bytes greeting();
    void take(ByteView bytes, PortSettings& settings, HostRequests& out);

private:
    enum class State { Data, Command, Option, Sub, SubIac };
    void negotiate(std::uint8_t verb, std::uint8_t option, HostRequests& out);
    void subnegotiation(PortSettings& settings, HostRequests& out);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    bool comPort_ = false;  // the host will send port settings
};

// Data on its way to the host: every 0xFF doubled.
Bytes telnetEscape(ByteView data);

}  // namespace tamblor::sim
