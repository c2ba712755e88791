// Every stub id of the stub table has a compiled-in image that the upload accepts.
#include <gtest/gtest.h>

#include "base/chip_tables.h"
#include "image/firmware_image.h"
#include "image/stub_resource.h"

namespace tamblor {
namespace {

TEST(StubResources, EveryStubIdHasAnImageWithItsEntryInTheCode) {
    for (const StubEntry& entry : kStubTable) {
        std::span<const std::uint8_t> image = loadStubResource(entry.stubId);
        // An ASSERT, because the reads below index up to byte 15 and would run past a shorter
        // image.
        ASSERT_GE(image.size(), 24u) << int(entry.stubId);
        EXPECT_TRUE(isImageHeader(image.data(), std::uint32_t(image.size()))) << int(entry.stubId);
        // Little-endian; the top byte is made unsigned before its shift, so 0x80 and above cannot
        // overflow an int.
        auto word = [&](std::size_t at) {
            return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | std::uint32_t(image[at + 3]) << 24;
        };
        EXPECT_EQ(image[1], 3) << "code, data and the empty third segment";
        const std::uint32_t entryPoint = word(4), codeStart = word(8), codeLength = word(12);
        EXPECT_GE(entryPoint, codeStart) << int(entry.stubId);
        // The end is exclusive: with a start of 0x1000 and a length of 0x10, 0x100F passes and
        // 0x1010 fails.
        EXPECT_LT(entryPoint, codeStart + codeLength) << int(entry.stubId);
    }
    // An id outside the table gives an empty span.
    EXPECT_TRUE(loadStubResource(3).empty());
}

}  // namespace
}  // namespace tamblor
