// The order of an image's segments as the chips' SDK lays them out: each
// flash-mapped segment (code or data the cache maps from flash) placed so that
// its file offset and its address agree modulo the 64 KiB MMU page, RAM
// segments filling the space before it (the one that does not fit split in
// two), a padding segment where no RAM segment is left.
#pragma once

#include <cstdint>
#include <vector>

#include "image/firmware_image.h"

namespace tamblor {

constexpr std::uint32_t kMmuPageSize = 0x10000;
constexpr std::uint32_t kPaddingAddress = 0;  // where the ROM loader skips a padding segment's bytes

// `flash` and `ram` each in their load order, every length a multiple of 4.
// `firstOffset` is where the first segment record starts in the file.
std::vector<ImageSegment> layOutSegments(std::vector<ImageSegment> flash, std::vector<ImageSegment> ram,
                                         std::uint32_t firstOffset);

}  // namespace tamblor
