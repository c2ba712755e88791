// The flash a host-side stub acts on: a chip simulator's flash model, or a byte array in a test.
#pragma once

#include <cstdint>
#include <functional>

namespace tamblor::stubhost {

// Each operation returns false when it failed (out of range, or a fault the host injects).
struct FlashPort {
    std::function<bool(std::uint32_t addr, std::uint8_t *out, std::uint32_t len)> read;
    // NOR programming: the flash keeps the AND of old and new bits.
    std::function<bool(std::uint32_t addr, const std::uint8_t *data, std::uint32_t len)> program;
    std::function<bool(std::uint32_t addr)> eraseSector;  // addr: start of a 4 KiB sector
    std::function<bool()> eraseChip;
    std::function<bool(std::uint32_t addr)> eraseBlock;  // optional: a 64 KiB block, aligned
    // optional: the ROM's delay routine ran this long (the time passes for the flash part too)
    std::function<void(std::uint32_t us)> delay;
    std::uint32_t size = 0;  // bytes; 0 when not known
};

inline constexpr std::uint32_t kFlashBlockSize = 0x10000;

// A ROM's 64 KiB block erase on the port: its own block erase, or the block's sixteen sectors.
inline bool eraseBlock(const FlashPort &flash, std::uint32_t addr)
{
    if (flash.eraseBlock)
        return flash.eraseBlock(addr);
    for (std::uint32_t at = addr; at < addr + kFlashBlockSize; at += 0x1000)
        if (!flash.eraseSector(at))
            return false;
    return true;
}

}  // namespace tamblor::stubhost
