// Xtensa instructions the emulations write into the emulated memory: jumps and windowed calls
// whose offsets are known only where the code lands.
#pragma once

#include <cstdint>

namespace tamblor::stubemu {

// j from `at` to `target`, or false when it is out of reach.
bool xtensaJump(std::uint32_t at, std::uint32_t target, std::uint8_t out[3]);
// call8 from `at` to the 4-aligned `target`, or false when it is out of reach.
bool xtensaCall8(std::uint32_t at, std::uint32_t target, std::uint8_t out[3]);

}  // namespace tamblor::stubemu
