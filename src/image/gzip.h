// Gzip files (RFC 1952) turned in place into zlib streams (RFC 1950), so that
// they can be sent to the chip's compressed flash write unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamblor {

enum class GzipProblem {
    None,
    BadMethod,       // the compression method is not deflate (8)
    ReservedFlags,   // flag bits that RFC 1952 reserves are set
    HeaderTooLong,   // the header reaches into the trailer or past the data
    HeaderCrc,       // the header's own CRC-16 (FHCRC) does not match
    TooLarge,        // it inflates to more than the caller takes
    BadDeflate,      // the deflate data does not inflate, or does not end at the trailer
    CrcMismatch,     // the trailer's CRC-32 does not match the inflated data
    LengthMismatch,  // the trailer's ISIZE does not match the inflated length
};

bool isGzip(const std::vector<std::uint8_t>& bytes);

// Checks the header fields and the file by inflating it once (stopping as
// soon as more than `maxSize` bytes come out), then rewrites `bytes` as
// 78 DA, the deflate data and the Adler-32 of the inflated data. `crc` and
// `rawLength` receive the trailer's CRC-32 and ISIZE. `bytes` is left alone
// on a problem.
[[nodiscard]] GzipProblem convertGzipToZlib(std::vector<std::uint8_t>& bytes, std::uint32_t& crc,
                                            std::uint32_t& rawLength, std::uint64_t maxSize);

// Inflates a stream made by convertGzipToZlib and checks it against the gzip
// trailer's CRC-32 and length once more; `out` receives the inflated bytes.
[[nodiscard]] GzipProblem inflateConvertedGzip(std::span<const std::uint8_t> stream, std::uint32_t crc,
                                               std::uint32_t rawLength, std::vector<std::uint8_t>& out);

// `maxSize` is the limit that TooLarge names.
std::string gzipProblemText(GzipProblem problem, std::uint64_t maxSize = 0);

}  // namespace tamblor
