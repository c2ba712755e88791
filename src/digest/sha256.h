// SHA-256 (FIPS 180-4), the digest firmware images carry behind their data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "digest/block_hash.h"

namespace tamblor {

inline constexpr std::size_t kSha256Size = 32;

class Sha256 final : public BlockHash {
public:
    void init();

    // Finishes the message and writes the 32 digest bytes; returns out.
    std::uint8_t* digest(std::span<std::uint8_t, kSha256Size> out);

    // Known-answer test; expects an object just brought to its initial state by init.
    [[nodiscard]] bool selfTest();

private:
    void transformBlock() override;
};

// The digest of the bytes, written into `out`.
void sha256Of(std::span<const std::uint8_t> bytes, std::span<std::uint8_t, kSha256Size> out);

}  // namespace tamblor
