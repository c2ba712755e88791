#include "image/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "digest/deflate.h"
#include "image/bytes.h"

namespace tamblor {

namespace {

constexpr std::uint8_t kGzipId1 = 0x1F, kGzipId2 = 0x8B;
constexpr std::size_t kGzipFlags = 3;
constexpr std::size_t kGzipFixedHeader = 10;
constexpr std::size_t kGzipTrailer = 8;
constexpr std::uint8_t FHCRC = 0x02, FEXTRA = 0x04, FNAME = 0x08, FCOMMENT = 0x10;
constexpr std::size_t kHeaderCrcSize = 2;
constexpr std::size_t kExtraLengthSize = 2;

// Deflate, 32 KiB window, maximum-compression level, no dictionary.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};
constexpr std::size_t kAdlerSize = 4;
// A negative window size tells zlib to expect bare deflate data without a header or check value;
// 15 stands for a 32 KiB window.
constexpr int kRawDeflateWindow = -15;

constexpr std::size_t kGzipMethod = 2;
constexpr std::uint8_t kMethodDeflate = 8;
constexpr std::uint8_t kReservedFlags = 0xE0;

// Skips a zero-terminated field; 0 when it has no zero.
std::size_t skipText(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    while (at < bytes.size() && bytes[at] != 0) ++at;
    // Zero is free to mean failure because a found terminator gives at least 1.
    return at < bytes.size() ? at + 1 : 0;
}

struct Header {
    std::size_t length = 0;
    GzipProblem problem = GzipProblem::None;
};

// Walks the header's fields, each within the bytes before the trailer.
Header readHeader(const std::vector<std::uint8_t>& bytes) {
    // The 10-byte header and 8-byte trailer need 18 bytes; this also keeps the subtraction for
    // limit from wrapping.
    if (bytes.size() < kGzipFixedHeader + kGzipTrailer) return {0, GzipProblem::HeaderTooLong};
    if (bytes[kGzipMethod] != kMethodDeflate) return {0, GzipProblem::BadMethod};
    std::uint8_t flags = bytes[kGzipFlags];
    if (flags & kReservedFlags) return {0, GzipProblem::ReservedFlags};
    std::size_t limit = bytes.size() - kGzipTrailer;
    std::size_t h = kGzipFixedHeader;
    if (flags & FEXTRA) {
        if (h + kExtraLengthSize > limit) return {0, GzipProblem::HeaderTooLong};
        // An extra field of 5 bytes moves h from 10 to 17. The length is not compared with limit
        // here: a field that runs too far is caught by the next check of h below, at the latest by
        // the final one.
        h += kExtraLengthSize + readLe16(bytes.data() + kGzipFixedHeader);
    }
    // The order matters: in a gzip header the name comes before the comment.
    for (std::uint8_t text : {FNAME, FCOMMENT}) {
        if ((flags & text) == 0) continue;
        // skipText searches to the end of the buffer, trailer included, so h may land beyond
        // limit; the later checks of h reject that.
        if (h >= limit || (h = skipText(bytes, h)) == 0) return {0, GzipProblem::HeaderTooLong};
    }
    if (flags & FHCRC) {
        if (h + kHeaderCrcSize > limit) return {0, GzipProblem::HeaderTooLong};
        // The header CRC covers every byte before its own field and keeps the low 16 bits of a
        // CRC-32, so it must be computed before h moves on.
        auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(h)));
        if (readLe16(bytes.data() + h) != (crc & 0xFFFF)) return {0, GzipProblem::HeaderCrc};
        h += kHeaderCrcSize;
    }
    // At least one byte of deflate data has to remain, which also keeps deflateLength above zero
    // in convertGzipToZlib.
    if (h >= limit) return {0, GzipProblem::HeaderTooLong};
    return {h, GzipProblem::None};
}

struct Inflated {
    bool complete = false;  // the stream ended exactly where the input ends
    std::uint32_t crc = 0;
    std::uint32_t adler = 0;
    bool tooLarge = false;  // stopped: more than the limit came out
    std::uint64_t length = 0;
};

// Inflates the raw deflate data through a small window, keeping only the
// check values, so a large file costs no memory.
Inflated inflateChecks(const std::uint8_t* data, std::size_t length, std::uint64_t maxSize) {
    Inflated result;
    result.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    result.adler = static_cast<std::uint32_t>(adler32(0, nullptr, 0));
    z_stream stream{};
    // complete is still false here, so a failed setup reaches the caller as BadDeflate.
    if (inflateInit2(&stream, kRawDeflateWindow) != Z_OK) return result;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(length);
    std::array<Bytef, 32768> window;
    int status = Z_OK;
    // Truncated data cannot loop forever: once the input is used up and no output is produced,
    // inflate returns Z_BUF_ERROR, which ends the loop with complete false.
    while (status == Z_OK) {
        stream.next_out = window.data();
        stream.avail_out = static_cast<uInt>(window.size());
        status = inflate(&stream, Z_NO_FLUSH);
        uInt produced = static_cast<uInt>(window.size()) - stream.avail_out;
        result.crc = static_cast<std::uint32_t>(crc32(result.crc, window.data(), produced));
        result.adler = static_cast<std::uint32_t>(adler32(result.adler, window.data(), produced));
        result.length += produced;
        // Checked after each window, so at most 32768 bytes too many are inflated: with a limit of
        // 100000 the loop stops by 131072.
        if (result.length > maxSize) {
            result.tooLarge = true;
            break;
        }
    }
    // Leftover input means something stands between the end of the deflate stream and the trailer,
    // such as a second gzip member, and counts as incomplete.
    result.complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return result;
}

}  // namespace

// readHeader does not look at these two bytes again, so this test belongs before
// convertGzipToZlib.
bool isGzip(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 2 && bytes[0] == kGzipId1 && bytes[1] == kGzipId2;
}

GzipProblem convertGzipToZlib(std::vector<std::uint8_t>& bytes, std::uint32_t& crc, std::uint32_t& rawLength,
                              std::uint64_t maxSize) {
    Header header = readHeader(bytes);
    if (header.problem != GzipProblem::None) return header.problem;
    std::size_t h = header.length;
    std::size_t deflateLength = bytes.size() - h - kGzipTrailer;
    const std::uint8_t* trailer = bytes.data() + bytes.size() - kGzipTrailer;
    Inflated inflated = inflateChecks(bytes.data() + h, deflateLength, maxSize);
    if (inflated.tooLarge) return GzipProblem::TooLarge;
    if (!inflated.complete) return GzipProblem::BadDeflate;
    if (inflated.crc != readLe32(trailer)) return GzipProblem::CrcMismatch;
    // The trailer stores the length modulo 2^32, and the cast reduces the counted length the same
    // way.
    if (static_cast<std::uint32_t>(inflated.length) != readLe32(trailer + 4)) return GzipProblem::LengthMismatch;

    // The trailer must be read before the resize below cuts it off. Both outputs keep their old
    // values when a check above fails.
    crc = readLe32(trailer);
    rawLength = readLe32(trailer + 4);
    std::copy_n(kZlibHeader, sizeof kZlibHeader, bytes.begin());
    // The data moves towards the front, from h (at least 10) to 2, so a front-to-back copy reads
    // each byte before overwriting it.
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(h), deflateLength, bytes.begin() + sizeof kZlibHeader);
    std::size_t end = sizeof kZlibHeader + deflateLength;
    // The buffer always shrinks: a 10-byte header with 100 deflate bytes makes a 118-byte file and
    // a 106-byte stream.
    bytes.resize(end + kAdlerSize);
    for (std::size_t i = 0; i < kAdlerSize; ++i)  // RFC 1950 stores the Adler-32 most significant byte first
        bytes[end + i] = static_cast<std::uint8_t>(inflated.adler >> (8 * (kAdlerSize - 1 - i)));
    return GzipProblem::None;
}

GzipProblem inflateConvertedGzip(std::span<const std::uint8_t> stream, std::uint32_t crc, std::uint32_t rawLength,
                                 std::vector<std::uint8_t>& out) {
    out.clear();
    if (!zlibInflate(stream, out)) return GzipProblem::BadDeflate;
    // On a length or CRC mismatch out still holds the inflated bytes, so callers must go by the
    // returned value.
    if (out.size() != rawLength) return GzipProblem::LengthMismatch;
    auto computed = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), out.data(), static_cast<uInt>(out.size())));
    if (computed != crc) return GzipProblem::CrcMismatch;
    return GzipProblem::None;
}

std::string gzipProblemText(GzipProblem problem, std::uint64_t maxSize) {
    switch (problem) {
    case GzipProblem::None: return "no problem";
    case GzipProblem::BadMethod: return "its compression method is not deflate";
    case GzipProblem::ReservedFlags: return "its header sets reserved flags";
    case GzipProblem::HeaderTooLong: return "its header reaches past the data";
    case GzipProblem::HeaderCrc: return "its header CRC does not match";
    case GzipProblem::TooLarge: return "it inflates to more than " + std::to_string(maxSize) + " bytes";
    case GzipProblem::BadDeflate: return "its compressed data is damaged";
    case GzipProblem::CrcMismatch: return "its CRC-32 does not match the data";
    case GzipProblem::LengthMismatch: return "its length field does not match the data";
    }
    return "unknown problem";
}

}  // namespace tamblor
