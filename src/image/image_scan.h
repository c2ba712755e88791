// The length of a firmware image found at the start of bytes that arrive
// piece by piece: the same answers as expectedImageLength gives for all the
// bytes so far, without keeping them. A plain record, so a reader that takes
// bytes back can take the scan back with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "image/firmware_image.h"

namespace tamblor {

constexpr std::uint32_t kScanNotImage = 0, kScanNeedsMore = 1;

struct ImageScan {
    // The first bytes: the header and, for short headers, the first segment record.
    std::array<std::uint8_t, kExtendedHeaderSize + kSegmentRecordSize> head{};
    std::array<std::uint8_t, kSegmentRecordSize> record{};  // the one being collected
    std::uint64_t fed = 0;
    std::uint64_t next = 0;  // where that record starts; 0 until the header is complete
    unsigned segments = 0;   // records read
    std::uint32_t answer = kScanNeedsMore;
};

// Takes the next bytes; returns kScanNotImage, kScanNeedsMore or the image's length.
std::uint32_t scanImage(ImageScan& scan, std::span<const std::uint8_t> bytes);

}  // namespace tamblor
