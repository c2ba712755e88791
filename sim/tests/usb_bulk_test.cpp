// Full-speed USB bulk pacing: packets of 64 bytes, 19 of them in each 1 ms frame.
#include "usb_bulk.h"

#include <gtest/gtest.h>

using namespace tamblor::sim;

namespace {

struct CrossCase {
    std::uint64_t startUs;
    std::uint64_t index;
    std::uint64_t crossedUs;
};

TEST(UsbBulk, BytesCrossAtTheEndOfTheirFrame) {
    const CrossCase cases[] = {
        {.startUs = 0, .index = 0, .crossedUs = 1000},
        {.startUs = 999, .index = 0, .crossedUs = 1000},  // the frame already under way
        {.startUs = 1000, .index = 0, .crossedUs = 2000},
        {.startUs = 0, .index = 1215, .crossedUs = 1000},      // the 19th packet's last byte
        {.startUs = 0, .index = 1216, .crossedUs = 2000},      // the 20th packet waits a frame
        {.startUs = 250, .index = 12159, .crossedUs = 10000},  // ten full frames
    };
    for (const CrossCase& c : cases)
        EXPECT_EQ(usbCrossedUs(c.startUs, c.index), c.crossedUs) << c.startUs << " " << c.index;
}

TEST(UsbBulk, CarriedGrowsByWholeFramesUpToTheTotal) {
    EXPECT_EQ(usbCarried(500, 500, 5000), 0u);
    EXPECT_EQ(usbCarried(500, 999, 5000), 0u);
    EXPECT_EQ(usbCarried(500, 1000, 5000), UsbFrameBytes);
    EXPECT_EQ(usbCarried(500, 3999, 5000), 3 * UsbFrameBytes);
    EXPECT_EQ(usbCarried(500, 9000, 5000), 5000u);
    // What has crossed by a time agrees with when each byte crosses.
    for (std::uint64_t i : {0u, 1215u, 1216u, 4999u}) {
        const std::uint64_t at = usbCrossedUs(500, i);
        EXPECT_GT(usbCarried(500, at, 5000), i);
        EXPECT_LE(usbCarried(500, at - 1, 5000), i);
    }
}

}  // namespace
