#include "link/telnet.h"

namespace tamblor::telnet {

namespace {

bool ourOption(std::uint8_t option) {
    return option == OptBinary || option == OptSuppressGoAhead || option == OptComPort;
}
bool theirOption(std::uint8_t option) { return option == OptBinary || option == OptSuppressGoAhead; }

void appendCommand(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {IAC, verb, option});
}

void endSubnegotiation(Decoder& decoder, Decoded& out) {
    if (!decoder.subOverlong) out.subnegotiations.push_back(decoder.sub);
    decoder.sub = Subnegotiation{};
    decoder.subOverlong = false;
}

void addSubByte(Decoder& decoder, std::uint8_t byte) {
    if (decoder.sub.bytes.size() >= kMaxSubnegotiation) decoder.subOverlong = true;
    else decoder.sub.bytes.push_back(byte);
}

// One side of an option: its state, and whether it has been refused.
struct Side {
    OptionState& state;
    bool& refused;
    std::uint8_t yesVerb, noVerb;
};

// The answer to the peer's yes (WILL or DO) or no (WONT or DONT) for an
// option, given whether we accept it. Only a change of state is answered.
void settle(Side side, bool yes, bool accept, std::uint8_t option, std::vector<std::uint8_t>& replies) {
    OptionState& state = side.state;
    switch (state) {
    case OptionState::No:
        if (!yes) return;
        if (accept && !side.refused) {
            state = OptionState::Yes;
            appendCommand(replies, side.yesVerb, option);
        } else if (!side.refused) {  // refused once, then no more word about it
            side.refused = true;
            appendCommand(replies, side.noVerb, option);
        }
        return;
    case OptionState::Yes:
        if (yes) return;
        // Once switched off by the peer, an option stays off: no asking back and forth.
        state = OptionState::No;
        side.refused = true;
        appendCommand(replies, side.noVerb, option);
        return;
    case OptionState::WantYes: state = yes ? OptionState::Yes : OptionState::No; return;
    case OptionState::WantNo: state = OptionState::No; return;
    }
}

}  // namespace

void decode(Decoder& decoder, const std::uint8_t* bytes, std::size_t length, Decoded& out) {
    using State = Decoder::State;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t b = bytes[i];
        switch (decoder.state) {
        case State::Data:
            if (b == IAC) decoder.state = State::Command;
            else out.data.push_back(b);
            break;
        case State::Command:
            if (b == IAC) {
                out.data.push_back(IAC);
                decoder.state = State::Data;
            } else if (b >= WILL) {
                decoder.verb = b;
                decoder.state = State::Option;
            } else if (b == SB) {
                decoder.sub = Subnegotiation{};
                decoder.subOverlong = false;
                decoder.verb = SB;
                decoder.state = State::Option;
            } else {
                decoder.state = State::Data;  // NOP, GA, an SE out of place and the like: nothing for us
            }
            break;
        case State::Option:
            if (decoder.verb == SB) {
                decoder.sub.option = b;
                decoder.state = State::Sub;
            } else {
                out.negotiations.push_back({decoder.verb, b});
                decoder.state = State::Data;
            }
            break;
        case State::Sub:
            if (b == IAC) decoder.state = State::SubCommand;
            else addSubByte(decoder, b);
            break;
        case State::SubCommand:
            if (b == IAC) {
                addSubByte(decoder, IAC);
                decoder.state = State::Sub;
            } else {
                // IAC SE ends it; any other command there ends it too (RFC 855 leaves it open), and
                // the rest of the stream is data again rather than swallowed.
                endSubnegotiation(decoder, out);
                decoder.state = State::Data;
            }
            break;
        }
    }
}

void appendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(data[i]);
        if (data[i] == IAC) out.push_back(IAC);
    }
}

void appendSubnegotiation(std::vector<std::uint8_t>& out, std::uint8_t option, const std::uint8_t* bytes,
                          std::size_t length) {
    out.insert(out.end(), {IAC, SB, option});
    appendEscaped(out, bytes, length);
    out.insert(out.end(), {IAC, SE});
}

void requestOptions(Options& options, std::vector<std::uint8_t>& replies) {
    for (std::uint8_t option : {OptBinary, OptSuppressGoAhead, OptComPort}) {
        options.ours[option] = OptionState::WantYes;
        appendCommand(replies, WILL, option);
    }
    for (std::uint8_t option : {OptBinary, OptSuppressGoAhead}) {
        options.theirs[option] = OptionState::WantYes;
        appendCommand(replies, DO, option);
    }
}

void negotiate(Options& options, const Negotiation& n, std::vector<std::uint8_t>& replies) {
    switch (n.verb) {
    case DO:
    case DONT:
        settle({options.ours[n.option], options.oursRefused[n.option], WILL, WONT}, n.verb == DO, ourOption(n.option),
               n.option, replies);
        break;
    case WILL:
    case WONT:
        settle({options.theirs[n.option], options.theirsRefused[n.option], DO, DONT}, n.verb == WILL,
               theirOption(n.option), n.option, replies);
        break;
    default: break;
    }
}

}  // namespace tamblor::telnet
