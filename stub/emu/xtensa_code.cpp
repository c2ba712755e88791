#include "xtensa_code.h"

#include <cstdint>

namespace tamblor::stubemu {

bool xtensaJump(std::uint32_t at, std::uint32_t target, std::uint8_t out[3])
{
    const std::int64_t offset = std::int64_t(target) - std::int64_t(at) - 4;
    if (offset < -(1 << 17) || offset >= (1 << 17))
        return false;
    const std::uint32_t word = 0x06u | (std::uint32_t(offset) & 0x3FFFF) << 6;
    out[0] = std::uint8_t(word);
    out[1] = std::uint8_t(word >> 8);
    out[2] = std::uint8_t(word >> 16);
    return true;
}

bool xtensaCall8(std::uint32_t at, std::uint32_t target, std::uint8_t out[3])
{
    const std::int64_t offset = (std::int64_t(target) - std::int64_t((at & ~3u) + 4)) / 4;
    if (offset < -(1 << 17) || offset >= (1 << 17))
        return false;
    const std::uint32_t word = 0x25u | (std::uint32_t(offset) & 0x3FFFF) << 6;
    out[0] = std::uint8_t(word);
    out[1] = std::uint8_t(word >> 8);
    out[2] = std::uint8_t(word >> 16);
    return true;
}

}  // namespace tamblor::stubemu
