// The stub image both emulators load: magic 0xE9, segment count, two bytes, entry; then per
// segment its address, its length and its data padded to 4 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamblor::stubemu {

struct StubSegment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};

struct StubImage {
    std::uint32_t entry = 0;
    std::vector<StubSegment> segments;
};

// False, with the reason in error, for anything but a whole image.
[[nodiscard]] bool parseStubImage(const std::vector<std::uint8_t> &image, StubImage &out, std::string &error);

}  // namespace tamblor::stubemu
