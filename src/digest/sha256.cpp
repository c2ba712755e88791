/*
 * Computes SHA-256 by folding one 64-byte block at a time into eight 32-bit words of state. init
 * loads the starting words and must come before the first update; digest finishes the message and
 * writes the state out as bytes. The block and the state are members shared with the base class,
 * which transformBlock serves as its override. sha256Of runs that sequence on a local object for
 * bytes that lie in memory as one piece.
 */
#include "digest/sha256.h"

#include <algorithm>
#include <array>
#include <bit>

namespace tamblor {

namespace {

// H0-H7: the fractional parts of the square roots of the first eight primes.
constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// K: the fractional parts of the cube roots of the first 64 primes.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::size_t kBlockWords = 16;
constexpr std::size_t kScheduleWords = 64;

// The digest of a message of no bytes, which is what selfTest hashes: nothing is fed in between
// init and digest.
constexpr std::array<std::uint8_t, kSha256Size> kEmptyDigest = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14,
                                                                0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
                                                                0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c,
                                                                0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};

constexpr std::uint32_t bigSigma0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
constexpr std::uint32_t bigSigma1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
// The last term is a shift, not a rotation, here and in smallSigma1: the low bits fall away.
constexpr std::uint32_t smallSigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
constexpr std::uint32_t smallSigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
// Takes the bit of y where x has a 1, and the bit of z where x has a 0.
constexpr std::uint32_t choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (~x & z); }
constexpr std::uint32_t majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) ^ (x & z) ^ (y & z);
}

}  // namespace

void Sha256::init() {
    reset();
    // Stored after reset, so that the starting words stand whatever reset leaves in the state.
    state = kInitialState;
}

void Sha256::transformBlock() {
    std::array<std::uint32_t, kScheduleWords> w;
    for (std::size_t i = 0; i < kBlockWords; ++i) {
        const std::uint8_t* p = block.data() + 4 * i;
        // Most significant byte first: 61 62 63 80 becomes 0x61626380. Each byte is widened to 32
        // unsigned bits before the shift, so that one of 0x80 or more does not reach the sign bit
        // of an int.
        w[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
    }
    for (std::size_t i = kBlockWords; i < kScheduleWords; ++i) {
        // Reads earlier words only, for i = 16 the words 14, 9, 1 and 0, so the loop has to run
        // upwards. The sums wrap modulo 2^32, as the algorithm wants.
        w[i] = smallSigma1(w[i - 2]) + w[i - 7] + smallSigma0(w[i - 15]) + w[i - 16];
    }
    // The rounds work on copies, because the old state is still needed for the sums at the end.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t i = 0; i < kScheduleWords; ++i) {
        std::uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + kRoundConstants[i] + w[i];
        std::uint32_t t2 = bigSigma0(a) + majority(a, b, c);
        // The order matters: from h upwards each variable takes its neighbour's value before that
        // neighbour is overwritten, and e needs d before d becomes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state instead of replacing it chains this block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

std::uint8_t* Sha256::digest(std::span<std::uint8_t, kSha256Size> out) {
    finish(true);
    for (std::size_t i = 0; i < kSha256Size; ++i) {
        // Big-endian again: i = 0 takes the top byte of state[0] with a shift of 24, i = 3 its
        // lowest with 0, and i = 4 goes on to state[1].
        out[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
    }
    return out.data();
}

// Afterwards the state holds the result and not the starting words, so the object needs init again
// before it hashes anything else.
bool Sha256::selfTest() {
    std::array<std::uint8_t, kSha256Size> result;
    digest(result);
    return result == kEmptyDigest;
}

void sha256Of(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, kSha256Size> out) {
    Sha256 sha;
    sha.init();
    sha.update(bytes);
    sha.digest(out);
}

}  // namespace tamblor
