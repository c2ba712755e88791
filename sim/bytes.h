// Little-endian words in byte buffers, and the data checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamblor::sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::uint32_t le32(ByteView data, std::size_t offset) {
    return std::uint32_t(data[offset]) | std::uint32_t(data[offset + 1]) << 8 | std::uint32_t(data[offset + 2]) << 16 |
           std::uint32_t(data[offset + 3]) << 24;
}

inline std::uint16_t le16(ByteView data, std::size_t offset) {
    return std::uint16_t(data[offset] | data[offset + 1] << 8);
}

// Low byte first, as le32 reads it: 0x12345678 appends 78 56 34 12.
inline void putLe32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(value >> shift));
}

inline void putLe16(Bytes& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

std::uint8_t dataChecksum(ByteView data);

}  // namespace tamblor::sim
