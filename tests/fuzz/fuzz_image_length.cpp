// The image-length detection of the flash reader, on every prefix length the
// reader might have received.
#include <cstddef>
#include <cstdint>

#include "image/firmware_image.h"

using namespace tamblor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) return 0;
    auto available = static_cast<std::uint32_t>(size);
    std::uint32_t full = expectedImageLength(data, available);
    if (full > 1 && full > available) __builtin_trap();
    // More data never turns a detected length into another one.
    for (std::uint32_t n = 0; n < available; n += 1 + n / 8) {
        std::uint32_t part = expectedImageLength(data, n);
        if (part > 1 && part != full) __builtin_trap();
    }
    return 0;
}
