// The block engine shared by the message digests: it owns the 64-byte block,
// the counters, the padding and the length field, and hands each full block
// to the algorithm's transform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tamblor {

inline constexpr std::uint32_t kHashBlockSize = 64;

class BlockHash {
public:
    // Empties the message; the chaining state is left for init to set.
    void reset();

    // Appends `length` bytes to the message.
    void update(const void* bytes, std::uint64_t length);
    void update(std::span<const std::uint8_t> bytes) { update(bytes.data(), bytes.size()); }

    // Pads the message and transforms the last block(s); afterwards only the
    // digest may be read, until the next init.
    void finish(bool bigEndianLength);

protected:
    BlockHash() = default;
    ~BlockHash() = default;  // stack objects of the derived types only; no delete through the base
    BlockHash(const BlockHash&) = default;
    BlockHash& operator=(const BlockHash&) = default;

    virtual void transformBlock() = 0;

    std::array<std::uint8_t, kHashBlockSize> block{};
    std::uint32_t count = 0;   // bytes in `block`, 0-63 between calls
    std::uint32_t blocks = 0;  // blocks transformed so far
    std::array<std::uint32_t, 8> state{};
};

}  // namespace tamblor
