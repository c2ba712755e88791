// The SPI flash part itself, reached through the registers of the chip's
// flash controller (READ_REG and WRITE_REG, so whoever answers): its JEDEC
// identification and its status register.
#pragma once

#include <cstdint>
#include <optional>

#include "link/target_link.h"

namespace tamblor {

// Manufacturer (bits 0-7), memory type (8-15) and capacity (16-23: the size
// is 2 to that power); nothing for a chip without a known controller.
std::optional<std::uint32_t> readJedecId(TargetLink& link);

// The part's size from its identification (the capacity byte is log2 of it); nothing when the
// byte names no size a flash of these chips has (an absent part reads as 0xFFFFFF or 0).
std::optional<std::uint32_t> flashPartBytes(std::uint32_t jedecId);

// The status register's first `bytes` bytes (1 to 3), byte 1 lowest.
std::optional<std::uint32_t> readFlashStatus(TargetLink& link, unsigned bytes);

// Write enable, then the part's write-status commands: two bytes in one
// command, otherwise one command per byte.
[[nodiscard]] bool writeFlashStatus(TargetLink& link, std::uint32_t value, unsigned bytes);

}  // namespace tamblor
