#include "xtensa_code.h"

namespace tamblor::stubemu {
namespace {

// The opcode bits with an 18-bit signed offset above them, or false when it is out of reach.
bool withOffset(std::uint32_t opcode, std::int64_t offset, std::uint8_t out[3])
{
    if (offset < -(1 << 17) || offset >= (1 << 17))
        return false;
    const std::uint32_t word = opcode | (std::uint32_t(offset) & 0x3FFFF) << 6;
    out[0] = std::uint8_t(word);
    out[1] = std::uint8_t(word >> 8);
    out[2] = std::uint8_t(word >> 16);
    return true;
}

}  // namespace

bool xtensaJump(std::uint32_t at, std::uint32_t target, std::uint8_t out[3])
{
    return withOffset(0x06u, std::int64_t(target) - std::int64_t(at) - 4, out);
}

bool xtensaCall8(std::uint32_t at, std::uint32_t target, std::uint8_t out[3])
{
    return withOffset(0x25u, (std::int64_t(target) - std::int64_t((at & ~3u) + 4)) / 4, out);
}

}  // namespace tamblor::stubemu
