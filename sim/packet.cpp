/*
 * Splits a frame into header fields and payload, and builds replies with the same eight-byte
 * header layout.
 */
#include "packet.h"

#include "protocol.h"

namespace tamblor::sim {

std::optional<std::uint32_t> Request::firstWord() const {
    if (payload.size() < 4) return std::nullopt;
    return le32(payload, 0);
}

std::optional<Request> parseRequest(ByteView frame) {
    // A frame of just the header passes, with an empty payload.
    if (frame.size() < HeaderSize || frame[0] != DirRequest) return std::nullopt;
    Request r;
    r.opcode = frame[1];
    // Kept as stated; callers compare it through lengthMatches.
    r.length = le16(frame, 2);
    r.value = le32(frame, 4);
    r.payload = frame.subspan(HeaderSize);
    return r;
}

Bytes buildReply(std::uint8_t opcode, std::uint32_t value, ByteView data, ByteView trailer) {
    Bytes out;
    out.reserve(HeaderSize + data.size() + trailer.size());
    out.push_back(DirReply);
    out.push_back(opcode);
    // Counts data and trailer but not the header.
    putLe16(out, std::uint16_t(data.size() + trailer.size()));
    putLe32(out, value);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// No data gives the seed 0xEF; the bytes 01 02 give 0xEC.
std::uint8_t dataChecksum(ByteView data) {
    std::uint8_t sum = ChecksumSeed;
    for (std::uint8_t b : data) sum ^= b;
    return sum;
}

}  // namespace tamblor::sim
