// Gzip files (RFC 1952) turned in place into zlib streams (RFC 1950), so that
// they can be sent to the chip's compressed flash write unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

enum class GzipProblem {
    None,
    HeaderTooLong,   // the header reaches into the trailer or past the data
    BadDeflate,      // the deflate data does not inflate, or does not end at the trailer
    CrcMismatch,     // the trailer's CRC-32 does not match the inflated data
    LengthMismatch,  // the trailer's ISIZE does not match the inflated length
};

bool isGzip(const std::vector<std::uint8_t>& bytes);

// Checks the file by inflating it once, then rewrites `bytes` as 78 DA, the
// deflate data and the Adler-32 of the inflated data. `crc` and `rawLength`
// receive the trailer's CRC-32 and ISIZE. `bytes` is left alone on a problem.
[[nodiscard]] GzipProblem convertGzipToZlib(std::vector<std::uint8_t>& bytes, std::uint32_t& crc,
                                            std::uint32_t& rawLength);

// Inflates a stream made by convertGzipToZlib and checks it against the gzip
// trailer's CRC-32 and length once more; `out` receives the inflated bytes.
[[nodiscard]] GzipProblem inflateConvertedGzip(std::span<const std::uint8_t> stream, std::uint32_t crc,
                                               std::uint32_t rawLength, std::vector<std::uint8_t>& out);

const char* gzipProblemText(GzipProblem problem);

}  // namespace tamblor
