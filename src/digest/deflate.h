// Deflate compression through zlib: zlib-format streams for flash data and
// raw deflate streams for the start-up round trip.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

// The whole input as one zlib-format stream at the level chosen for flash
// data (6); empty when compression fails (a zlib stream is never empty).
std::vector<std::uint8_t> zlibCompress(std::span<const std::uint8_t> data);

// Inflates one zlib-format stream that fills `stream` exactly. False for a
// damaged or truncated stream, a wrong Adler-32 or bytes after the stream's
// end; `out` then holds whatever came out before the fault.
[[nodiscard]] bool zlibInflate(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out);

// The same for raw deflate streams (no header, no check value).
std::vector<std::uint8_t> rawDeflate(std::span<const std::uint8_t> data);
[[nodiscard]] bool rawInflate(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out);

}  // namespace tamblor
