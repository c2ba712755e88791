#include "digest/block_hash.h"

#include <algorithm>
#include <cstring>

namespace tamblor {

namespace {

constexpr std::uint32_t kLengthOffset = 56;  // the 64-bit bit length fills the block's last 8 bytes
constexpr std::uint8_t kPadMarker = 0x80;

}  // namespace

void BlockHash::reset() {
    count = 0;
    blocks = 0;
}

void BlockHash::update(const void* bytes, std::uint64_t length) {
    // Fills the block a run at a time rather than byte by byte; the blocks and
    // counters come out exactly as byte-wise filling leaves them.
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        std::uint32_t room = kHashBlockSize - count;
        std::uint32_t take = length < room ? static_cast<std::uint32_t>(length) : room;
        std::memcpy(block.data() + count, in, take);
        count += take;
        in += take;
        length -= take;
        if (count == kHashBlockSize) {
            transformBlock();
            count = 0;
            ++blocks;
        }
    }
}

void BlockHash::finish(bool bigEndianLength) {
    std::uint32_t n = count;
    block[n] = kPadMarker;
    std::fill(block.begin() + n + 1, block.end(), std::uint8_t{0});
    if (n + 1 > kLengthOffset) {  // no room left for the length: it goes into a block of its own
        transformBlock();
        std::fill(block.begin(), block.begin() + kLengthOffset, std::uint8_t{0});
    }
    std::uint64_t bits = std::uint64_t{blocks} * kHashBlockSize * 8 + std::uint64_t{n} * 8;
    for (unsigned i = 0; i < 8; ++i) {
        unsigned shift = bigEndianLength ? 56 - 8 * i : 8 * i;
        block[kLengthOffset + i] = static_cast<std::uint8_t>(bits >> shift);
    }
    transformBlock();
}

}  // namespace tamblor
