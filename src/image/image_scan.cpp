#include "image/image_scan.h"

#include <algorithm>

#include "image/bytes.h"

namespace tamblor {

namespace {

// Copies the part of bytes (starting at stream offset `at`) that falls into
// [from, from + out.size()) into out.
void overlap(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t from, std::span<std::uint8_t> out) {
    // Without an overlap lo is not below hi, and nothing is copied.
    std::uint64_t lo = std::max(at, from), hi = std::min(at + bytes.size(), from + out.size());
    for (std::uint64_t i = lo; i < hi; ++i) out[i - from] = bytes[i - at];
}

}  // namespace

std::uint32_t scanImage(ImageScan& scan, std::span<const std::uint8_t> bytes) {
    std::uint64_t at = scan.fed;
    scan.fed += bytes.size();
    overlap(bytes, at, 0, scan.head);
    if (scan.answer != kScanNeedsMore) return scan.answer;
    if (scan.next == 0) {
        if (!isImageHeader(scan.head.data(),
                           static_cast<std::uint32_t>(std::min<std::uint64_t>(scan.fed, kExtendedHeaderSize))))
            return scan.answer = kScanNotImage;
        scan.next = segmentAreaOffset(scan.head.data());
        overlap(scan.head, 0, scan.next, scan.record);
    }
    overlap(bytes, at, scan.next, scan.record);
    const unsigned count = scan.head[kHeaderSegmentCount];
    while (scan.segments < count) {
        if (scan.fed < scan.next + kSegmentRecordSize) return kScanNeedsMore;
        scan.next += kSegmentRecordSize + roundUp4(std::uint64_t{readLe32(scan.record.data() + 4)});
        ++scan.segments;
        overlap(bytes, at, scan.next, scan.record);
    }
    std::uint64_t end = (scan.next + kChecksumBlockSize) & ~std::uint64_t{kChecksumBlockSize - 1};
    if (scan.head[kHeaderExtendedMark] == kExtendedHeaderMark && scan.head[kHeaderHasDigest] == 1)
        end += kImageDigestSize;
    if (end > UINT32_MAX) return scan.answer = kScanNotImage;
    if (end > scan.fed) return kScanNeedsMore;
    return scan.answer = static_cast<std::uint32_t>(end);
}

}  // namespace tamblor
