/*
 * Splits the host's telnet byte stream into plain data for the chip, port settings with their
 * answers, and option negotiation. Bytes enter through take(), a state machine that keeps its
 * state, the pending verb and the collected subnegotiation in members, so a command may be cut
 * anywhere between two calls. Finished commands go to negotiate() or subnegotiation(), which
 * append to the caller's HostRequests and change the caller's PortSettings in place. Port settings
 * count only while the host's WILL for option 44 stands.
 */
#include "telnet_server.h"

namespace tamblor::sim {
namespace {

constexpr std::uint8_t Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
constexpr std::uint8_t OptionBinary = 0, OptionSuppressGoAhead = 3, OptionComPort = 44;
constexpr std::size_t MaxSubBytes = 64;

// RFC 2217 commands of the client, answered with the same code plus 100.
constexpr std::uint8_t SetBaudrate = 1, SetDatasize = 2, SetParity = 3, SetStopsize = 4, SetControl = 5, PurgeData = 12,
                       ServerOffset = 100;
constexpr std::uint8_t ControlDtrOn = 8, ControlDtrOff = 9, ControlRtsOn = 11, ControlRtsOff = 12;
constexpr std::uint8_t ControlDtrQuery = 7, ControlRtsQuery = 10;

void command(Bytes& out, std::uint8_t verb, std::uint8_t option) { out.insert(out.end(), {Iac, verb, option}); }

// Only the body is escaped: the framing IACs must stay single, or the host would read them as
// data. A rate byte of 0xFF in the body goes out as FF FF.
void answer(Bytes& out, ByteView body) {
    out.insert(out.end(), {Iac, Sb, OptionComPort});
    const Bytes escaped = telnetEscape(body);
    out.insert(out.end(), escaped.begin(), escaped.end());
    out.insert(out.end(), {Iac, Se});
}

}  // namespace

Bytes telnetEscape(ByteView data) {
    Bytes out;
    out.reserve(data.size());
    for (std::uint8_t b : data) {
        out.push_back(b);
        if (b == Iac) out.push_back(Iac);
    }
    return out;
}

Bytes TelnetServer::greeting() {
    Bytes out;
    command(out, Will, OptionBinary);
    command(out, Do, OptionBinary);
    command(out, Will, OptionSuppressGoAhead);
    command(out, Do, OptionSuppressGoAhead);
    return out;
}

// The server's offers are all made at the greeting, so a host's yes to one
// of them needs no answer; a request of the host's own is answered once.
void TelnetServer::negotiate(std::uint8_t verb, std::uint8_t option, HostRequests& out) {
    const bool known = option == OptionBinary || option == OptionSuppressGoAhead;
    switch (verb) {
    case Will:
        if (option == OptionComPort) {
            // A repeated WILL gets no second DO, which keeps two ends from answering each other
            // forever. After a WONT the flag is clear, so a new WILL is answered again.
            if (!comPort_) command(out.replies, Do, OptionComPort);
            comPort_ = true;
        } else if (!known) {
            command(out.replies, Dont, option);
        }
        break;
    case Do:
        // Option 44 is not in `known`, so a host's DO for it gets WONT: it is taken up only
        // through the host's own WILL.
        if (!known) command(out.replies, Wont, option);
        break;
    case Wont:
        if (option == OptionComPort) comPort_ = false;
        break;
    default: break;  // DONT: nothing offered is needed
    }
}

void TelnetServer::subnegotiation(PortSettings& settings, HostRequests& out) {
    if (sub_.size() < 2 || sub_[0] != OptionComPort || !comPort_) return;
    const std::uint8_t code = sub_[1];
    const ByteView value = ByteView(sub_).subspan(2);
    Bytes reply{std::uint8_t(code + ServerOffset)};
    switch (code) {
    case SetBaudrate: {
        if (value.size() != 4) return;
        // Most significant byte first: 00 0E 10 00 is 14 * 65536 + 16 * 256 = 921600.
        const std::uint32_t baud = std::uint32_t(value[0]) << 24 | std::uint32_t(value[1]) << 16 |
                                   std::uint32_t(value[2]) << 8 | value[3];
        if (baud != 0) settings.baud = baud;  // 0 asks for the rate
        // Answers with the rate now in force, so a query with 0 returns the unchanged one.
        for (int shift = 24; shift >= 0; shift -= 8) reply.push_back(std::uint8_t(settings.baud >> shift));
        break;
    }
    case SetControl: {
        if (value.size() != 1) return;
        ModemLines& lines = settings.lines;
        const ModemLines before = lines;
        switch (value[0]) {
        case ControlDtrOn: lines.dtr = true; break;
        case ControlDtrOff: lines.dtr = false; break;
        case ControlRtsOn: lines.rts = true; break;
        case ControlRtsOff: lines.rts = false; break;
        default: break;
        }
        // Each entry is a snapshot of both lines, queued only on a real change: DTR on, then RTS
        // on gives (1,0) and (1,1), while a second DTR on adds nothing but is still answered.
        if (before.dtr != lines.dtr || before.rts != lines.rts) out.lineChanges.push_back(lines);
        // A set command is echoed; a query is replaced by the code of the line's present state,
        // such as 7 by 8 when DTR is on.
        std::uint8_t state = value[0];
        if (value[0] == ControlDtrQuery) state = lines.dtr ? ControlDtrOn : ControlDtrOff;
        if (value[0] == ControlRtsQuery) state = lines.rts ? ControlRtsOn : ControlRtsOff;
        reply.push_back(state);
        break;
    }
    case PurgeData:
        if (value.size() != 1) return;
        out.purgeReceived = true;
        reply.push_back(value[0]);
        break;
    case SetDatasize:
    case SetParity:
    case SetStopsize:
        if (value.size() != 1) return;
        reply.push_back(value[0]);  // 8N1 is what the line is; the settings are taken as asked
        break;
    // Returning here, as for a value of the wrong size, leaves the request without any reply.
    default: return;  // the notifications and flow control are not offered
    }
    answer(out.replies, reply);
}

void TelnetServer::take(ByteView bytes, PortSettings& settings, HostRequests& out) {
    for (std::uint8_t b : bytes) {
        switch (state_) {
        case State::Data:
            if (b == Iac) state_ = State::Command;
            else out.data.push_back(b);
            break;
        case State::Command:
            if (b == Iac) {
                out.data.push_back(Iac);
                state_ = State::Data;
            } else if (b >= Will || b == Sb) {
                // The option is the next byte and may come in a later call, so the verb is kept
                // until then.
                verb_ = b;
                sub_.clear();
                state_ = b == Sb ? State::Sub : State::Option;
            } else {
                // Other commands are two bytes long and end here, without reaching the data.
                state_ = State::Data;
            }
            break;
        case State::Option:
            negotiate(verb_, b, out);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == Iac) state_ = State::SubIac;
            else if (sub_.size() < MaxSubBytes) sub_.push_back(b);
            break;
        case State::SubIac:
            if (b == Iac) {
                if (sub_.size() < MaxSubBytes) sub_.push_back(Iac);
                state_ = State::Sub;
            } else {
                // Only SE completes the body; after another byte it is discarded and the stream
                // continues as data.
                if (b == Se) subnegotiation(settings, out);
                state_ = State::Data;
            }
            break;
        }
    }
}

}  // namespace tamblor::sim
