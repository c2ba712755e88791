// Where the flash ends: a range checked before it is sent, and a refusal of
// the chip told as the range passing the end when that is why. read_flash,
// write_flash, verify_flash and erase_region say it in the same words.
#pragma once

#include <cstdint>

#include "link/target_link.h"

namespace tamblor {

// The flash size in bytes: -fs when given, else what the stub says (it
// refuses digests behind the end), else the flash part's identification;
// asked once per link; 0 when nothing tells.
std::uint32_t askFlashSize(TargetLink& link);

// True when `length` bytes at `address` may lie in the flash: inside the size
// known so far (no request is sent for it), else inside the largest flash of
// the chip. Otherwise prints the range line and returns false.
[[nodiscard]] bool flashRangeFits(TargetLink& link, std::uint32_t address, std::uint64_t length);

// After the chip refused a request on the range: true, with the range line
// printed, when the range passes the end of the flash (asking the stub for
// the size if need be); false when that is not why.
[[nodiscard]] bool refusedPastEnd(TargetLink& link, std::uint32_t address, std::uint64_t length);

}  // namespace tamblor
