// The image, gzip and ELF readers on firmware files built by the vendors'
// own toolchains (the `corpus` label; the folder is named by
// TAMBLOR_CORPUS_DIR).
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "digest/deflate.h"
#include "image/firmware_image.h"
#include "image/gzip.h"
#include "image/segments.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

using test::Bytes;

// Calls the gzip, image and ELF readers directly on vendor files and checks the structures they
// fill in. The expected values come partly from fixed tables and partly from independent work on
// the same data, such as inflating the converted stream, recomputing the checksum, or comparing an
// ELF file with the image built from it. The fixture skips each test when the sample folder is
// absent.
class Corpus : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(test::corpusDir())) GTEST_SKIP() << "no samples at " << test::corpusDir();
    }
    static Bytes file(const std::string& name) { return test::readBytes(test::corpusPath(name)); }
};

TEST_F(Corpus, GzipSample) {
    Bytes bytes = file("esp8266_tasmota-minimal.bin.gz");
    ASSERT_FALSE(bytes.empty());
    std::uint32_t crc = 0, rawLength = 0;
    // The conversion works in place: bytes holds gzip data before the call and a zlib stream after
    // it, which is what zlibInflate expects.
    ASSERT_EQ(convertGzipToZlib(bytes, crc, rawLength, ~std::uint64_t{0}), GzipProblem::None);
    Bytes back;
    ASSERT_TRUE(zlibInflate(bytes, back));
    EXPECT_EQ(back.size(), rawLength);
    // Length and CRC-32 both describe the uncompressed data, so they can only be confirmed after
    // inflating it.
    EXPECT_EQ(crc32(0, back.data(), static_cast<uInt>(back.size())), crc);
    // The content is the eboot image at 0 followed by the application image at 0x1000.
    EXPECT_EQ(back[0], 0xE9);
    // Stops the test before the access at 0x1000 could go past the end of a short result.
    ASSERT_GT(back.size(), 0x1000u);
    EXPECT_EQ(back[0x1000], 0xE9);
}

TEST_F(Corpus, ImagesReadWithTheirSegmentsChecksumsAndDigests) {
    struct Case {
        const char* file;
        std::uint8_t chip;  // after the chip line
        std::size_t segments;
        bool digest;
    } cases[] = {
        {"esp32_app_raccoon.bin", 32, 6, true},
        {"esp32_bootloader_raccoon.bin", 32, 4, true},
        {"esp32c3_bootloader_ebusd.bin", 5, 3, true},
        {"esp32c6_bootloader.bin", 13, 3, true},
        {"esp32s2_bootloader_aithinker_cam.bin", 2, 4, true},
        {"esp32s3_app_usb_otg_test_project.bin", 9, 6, true},
        {"esp8266_nonos_boot_v1.7.bin", 66, 3, false},
        {"esp8266_rtos_at_bootloader.bin", 66, 3, false},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        // Chip is passed as 0, so the number checked below has to come from the file. The captured
        // text is not examined in this loop.
        std::string out = test::captureStdout([&] { initImage(image, 0, test::corpusPath(c.file).c_str()); });
        EXPECT_EQ(image.chip, c.chip) << c.file;
        EXPECT_EQ(image.segments.size(), c.segments) << c.file;
        EXPECT_TRUE(image.hasChecksum) << c.file;
        EXPECT_EQ(image.hasDigest, c.digest) << c.file;
        if (c.digest) {
            EXPECT_EQ(image.storedDigest, image.computedDigest) << c.file;
        }
        // Recomputes the checksum over the parsed segments: it starts from the seed and hands each
        // segment's result on as the start value for the next. A match with the stored byte shows
        // that no segment data was lost or misplaced.
        std::uint8_t sum = kChecksumSeed;
        for (const ImageSegment& s : image.segments) sum = imageChecksum(s.data.data(), s.length, sum);
        EXPECT_EQ(sum, image.storedChecksum) << c.file;
    }
    FirmwareImage image;
    // Here the caller names chip 66 and the file agrees, which is what adds "as expected" to the
    // message.
    std::string out = test::captureStdout(
        [&] { initImage(image, 66, test::corpusPath("esp8266_nonos_boot_v1.7.bin").c_str()); });
    EXPECT_EQ(out, "Chip ESP8266 encoded in image as expected.\n");
    EXPECT_EQ(image.segments.size(), 3u);
}

TEST_F(Corpus, ElfSegmentsMatchTheVendorsImage) {
    // The S2 bootloader: three loadable program segments; the two code
    // segments hold the same bytes as segments #2 and #3 of its image.
    FirmwareImage fromElf;
    // Without a path nothing is read; the image is only set up for chip 2, and the segments are
    // added by the callback below.
    initImage(fromElf, 2, nullptr);
    std::uint32_t entry = 0;
    std::string elf = test::corpusPath("esp32s2_bootloader_aithinker_cam.elf");
    // Calls addImageSegment for the loadable segments with fromElf as its user pointer, and
    // delivers the entry address separately.
    ASSERT_TRUE(forEachSegment(elf.c_str(), addImageSegment, &fromElf, &entry));
    // The loop below indexes segments 1 and 2, so the test must stop here if there are fewer.
    ASSERT_EQ(fromElf.segments.size(), 3u);
    EXPECT_EQ(fromElf.segments[0].address, 0x3FFE8000u);
    EXPECT_EQ(entry, 0x40050314u);

    FirmwareImage fromImage;
    ASSERT_EQ(readImageBytes(fromImage, file("esp32s2_bootloader_aithinker_cam.bin")).error, ImageError::None);
    // ELF segments 1 and 2 are paired with image segments 2 and 3, hence the i + 1. The first ELF
    // segment is checked by address only.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(fromElf.segments[i].address, fromImage.segments[i + 1].address);
        EXPECT_EQ(fromElf.segments[i].data, fromImage.segments[i + 1].data);
    }
}

}  // namespace
}  // namespace tamblor
