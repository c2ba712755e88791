#include "digest/md5.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>

namespace tamblor {

namespace {

constexpr std::array<std::uint32_t, 4> kInitialState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// T[1..64]: the integer part of 2^32 * |sin(i)|.
constexpr std::array<std::uint32_t, 64> kSineTable = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// A bitwise select: where b has a 1 the result takes c's bit, elsewhere d's.
constexpr std::uint32_t roundF(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (~b & d); }
// The same select with d choosing: b's bit where d is 1, c's where it is 0.
constexpr std::uint32_t roundG(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & d) | (c & ~d); }
constexpr std::uint32_t roundH(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
constexpr std::uint32_t roundI(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }

struct RoundSpec {
    std::uint32_t (*function)(std::uint32_t, std::uint32_t, std::uint32_t);
    std::uint8_t firstIndex;  // message word of the round's first step
    std::uint8_t step;        // added (mod 16) to the message index after each step
    std::array<std::uint8_t, 4> shifts;
};

constexpr std::array<RoundSpec, 4> kRounds = {{
    {.function = roundF, .firstIndex = 0, .step = 1, .shifts = {7, 12, 17, 22}},
    {.function = roundG, .firstIndex = 1, .step = 5, .shifts = {5, 9, 14, 20}},
    {.function = roundH, .firstIndex = 5, .step = 3, .shifts = {4, 11, 16, 23}},
    {.function = roundI, .firstIndex = 0, .step = 7, .shifts = {6, 10, 15, 21}},
}};

constexpr std::size_t kStepsPerRound = 16;
constexpr std::size_t kWords = 16;

struct Words {
    std::uint32_t a, b, c, d;
};

// One round as a template so the row's function and shifts are constants the
// compiler can fold into the steps.
template <std::size_t R>
void runRound(Words& w, const std::array<std::uint32_t, kWords>& x) {
    constexpr RoundSpec row = kRounds[R];
    std::size_t k = row.firstIndex;
    for (std::size_t j = 0; j < kStepsPerRound; ++j) {
        // The sums wrap modulo 2^32, as MD5 requires. The constants run on across rounds: R = 2, j
        // = 3 takes entry 35.
        std::uint32_t t = row.function(w.b, w.c, w.d) + x[k] + kSineTable[R * kStepsPerRound + j] + w.a;
        t = std::rotl(t, row.shifts[j % 4]) + w.b;
        // The words change roles after each step, in this order so that none is overwritten before
        // it is copied. Sixteen steps are a multiple of four, so each role is back in its own word
        // when the round ends.
        w.a = w.d;
        w.d = w.c;
        w.c = w.b;
        w.b = t;
        k = (k + row.step) % kWords;
    }
}

constexpr std::array<std::uint8_t, kMd5Size> kEmptyDigest = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                                             0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

constexpr std::string_view kSentence = "The quick brown fox jumps over the lazy dog.";
constexpr std::array<std::uint8_t, kMd5Size> kSentenceDigest = {0xe4, 0xd9, 0x09, 0xc2, 0x90, 0xd0, 0xfb, 0x1c,
                                                                0xa0, 0x68, 0xff, 0xad, 0xdf, 0x22, 0xcb, 0xd0};

}  // namespace

void Md5::init() {
    reset();
    // The inherited state has eight words for SHA-256; MD5 uses the first four.
    std::copy(kInitialState.begin(), kInitialState.end(), state.begin());
}

void Md5::transformBlock() {
    std::array<std::uint32_t, kWords> x;
    for (std::size_t i = 0; i < kWords; ++i) {
        const std::uint8_t* p = block.data() + 4 * i;
        // Message words are little-endian: bytes 01 23 45 67 give 0x67452301.
        x[i] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    Words w{state[0], state[1], state[2], state[3]};
    runRound<0>(w, x);
    runRound<1>(w, x);
    runRound<2>(w, x);
    runRound<3>(w, x);
    // Added to the old state, not assigned, so that each block's result depends on all blocks
    // before it.
    state[0] += w.a;
    state[1] += w.b;
    state[2] += w.c;
    state[3] += w.d;
}

std::uint8_t* Md5::digest(std::span<std::uint8_t, kMd5Size> out) {
    finish(false);
    // Low byte first: a state word 0xd98c1dd4 comes out as d4 1d 8c d9, the start of the empty
    // message's digest.
    for (std::size_t i = 0; i < kMd5Size; ++i) out[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    return out.data();
}

bool Md5::selfTest() {
    std::array<std::uint8_t, kMd5Size> result;
    digest(result);
    if (result != kEmptyDigest) return false;
    // The first digest has closed the empty message, so the sentence needs a fresh state.
    init();
    update(kSentence.data(), kSentence.size());
    digest(result);
    return result == kSentenceDigest;
}

}  // namespace tamblor
