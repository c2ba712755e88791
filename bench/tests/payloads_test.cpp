// The payloads the benchmark numbers rest on: the same bytes on every
// machine, a firmware-like image that is a real image and deflates like
// application images do, and bytes that do not deflate at all.
#include "payloads.h"

#include "image/firmware_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace tamblor::bench;

namespace {

TEST(Payloads, SameSeedSameBytes) {
    EXPECT_EQ(firmwareImage(64 * 1024, 7), firmwareImage(64 * 1024, 7));
    EXPECT_NE(firmwareImage(64 * 1024, 7), firmwareImage(64 * 1024, 8));
    EXPECT_EQ(incompressible(4096, 7), incompressible(4096, 7));
}

// The image's own length fields end exactly at the requested length, so a
// read of it is neither cut short nor runs on.
TEST(Payloads, FirmwareImageIsAnImageOfTheRequestedLength) {
    for (std::size_t length : {std::size_t(4096), std::size_t(1536 * 1024)}) {
        const Bytes image = firmwareImage(length, 1);
        ASSERT_EQ(image.size(), length);
        EXPECT_EQ(tamblor::expectedImageLength(image.data(), std::uint32_t(image.size())), length);
    }
}

Bytes readSample(const char* name) {
    std::ifstream in(std::string(TAMBLOR_SAMPLES_DIR) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Payloads, FirmwareDeflatesLikeApplicationImages) {
    const double ratio = deflateMeasured(firmwareImage(1536 * 1024, 1)).ratio;
    EXPECT_GT(ratio, 0.50);
    EXPECT_LT(ratio, 0.60);
    // Real applications for comparison: within 15 points of each.
    for (const char* sample : {"esp32_app_raccoon.bin", "esp32s3_app_usb_otg_test_project.bin"}) {
        const Bytes real = readSample(sample);
        if (real.empty()) GTEST_SKIP() << "samples not found";
        EXPECT_NEAR(ratio, deflateMeasured(real).ratio, 0.15) << sample;
    }
    EXPECT_GT(deflateMeasured(incompressible(256 * 1024, 1)).ratio, 1.0);
}

}  // namespace
