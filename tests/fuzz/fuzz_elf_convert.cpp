// The native ELF conversion. The first byte picks the chip, the rest is the
// ELF file. A file that converts must give an image that reads back whole.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/elf_convert.h"
#include "image/firmware_image.h"

using namespace tamblor;

namespace {
constexpr std::uint8_t kChips[] = {32, 2, 9, 5, 12, 13, 16, 18, 66};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint8_t chip = kChips[data[0] % std::size(kChips)];
    std::span<const std::uint8_t> elf(data + 1, size - 1);
    ElfConversion conversion = convertElf(elf, ImageSettings{.chip = chip});
    if (!conversion.problem.empty()) {
        if (!conversion.image.empty()) __builtin_trap();  // a refusal makes nothing
        return 0;
    }
    FirmwareImage image;
    image.chip = chip;
    ImageReadResult read = readImageBytes(image, conversion.image);
    if (read.error != ImageError::None || read.noChecksum || !image.hasDigest) __builtin_trap();
    if (image.computedDigest != image.storedDigest) __builtin_trap();
    std::uint32_t length = static_cast<std::uint32_t>(conversion.image.size());
    if (expectedImageLength(conversion.image.data(), length) != length) __builtin_trap();
    return 0;
}
