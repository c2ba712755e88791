// The telnet decoding of what a serial server sends, and the negotiation that
// answers it: any stream, cut anywhere, decodes the same, and the answers stay
// bounded however a server keeps asking.
#include <cstddef>
#include <cstdint>

#include "link/telnet.h"

using namespace tamblor;

namespace {

bool sameDecoded(const telnet::Decoded& a, const telnet::Decoded& b) {
    if (a.data != b.data || a.negotiations.size() != b.negotiations.size() ||
        a.subnegotiations.size() != b.subnegotiations.size())
        return false;
    for (std::size_t i = 0; i < a.negotiations.size(); ++i)
        if (a.negotiations[i].verb != b.negotiations[i].verb || a.negotiations[i].option != b.negotiations[i].option)
            return false;
    for (std::size_t i = 0; i < a.subnegotiations.size(); ++i)
        if (a.subnegotiations[i].option != b.subnegotiations[i].option ||
            a.subnegotiations[i].bytes != b.subnegotiations[i].bytes)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    telnet::Decoder whole;
    telnet::Decoded once;
    telnet::decode(whole, data + 1, size - 1, once);

    // Cut where the first byte says: the same result.
    std::size_t cut = 1 + data[0] % size;
    telnet::Decoder pieces;
    telnet::Decoded split;
    telnet::decode(pieces, data + 1, cut - 1, split);
    telnet::decode(pieces, data + cut, size - cut, split);
    if (!sameDecoded(once, split)) __builtin_trap();
    if (once.data.size() > size) __builtin_trap();
    for (const telnet::Subnegotiation& sub : once.subnegotiations)
        if (sub.bytes.size() > telnet::kMaxSubnegotiation) __builtin_trap();

    // However often the server asks, each option is answered a few times at most.
    telnet::Options options;
    std::vector<std::uint8_t> replies;
    telnet::requestOptions(options, replies);
    std::size_t opening = replies.size();
    for (int round = 0; round < 4; ++round)
        for (const telnet::Negotiation& n : once.negotiations) telnet::negotiate(options, n, replies);
    constexpr std::size_t kCommandBytes = 3, kAnswersPerOptionSide = 2, kOptions = 256, kSides = 2;
    if (replies.size() - opening > kCommandBytes * kAnswersPerOptionSide * kOptions * kSides) __builtin_trap();

    // Data escaped for the stream decodes back to itself.
    std::vector<std::uint8_t> escaped;
    telnet::appendEscaped(escaped, data, size);
    telnet::Decoder back;
    telnet::Decoded decodedBack;
    telnet::decode(back, escaped.data(), escaped.size(), decodedBack);
    if (decodedBack.data != std::vector<std::uint8_t>(data, data + size) || !decodedBack.negotiations.empty())
        __builtin_trap();
    return 0;
}
