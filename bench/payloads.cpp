#include "payloads.h"

#include "digest/deflate.h"
#include "digest/sha256.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <string_view>

namespace tamblor::bench {
namespace {

// splitmix64: small, fast and the same everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // The state only advances by a constant; the shifts and multiplications scramble a copy of it
    // into the output.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be 0. The remainder favours low values slightly, which is negligible for a 64-bit
    // draw and the small n used here.
    std::uint32_t below(std::uint32_t n) { return std::uint32_t(next() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }
    // Small values far more often than large ones.
    std::uint32_t skewed(std::uint32_t n) { return std::min(below(n), below(n)); }

private:
    std::uint64_t state_;
};

// Shifts instead of copying memory, so the host's byte order does not matter: 0x12345678 becomes
// 78 56 34 12.
void putLe32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(v >> shift));
}

// Counts from the start of the buffer, so it aligns within a segment because each segment is
// filled into a buffer of its own.
void alignTo4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// Instruction streams of a 24-bit/16-bit encoded core: a few dozen opcode
// patterns with register fields, calls with far offsets, literal loads, and
// idioms that recur across functions (as compilers emit them).
class CodeWriter {
public:
    // The opcode table is drawn once per writer, so the two code segments of an image have
    // different opcodes and share no idioms.
    explicit CodeWriter(Rng& rng) : rng_(rng) {
        for (auto& op : opcodes_) op = std::uint8_t(rng_.next());
    }

    void function(Bytes& out) {
        // One of 0x41, 0x61, 0x81 and 0xA1, the first being the likeliest.
        const std::uint8_t frame = std::uint8_t(0x41 + 0x20 * rng_.skewed(4));
        out.insert(out.end(), {0x36, frame, 0x00});  // entry
        const std::uint32_t blocks = 2 + rng_.skewed(12);
        for (std::uint32_t b = 0; b < blocks; ++b) block(out);
        out.insert(out.end(), {0x1D, 0xF0});  // return
        alignTo4(out);
    }

private:
    // 2 to 15, so a register always fits the four bits it is shifted into.
    std::uint8_t reg() { return std::uint8_t(2 + rng_.skewed(14)); }

    void instruction(Bytes& out) {
        const std::uint32_t kind = rng_.below(100);
        if (kind < 7) {  // call, far offset
            const std::uint32_t offset = rng_.below(1u << 18);
            out.insert(out.end(),
                       {std::uint8_t(0x25 | (offset & 3) << 6), std::uint8_t(offset >> 2), std::uint8_t(offset >> 10)});
        } else if (kind < 14) {  // literal load, near offset
            out.insert(out.end(), {std::uint8_t(0x01 | reg() << 4), std::uint8_t(0xFF - rng_.skewed(64)), 0xFF});
        } else if (kind < 55) {  // narrow instruction
            const std::uint8_t op = opcodes_[rng_.skewed(Opcodes / 2)];
            out.insert(out.end(), {std::uint8_t((op & 0x0F) | 0x08 | reg() << 4), std::uint8_t(reg() | reg() << 4)});
        } else {  // wide instruction with a small immediate
            const std::uint8_t op = opcodes_[rng_.skewed(Opcodes)];
            out.insert(out.end(), {std::uint8_t((op & 0x07) | reg() << 4), std::uint8_t(reg() | reg() << 4),
                                   std::uint8_t((op & 0xF0) | rng_.skewed(16))});
        }
    }

    // Once an idiom is recorded, 62 of 100 blocks are copies of one; these repeats give deflate
    // its long matches. The other blocks are 2 to 11 new instructions, and a quarter of them are
    // recorded until the table is full.
    void block(Bytes& out) {
        if (!idioms_.empty() && rng_.chance(IdiomPercent)) {
            // The skewed index prefers the oldest idioms, so a few of them recur very often.
            const Bytes& idiom = idioms_[rng_.skewed(std::uint32_t(idioms_.size()))];
            out.insert(out.end(), idiom.begin(), idiom.end());
            return;
        }
        // An offset and not an iterator, because the insertions may reallocate out.
        const std::size_t start = out.size();
        const std::uint32_t count = 2 + rng_.skewed(10);
        for (std::uint32_t i = 0; i < count; ++i) instruction(out);
        if (idioms_.size() < MaxIdioms && rng_.chance(25)) idioms_.emplace_back(out.begin() + long(start), out.end());
    }

    static constexpr std::size_t Opcodes = 48;
    static constexpr std::uint32_t IdiomPercent = 62;
    static constexpr std::size_t MaxIdioms = 4096;
    Rng& rng_;
    std::array<std::uint8_t, Opcodes> opcodes_{};
    std::vector<Bytes> idioms_;
};

constexpr std::string_view Words[] = {
    "wifi",        "init",        "failed",    "event",
    "handler",     "task",        "queue",     "timeout",
    "buffer",      "alloc",       "config",    "nvs",
    "partition",   "flash",       "spi",       "uart",
    "gpio",        "i2c",         "sensor",    "read",
    "write",       "error",       "invalid",   "state",
    "connect",     "disconnect",  "station",   "softap",
    "http",        "server",      "client",    "request",
    "response",    "socket",      "lwip",      "netif",
    "dhcp",        "ip",          "address",   "mqtt",
    "publish",     "subscribe",   "topic",     "json",
    "parse",       "ota",         "update",    "image",
    "verify",      "checksum",    "memory",    "heap",
    "stack",       "overflow",    "mutex",     "semaphore",
    "timer",       "interrupt",   "core",      "cpu",
    "clock",       "power",       "sleep",     "wake",
    "bluetooth",   "gatt",        "service",   "characteristic",
    "scan",        "advertising", "security",  "key",
    "certificate", "tls",         "handshake", "length",
    "size",        "offset",
};

constexpr std::string_view Formats[] = {
    "E (%u) %s: %s %s failed: %s (0x%x)",
    "W (%u) %s: %s %s %s, retry %d",
    "I (%u) %s: %s %s %s",
    "%s: %s %s %s not %s",
    "assert failed: %s %s:%d (%s)",
    "/builds/idf/components/%s/%s_%s.c",
};

std::string_view word(Rng& rng) { return Words[rng.skewed(std::size(Words))]; }

// Printf-style messages and source paths, NUL-terminated and word-aligned.
void message(Rng& rng, Bytes& out) {
    const std::string_view format = Formats[rng.skewed(std::size(Formats))];
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Only %s is filled in; %u, %d and %x stay as they are, like format strings stored in a
        // real binary. The bounds test keeps a trailing % from reading past the end.
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            const std::string_view w = word(rng);
            out.insert(out.end(), w.begin(), w.end());
            ++i;
        } else {
            out.push_back(std::uint8_t(format[i]));
        }
    }
    out.push_back(0);
    alignTo4(out);
}

// Pointers into the segments: arrays of nearby addresses.
void pointerTable(Rng& rng, Bytes& out, std::uint32_t base) {
    // Starts less than 2 MiB above base and climbs in steps of 4 to 256 bytes, so neighbouring
    // entries share their upper bytes.
    std::uint32_t address = base + rng.below(0x80000) * 4;
    const std::uint32_t count = 2 + rng.skewed(24);
    for (std::uint32_t i = 0; i < count; ++i) {
        address += 4 * (1 + rng.skewed(64));
        putLe32(out, address);
    }
}

// Half of the words are below 4096 and bring two zero bytes each; the others are fully random and
// hardly compress.
void constants(Rng& rng, Bytes& out) {
    const std::uint32_t count = 1 + rng.skewed(16);
    for (std::uint32_t i = 0; i < count; ++i)
        putLe32(out, rng.chance(50) ? rng.skewed(4096) : std::uint32_t(rng.next()));
}

constexpr std::uint32_t DromBase = 0x3F400020;
constexpr std::uint32_t DramBase = 0x3FFB0000;
constexpr std::uint32_t IramBase = 0x40080000;
constexpr std::uint32_t IromBase = 0x400D0020;

void readOnlyData(Rng& rng, Bytes& out, std::size_t length) {
    // Pieces are appended whole and may overshoot; the resize afterwards cuts the last one, so a
    // final message can lose its terminator.
    while (out.size() < length) {
        const std::uint32_t kind = rng.below(100);
        if (kind < 55) {
            message(rng, out);
        } else if (kind < 80) {
            pointerTable(rng, out, rng.chance(50) ? DromBase : IromBase);
        } else if (kind < 95) {
            constants(rng, out);
        } else {
            out.insert(out.end(), 4 * (1 + rng.skewed(16)), 0);
        }
    }
    out.resize(length);
}

void data(Rng& rng, Bytes& out, std::size_t length) {
    while (out.size() < length) {
        // The second chance applies to the remaining 60 percent, so the split is 40 zero runs, 30
        // pointer tables and 30 constants.
        if (rng.chance(40)) {
            out.insert(out.end(), 4 * (1 + rng.skewed(32)), 0);
        } else if (rng.chance(50)) {
            pointerTable(rng, out, DramBase);
        } else {
            constants(rng, out);
        }
    }
    out.resize(length);
}

void code(Rng& rng, Bytes& out, std::size_t length) {
    // Lives outside the loop so that idioms recur across the functions of a segment.
    CodeWriter writer(rng);
    while (out.size() < length) writer.function(out);
    out.resize(length);
}

// A share of 0 takes all that is left, so such an entry must come last. fill has to leave exactly
// the requested length, because the segment record states it.
struct SegmentPlan {
    std::uint32_t address;
    std::uint32_t share;  // per mille of the image
    void (*fill)(Rng&, Bytes&, std::size_t);
};

// The layout an application build has: read-only data, data, internal RAM
// code, then the code that runs from flash, which holds the rest.
constexpr SegmentPlan Plan[] = {
    {DromBase, 280, readOnlyData},
    {DramBase, 20, data},
    {IramBase, 80, code},
    {IromBase, 0, code},
};

constexpr std::size_t HeaderSize = 24;
constexpr std::size_t SegmentRecordSize = 8;
constexpr std::size_t DigestSize = 32;
constexpr std::size_t ChecksumBlock = 4;  // the segments end 4 bytes before a 16-byte boundary
constexpr std::uint8_t ChecksumSeed = 0xEF;

Bytes header(std::uint8_t segments, std::uint32_t entry) {
    Bytes h(HeaderSize, 0);
    h[0] = 0xE9;
    h[1] = segments;
    h[2] = 2;     // DIO
    h[3] = 0x20;  // 4 MB, 40 MHz
    for (int i = 0; i < 4; ++i) h[4 + i] = std::uint8_t(entry >> (8 * i));
    h[8] = 0xEE;  // extended header present
    h[12] = 0;    // ESP32
    h[23] = 1;    // SHA-256 appended
    return h;
}

}  // namespace

Bytes firmwareImage(std::size_t length, std::uint64_t seed) {
    constexpr std::size_t Segments = std::size(Plan);
    constexpr std::size_t Fixed = HeaderSize + Segments * SegmentRecordSize + ChecksumBlock + DigestSize;
    // The multiple of 16 puts the checksum byte at the end of a 16-byte block, and the minimum
    // leaves room for all segments.
    if (length % 16 != 0 || length < 4096) throw std::invalid_argument("image length: a multiple of 16, >= 4096");
    Rng rng(seed);
    Bytes image = header(std::uint8_t(Segments), IramBase + 0x4A8);
    std::size_t left = length - Fixed;
    std::uint8_t checksum = ChecksumSeed;
    for (const SegmentPlan& s : Plan) {
        // Rounded down to whole words. For 4096 bytes, 92 are fixed and 4004 left: the segments
        // get 1144, 80, 324 and the remaining 2456.
        const std::size_t size = s.share == 0 ? left : (length * s.share / 1000) & ~std::size_t(3);
        left -= size;
        Bytes contents;
        contents.reserve(size + 256);
        s.fill(rng, contents, size);
        putLe32(image, s.address);
        putLe32(image, std::uint32_t(size));
        image.insert(image.end(), contents.begin(), contents.end());
        // Covers the segment contents only, neither the header nor the segment records.
        for (std::uint8_t b : contents) checksum ^= b;
    }
    image.insert(image.end(), ChecksumBlock - 1, 0);
    image.push_back(checksum);
    // The digest covers everything before it, including the checksum, so nothing may change in the
    // image after this.
    Sha256 sha;
    sha.init();
    sha.update(image);
    std::array<std::uint8_t, kSha256Size> digest{};
    sha.digest(digest);
    image.insert(image.end(), digest.begin(), digest.end());
    return image;
}

Bytes incompressible(std::size_t length, std::uint64_t seed) {
    Rng rng(seed);
    Bytes out(length);
    for (std::size_t i = 0; i < length; i += 8) {
        const std::uint64_t v = rng.next();
        // The second condition cuts the last draw short: for a length of 10 it supplies only 2
        // bytes.
        for (std::size_t k = 0; k < 8 && i + k < length; ++k) out[i + k] = std::uint8_t(v >> (8 * k));
    }
    return out;
}

Deflated deflateMeasured(const Bytes& data) {
    // Avoids dividing by zero; an empty input reports ratio 0 and no time.
    if (data.empty()) return {};
    const auto start = std::chrono::steady_clock::now();
    const std::size_t compressed = zlibCompress(data).size();
    const auto end = std::chrono::steady_clock::now();
    return {double(compressed) / double(data.size()), std::chrono::duration<double>(end - start).count()};
}

}  // namespace tamblor::bench
