// Little-endian words as the chip's protocol carries them.
#pragma once

#include <cstdint>
#include <vector>

namespace tamblor {

inline std::uint16_t getU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t getU32(const std::uint8_t* p) {
    // Widened before the shift, because a top byte of 0x80 or more would overflow a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void putU32(std::uint8_t* p, std::uint32_t value) {
    // Overwrites four bytes in place; the caller provides the room.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void appendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    // The cast keeps the low byte.
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace tamblor
