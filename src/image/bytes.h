// Little-endian fields of file formats.
#pragma once

#include <cstdint>

namespace tamblor {

inline std::uint16_t readLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint32_t readLe32(const std::uint8_t* p) {
    // Each byte is widened before its shift, since p[3] << 24 on an int could reach the sign bit.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline void writeLe32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// 5 gives 8 and 8 stays 8; above 0xFFFFFFFC the sum wraps and gives 0.
inline std::uint32_t roundUp4(std::uint32_t n) { return (n + 3u) & ~3u; }
// The mask must be 64 bits wide; ~3u would clear the upper half.
inline std::uint64_t roundUp4(std::uint64_t n) { return (n + 3u) & ~std::uint64_t{3}; }

}  // namespace tamblor
