// The telnet stream of a serial server: data with the commands taken out, cut
// anywhere, and the option negotiation that must not answer an answer.
#include <gtest/gtest.h>

#include "link/net_address.h"
#include "link/telnet.h"

namespace tamblor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace telnet;

// Decodes the whole stream in one call with a fresh decoder, so no state carries over from one
// case to the next.
Decoded decodeAll(const Bytes& stream) {
    Decoder decoder;
    Decoded out;
    decode(decoder, stream.data(), stream.size(), out);
    return out;
}

TEST(TelnetDecode, SplitsDataNegotiationsAndSubnegotiations) {
    struct Case {
        const char* what;
        Bytes stream;
        Bytes data;
        // Only the number of negotiations is compared, not their commands or options.
        std::size_t negotiations;
        std::vector<Bytes> subs;  // the bytes of each subnegotiation kept
    };
    // In the rate answer, IAC IAC inside the subnegotiation is one 0xFF of its payload, IAC SE
    // closes it and 0x55 is data again. The kept bytes start after the option code, here with 101.
    const Case cases[] = {
        {"doubled IAC is one 0xFF of data", {0x01, IAC, IAC, 0x02}, {0x01, 0xFF, 0x02}, 0, {}},
        {"negotiation between data", {0xC0, IAC, WILL, OptBinary, 0xC0}, {0xC0, 0xC0}, 1, {}},
        {"a rate answer with an escaped 0xFF",
         {IAC, SB, OptComPort, 101, 0x00, 0x01, IAC, IAC, 0x00, IAC, SE, 0x55},
         {0x55},
         0,
         {{101, 0x00, 0x01, 0xFF, 0x00}}},
        {"NOP and GA are dropped", {IAC, 241, 0x10, IAC, 249}, {0x10}, 0, {}},
        {"a subnegotiation ended by another command leaves the rest as data",
         {IAC, SB, OptComPort, 105, IAC, 241, 0x33},
         {0x33},
         0,
         {{105}}},
        {"an overlong subnegotiation is dropped whole",
         [] {
             Bytes b{IAC, SB, OptComPort};
             // One byte over the limit. The 0x07 after IAC SE must still come out as data, which
             // shows that the decoder finds the end of a subnegotiation it drops.
             b.insert(b.end(), kMaxSubnegotiation + 1, 0x55);
             b.insert(b.end(), {IAC, SE, 0x07});
             return b;
         }(),
         {0x07},
         0,
         {}},
    };
    for (const Case& c : cases) {
        Decoded out = decodeAll(c.stream);
        EXPECT_EQ(out.data, c.data) << c.what;
        EXPECT_EQ(out.negotiations.size(), c.negotiations) << c.what;
        // An ASSERT, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(out.subnegotiations.size(), c.subs.size()) << c.what;
        for (std::size_t i = 0; i < c.subs.size(); ++i) EXPECT_EQ(out.subnegotiations[i].bytes, c.subs[i]) << c.what;
        // Fed one byte at a time, the stream decodes the same.
        Decoder decoder;
        Decoded bytewise;
        // The decoder has to remember a half-read command between calls, such as an IAC whose
        // second byte comes in the next one, while bytewise gathers the output of all calls.
        for (std::uint8_t b : c.stream) decode(decoder, &b, 1, bytewise);
        EXPECT_EQ(bytewise.data, c.data) << c.what;
        EXPECT_EQ(bytewise.subnegotiations.size(), c.subs.size()) << c.what;
    }
}

TEST(TelnetEncode, EscapesDataAndSubnegotiations) {
    Bytes out;
    const Bytes data{0xFF, 0x00, 0xFF};
    appendEscaped(out, data.data(), data.size());
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
    out.clear();
    const Bytes rate{1, 0x00, 0x0E, 0x10, 0xFF};
    // The payload ends in 0xFF, the hard case: sent undoubled, it would pair with the closing IAC
    // as an escaped 0xFF, and SE would be taken for payload instead of ending the subnegotiation.
    appendSubnegotiation(out, OptComPort, rate.data(), rate.size());
    EXPECT_EQ(out, (Bytes{IAC, SB, OptComPort, 1, 0x00, 0x0E, 0x10, 0xFF, 0xFF, IAC, SE}));
}

TEST(TelnetNegotiation, AnswersChangesOnlyAndRefusesOnce) {
    Options options;
    Bytes replies;
    // Queues the opening requests and records them in options, which is how negotiate can later
    // tell an answer from a new request. The port settings are only offered with WILL, not asked
    // for with DO.
    requestOptions(options, replies);
    EXPECT_EQ(replies, (Bytes{IAC, WILL, OptBinary, IAC, WILL, OptSuppressGoAhead, IAC, WILL, OptComPort, IAC, DO,
                              OptBinary, IAC, DO, OptSuppressGoAhead}));
    // Emptied so that the next check sees only what negotiate adds, not the opening requests.
    replies.clear();
    // The server's yes to what we asked is no request: nothing to answer.
    for (Negotiation n : {Negotiation{DO, OptComPort}, Negotiation{WILL, OptBinary}, Negotiation{DO, OptBinary}})
        negotiate(options, n, replies);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(options.ours[OptComPort], OptionState::Yes);
    // What we do not take is refused once, however often it is asked.
    for (int i = 0; i < 3; ++i) {
        // DO asks us to turn an option on and is refused with WONT; WILL offers the server's own
        // and is refused with DONT. Six requests in this loop leave two refusals in all.
        negotiate(options, {DO, 24}, replies);   // terminal type
        negotiate(options, {WILL, 1}, replies);  // echo
    }
    EXPECT_EQ(replies, (Bytes{IAC, WONT, 24, IAC, DONT, 1}));
    replies.clear();
    // A server that turns the port settings off is answered, and not asked again.
    negotiate(options, {DONT, OptComPort}, replies);
    // Stays unanswered: the one WONT expected below belongs to the DONT before it, and the option
    // remains off.
    negotiate(options, {DO, OptComPort}, replies);
    EXPECT_EQ(replies, (Bytes{IAC, WONT, OptComPort}));
    EXPECT_EQ(options.ours[OptComPort], OptionState::No);
}

TEST(TelnetNegotiation, ServerThatRefusesThePortSettings) {
    Options options;
    Bytes replies;
    requestOptions(options, replies);
    replies.clear();
    // The same DONT as in the test above, but here it arrives while our WILL is still open, so it
    // is the answer to it. Replying would be answering an answer.
    negotiate(options, {DONT, OptComPort}, replies);
    EXPECT_TRUE(replies.empty()) << "a refusal of our request needs no answer";
    EXPECT_EQ(options.ours[OptComPort], OptionState::No);
}

TEST(NetAddress, SchemeHostAndPortOnly) {
    struct Case {
        const char* name;
        bool valid;
        NetKind kind;
        const char* host;
        std::uint16_t port;
    };
    // Ports run from 1 to 65535, so 0 and 65536 both fail, and 12a fails because the port must be
    // digits to the end. Brackets are taken off an IPv6 host, must hold a real address and need a
    // colon before the port. A path, query or user name makes the address invalid.
    const Case cases[] = {
        {"rfc2217://127.0.0.1:4000", true, NetKind::Rfc2217, "127.0.0.1", 4000},
        {"socket://pi-rack.local:65535", true, NetKind::Raw, "pi-rack.local", 65535},
        {"rfc2217://[::1]:23", true, NetKind::Rfc2217, "::1", 23},
        {"rfc2217://127.0.0.1", false, {}, "", 0},
        {"socket://host:0", false, {}, "", 0},
        {"socket://host:65536", false, {}, "", 0},
        {"socket://host:12a", false, {}, "", 0},
        {"socket://:4000", false, {}, "", 0},
        {"rfc2217://host:4000/path", false, {}, "", 0},
        {"rfc2217://host:4000?ign_set_control", false, {}, "", 0},
        {"rfc2217://user@host:4000", false, {}, "", 0},
        {"rfc2217://a b:4000", false, {}, "", 0},
        {"rfc2217://[::1]4000", false, {}, "", 0},
        {"rfc2217://[evil]:4000", false, {}, "", 0},
        {"telnet://host:23", false, {}, "", 0},
    };
    for (const Case& c : cases) {
        std::optional<NetAddress> address = parseNetAddress(c.name);
        // An ASSERT, because the checks below dereference the address; for an invalid name the
        // remaining fields of the case are not compared.
        ASSERT_EQ(address.has_value(), c.valid) << c.name;
        if (!c.valid) continue;
        EXPECT_EQ(address->kind, c.kind) << c.name;
        EXPECT_EQ(address->host, c.host) << c.name;
        EXPECT_EQ(address->port, c.port) << c.name;
    }
    // The name has no port, which a full address needs, yet it counts as a network name.
    EXPECT_TRUE(isNetworkPortName("socket://x"));
    EXPECT_FALSE(isNetworkPortName("/dev/ttyUSB0"));
}

}  // namespace
}  // namespace tamblor
