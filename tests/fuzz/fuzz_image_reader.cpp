// The image reader behind image_info, on any bytes and with each kind of
// expected chip, and the report texts built from what it read.
#include <cstddef>
#include <cstdint>

#include "image/firmware_image.h"
#include "image/memory_map.h"

using namespace tamblor;

namespace {
constexpr std::uint8_t kExpectedChips[] = {0, 66, 32, 9, 5, 12, 13, 16, 200};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    FirmwareImage image;
    image.chip = kExpectedChips[data[0] % sizeof kExpectedChips];
    bool byMark = image.chip == 0;
    ImageReadResult result = readImageBytes(image, bytes);
    if (result.error != ImageError::None && result.error != ImageError::ExtraData) return 0;

    image.chip = imageChipId(image.header);
    char frequency[kFrequencyTextSize];
    char sizeText[kSizeTextSize];
    flashModeText(image.header);
    flashFrequencyText(image, frequency);
    flashSizeText(image, sizeText);
    std::uint8_t sum = kChecksumSeed;
    for (const ImageSegment& segment : image.segments) {
        char regions[kRegionTextSize];
        describeRegions(regions, image.chip, segment.address, segment.address + segment.length);
        if (segment.data.size() < segment.length) __builtin_trap();
        sum = imageChecksum(segment.data.data(), segment.length, sum);
    }
    (void)sum;

    // An image read by its header mark has the length the flash reader would
    // detect for it.
    if (byMark && result.error == ImageError::None && image.hasChecksum && bytes.size() > 2 && bytes[2] < 4 &&
        expectedImageLength(bytes.data(), static_cast<std::uint32_t>(bytes.size())) != bytes.size())
        __builtin_trap();
    return 0;
}
