// Request and reply packets inside the SLIP frames.
#pragma once

#include "bytes.h"

#include <cstdint>
#include <optional>

namespace tamblor::sim {

struct Request {
    std::uint8_t opcode = 0;
    std::uint16_t length = 0;  // as the header states it
    std::uint32_t value = 0;
    ByteView payload;  // the bytes that followed the header
    bool lengthMatches() const { return payload.size() == length; }
    // The first payload word, or nothing when the payload is shorter.
    std::optional<std::uint32_t> firstWord() const;
    std::uint32_t word(std::size_t index) const { return le32(payload, index * 4); }
    std::size_t words() const { return payload.size() / 4; }
};

// A frame that holds a request header (direction 0); nothing otherwise.
std::optional<Request> parseRequest(ByteView frame);

// Direction 1, opcode, length of data and trailer, value, data, trailer.
Bytes buildReply(std::uint8_t opcode, std::uint32_t value, ByteView data, ByteView trailer);

}  // namespace tamblor::sim
