#include "digest/deflate.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>

namespace tamblor {

namespace {

constexpr int kZlibWindowBits = 15;       // 32 KiB window with zlib header and Adler-32
constexpr int kRawWindowBits = -15;       // the same window, bare deflate data
constexpr int kMemLevel = 8;              // zlib's default
constexpr std::size_t kChunk = 1u << 16;  // per call: zlib counts in 32-bit units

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

namespace {

// Large inputs are compressed in parts side by side: the write's first blocks wait for the whole
// stream (the begin announces their count), and one thread takes about 40 ms per MiB.
constexpr std::size_t kPartsFrom = 256u << 10;
constexpr std::size_t kParts = 4;
constexpr std::size_t kWindowBytes = 32u << 10;
constexpr std::uint8_t kZlibHeader[] = {0x78, 0x9C};  // deflate, 32 KiB window, default level

// Part [from, to) of `data` as bare deflate data: primed with the window before it, so that its
// matches reach back as in one stream, and ended on a byte boundary (a sync flush) unless it is the
// last, so that the parts join into one stream.
bool compressPart(std::span<const std::uint8_t> data, std::size_t from, std::size_t to, bool last,
                  std::vector<std::uint8_t>& out) {
    z_stream s{};
    if (deflateInit2(&s, kFlashDataLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const std::size_t primed = std::min(from, kWindowBytes);
    bool ok = primed == 0 || deflateSetDictionary(&s, data.data() + from - primed, static_cast<uInt>(primed)) == Z_OK;
    out.clear();
    out.reserve(deflateBound(&s, static_cast<uLong>(to - from)) + kChunk);
    std::size_t fed = from;
    while (ok) {
        if (s.avail_in == 0 && fed < to) {
            const std::size_t n = std::min(to - fed, kChunk);
            s.next_in = data.data() + fed;
            s.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        const int flush = fed < to ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        const std::size_t produced = out.size();
        out.resize(produced + kChunk);
        s.next_out = out.data() + produced;
        s.avail_out = static_cast<uInt>(kChunk);
        const int rc = deflate(&s, flush);
        out.resize(produced + (kChunk - s.avail_out));
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) ok = false;
        if (flush == Z_SYNC_FLUSH && s.avail_in == 0 && s.avail_out != 0) break;
    }
    deflateEnd(&s);
    return ok;
}

std::uint32_t adlerOf(std::span<const std::uint8_t> data) {
    uLong adler = adler32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < data.size(); at += kChunk)
        adler = adler32(adler, data.data() + at, static_cast<uInt>(std::min(kChunk, data.size() - at)));
    return static_cast<std::uint32_t>(adler);
}

std::vector<std::uint8_t> compressInParts(std::span<const std::uint8_t> data) {
    std::vector<std::vector<std::uint8_t>> parts(kParts);
    bool ok[kParts] = {};
    {
        std::vector<std::thread> workers;
        for (std::size_t k = 0; k < kParts; ++k) {
            const std::size_t from = data.size() * k / kParts, to = data.size() * (k + 1) / kParts;
            workers.emplace_back([&, k, from, to] { ok[k] = compressPart(data, from, to, k + 1 == kParts, parts[k]); });
        }
        for (std::thread& worker : workers) worker.join();
    }
    std::vector<std::uint8_t> out(std::begin(kZlibHeader), std::end(kZlibHeader));
    for (std::size_t k = 0; k < kParts; ++k) {
        if (!ok[k]) return {};
        out.insert(out.end(), parts[k].begin(), parts[k].end());
    }
    const std::uint32_t adler = adlerOf(data);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return out;
}

}  // namespace

std::vector<std::uint8_t> zlibCompress(std::span<const std::uint8_t> data) {
    if (data.size() >= kPartsFrom) {
        try {
            return compressInParts(data);
        } catch (const std::system_error&) {
            // no threads to be had: one after the other
        }
    }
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
