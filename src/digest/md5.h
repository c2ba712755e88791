// MD5 (RFC 1321), the digest a flash range is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "digest/block_hash.h"

namespace tamblor {

inline constexpr std::size_t kMd5Size = 16;

class Md5 final : public BlockHash {
public:
    void init();

    // Finishes the message and writes the 16 digest bytes; returns out.
    std::uint8_t* digest(std::span<std::uint8_t, kMd5Size> out);

    // Known-answer test; expects an object just brought to its initial state by init.
    [[nodiscard]] bool selfTest();

private:
    void transformBlock() override;
};

}  // namespace tamblor
