/*
 * Runs two known-answer tests and one compress-and-expand check, one after the other, and prints a
 * line for each that does not hold. The checks share no state, so a failure in one leaves the next
 * to run, and the caller gets no result back. The round trip's input is built at compile time and
 * is the same on each run.
 */
#include "digest/self_test.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "digest/deflate.h"
#include "digest/md5.h"
#include "digest/sha256.h"

namespace tamblor {

namespace {

constexpr std::size_t kRoundTripSize = 3000;

// A fixed input that gives the compressor work of every kind: runs of text it
// can match, runs of noise it cannot, and single repeated bytes.
constexpr std::array<std::uint8_t, kRoundTripSize> makeRoundTripSource() {
    constexpr std::string_view text = "tamblor checks its deflate round trip at every start. ";
    constexpr std::size_t kStretch = 250;
    std::array<std::uint8_t, kRoundTripSize> bytes{};
    // Must not be zero: xorshift maps zero to zero, and the noise would become one repeated byte.
    std::uint32_t noise = 0x2545f491;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // With i from 0 to 249 the bytes are text, from 250 to 499 noise, from 500 to 749 the byte
        // 2; then text comes again.
        switch ((i / kStretch) % 3) {
        case 0: bytes[i] = static_cast<std::uint8_t>(text[i % text.size()]); break;
        case 1:  // xorshift32
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            bytes[i] = static_cast<std::uint8_t>(noise);
            break;
        default: bytes[i] = static_cast<std::uint8_t>(i / kStretch); break;
        }
    }
    return bytes;
}

constexpr std::array<std::uint8_t, kRoundTripSize> kRoundTripSource = makeRoundTripSource();

void reportFailure(const char* algorithm) { printLine("Fehler im %s-Algorithmus!", algorithm); }

bool deflateRoundTripHolds() {
    std::vector<std::uint8_t> packed = rawDeflate(kRoundTripSource);
    std::vector<std::uint8_t> unpacked;
    // A deflate stream is never empty, even for empty input, so an empty result counts as a
    // failure.
    if (packed.empty() || !rawInflate(packed, unpacked)) return false;
    // The sizes are compared first, so that std::equal does not run past the end of the source.
    return unpacked.size() == kRoundTripSize && std::equal(unpacked.begin(), unpacked.end(), kRoundTripSource.begin());
}

}  // namespace

void startupSelfTest() {
    Sha256 sha;
    sha.init();
    if (!sha.selfTest()) reportFailure("SHA-256");

    Md5 md5;
    md5.init();
    if (!md5.selfTest()) reportFailure("MD5");

    if (!deflateRoundTripHolds()) reportFailure("Zip");
}

}  // namespace tamblor
