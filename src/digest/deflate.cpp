#include "digest/deflate.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace tamblor {

namespace {

constexpr int kZlibWindowBits = 15;      // 32 KiB window with zlib header and Adler-32
constexpr int kRawWindowBits = -15;      // the same window, bare deflate data
constexpr int kMemLevel = 8;             // zlib's default
constexpr std::size_t kChunk = 1u << 16; // per call: zlib counts in 32-bit units

enum class Direction { Compress, Inflate };

// Drives one zlib stream over the whole input, growing the output as needed.
// True once the stream has ended with all input consumed.
bool pump(z_stream& s, Direction direction, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    out.clear();
    // The bound is reserved, not touched: pages the stream never reaches cost
    // nothing, and growing by doubling would hold the old copy beside the new.
    if (direction == Direction::Compress) out.reserve(deflateBound(&s, static_cast<uLong>(in.size())) + kChunk);
    std::size_t fed = 0;
    for (;;) {
        if (s.avail_in == 0 && fed < in.size()) {
            std::size_t n = std::min(in.size() - fed, kChunk);
            s.next_in = in.data() + fed;
            s.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        bool allFed = fed == in.size();
        std::size_t produced = out.size();
        out.resize(produced + kChunk);
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<uInt>(kChunk);
        int flush = allFed ? Z_FINISH : Z_NO_FLUSH;
        int rc = direction == Direction::Compress ? deflate(&s, flush) : inflate(&s, flush);
        bool outputFull = s.avail_out == 0;
        out.resize(produced + (kChunk - s.avail_out));
        if (rc == Z_STREAM_END) return allFed && s.avail_in == 0;
        if (rc == Z_BUF_ERROR) {
            // Only a lack of output room is worth another turn; otherwise
            // the input ended before the stream did.
            if (!outputFull && allFed && s.avail_in == 0) return false;
            continue;
        }
        if (rc != Z_OK) return false;
    }
}

std::vector<std::uint8_t> compressWith(std::span<const std::uint8_t> data, int windowBits, int level) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, windowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    std::vector<std::uint8_t> out;
    bool ok = pump(s, Direction::Compress, data, out);
    deflateEnd(&s);
    if (!ok) out.clear();
    return out;
}

bool inflateWith(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out, int windowBits) {
    out.clear();
    z_stream s{};
    if (inflateInit2(&s, windowBits) != Z_OK) return false;
    bool ok = pump(s, Direction::Inflate, stream, out);
    inflateEnd(&s);
    return ok;
}

}  // namespace

// Measured on the real application images: level 6 makes 0.1 % more bytes than 9 in two thirds of
// the time (raccoon app: 12 ms more on the wire at 921600 baud, 47 ms less compressing).
constexpr int kFlashDataLevel = 6;

std::vector<std::uint8_t> zlibCompress(std::span<const std::uint8_t> data) {
    return compressWith(data, kZlibWindowBits, kFlashDataLevel);
}

bool zlibInflate(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out) {
    return inflateWith(stream, out, kZlibWindowBits);
}

std::vector<std::uint8_t> rawDeflate(std::span<const std::uint8_t> data) {
    return compressWith(data, kRawWindowBits, Z_BEST_COMPRESSION);
}

bool rawInflate(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out) {
    return inflateWith(stream, out, kRawWindowBits);
}

}  // namespace tamblor
