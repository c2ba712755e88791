#include <gtest/gtest.h>

#include <filesystem>

#include "image/file_arg.h"
#include "image/firmware_image.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

using test::Bytes;

// Callers pass temporaries that are gone before the image is built, so this relies on addSegment
// keeping its own copy. Empty data is skipped and still has to return true.
void add(FirmwareImage& image, std::uint32_t address, const Bytes& data) {
    FileArg segment;
    fileArgOverMemory(segment, data.data(), static_cast<std::uint32_t>(data.size()), address);
    EXPECT_TRUE(addSegment(image, segment));
}

TEST(ImageWriter, HeaderFollowsChip) {
    const Bytes five{1, 2, 3, 4, 5};
    struct Case {
        std::uint8_t chip;
        std::size_t size;
        std::size_t headerSize;
        std::uint8_t chipIdByte;
    } cases[] = {
        {0, 32, 8, 0}, {66, 32, 8, 0}, {32, 48, 24, 0}, {9, 48, 24, 9}, {5, 48, 24, 5}, {18, 48, 24, 18},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        initImage(image, c.chip, nullptr);
        add(image, 0x3FFB0000, five);
        Bytes bytes = buildImageBytes(image);
        ASSERT_EQ(bytes.size(), c.size) << int(c.chip);
        EXPECT_EQ(bytes[0], 0xE9);
        EXPECT_EQ(bytes[1], 1);
        EXPECT_EQ(bytes[2], 0);
        EXPECT_EQ(bytes[3], 0);
        if (c.headerSize == 24) {
            EXPECT_EQ(bytes[8], 0xEE) << int(c.chip);
            EXPECT_EQ(bytes[12], c.chipIdByte) << int(c.chip);
            EXPECT_EQ(bytes[13], 0);
            EXPECT_EQ(bytes[23], 0);  // no digest
        }
        std::size_t record = c.headerSize;
        EXPECT_EQ(Bytes(bytes.begin() + record, bytes.begin() + record + 8), (Bytes{0, 0, 0xFB, 0x3F, 8, 0, 0, 0}));
        EXPECT_EQ(Bytes(bytes.begin() + record + 8, bytes.begin() + record + 16), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
        for (std::size_t i = record + 16; i + 1 < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0);
        EXPECT_EQ(bytes.back(), 0xEF ^ 1 ^ 2 ^ 3 ^ 4 ^ 5);
    }
}

TEST(ImageWriter, SegmentEndingOnBlockBoundaryGetsFullChecksumBlock) {
    FirmwareImage image;
    initImage(image, 32, nullptr);
    add(image, 0x40080000, Bytes(16, 1));  // 24 + 8 + 16 = 48, a 16-byte boundary
    // The checksum sits in a block's last byte, so data that fills its block needs another 16
    // bytes: 15 of filler and the checksum.
    EXPECT_EQ(buildImageBytes(image).size(), 64u);
}

TEST(ImageWriter, WrittenImagesReadBack) {
    test::TempFolder folder;
    for (std::uint8_t chip : {std::uint8_t{0}, std::uint8_t{66}, std::uint8_t{32}, std::uint8_t{13}}) {
        FirmwareImage image;
        initImage(image, chip, nullptr);
        add(image, 0x40080000, Bytes{9, 8, 7});
        add(image, 0x3FFB0000, Bytes(100, 0x5A));
        add(image, 0x3FFB1000, Bytes{});  // skipped
        EXPECT_EQ(image.segments.size(), 2u);
        std::string path = folder.file("out" + std::to_string(chip) + ".bin");
        writeImage(image, path.c_str());
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp0"));

        FirmwareImage back;
        back.chip = chip;
        ASSERT_EQ(readImageBytes(back, test::readBytes(path)).error, ImageError::None) << int(chip);
        ASSERT_EQ(back.segments.size(), 2u);
        // Padding becomes part of the segment on writing, so three bytes read back as four.
        EXPECT_EQ(back.segments[0].length, 4u);
        EXPECT_EQ(back.segments[0].data, (Bytes{9, 8, 7, 0}));
        EXPECT_EQ(back.segments[1].address, 0x3FFB0000u);
        EXPECT_EQ(imageChipId(back.header), chip == 0 ? 66 : chip);
        // Without an expected chip, the header mark alone tells the two layouts apart.
        FirmwareImage guessed;
        EXPECT_EQ(readImageBytes(guessed, test::readBytes(path)).error, ImageError::None) << int(chip);
    }
}

TEST(ImageWriter, ReplacesExistingFile) {
    test::TempFolder folder;
    std::string path = folder.file("out.bin");
    // The old file is far longer than the new 32-byte image, so leftover old bytes would show.
    test::writeBytes(path, Bytes(5000, 0xFF));
    FirmwareImage image;
    initImage(image, 0, nullptr);
    add(image, 0x40100000, Bytes{1, 2, 3, 4});
    writeImage(image, path.c_str());
    EXPECT_EQ(test::readBytes(path), buildImageBytes(image));
    // One entry means that no temporary file stays beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(ImageWriterDeathTest, Limits) {
    EXPECT_EXIT(test::endLikeMain([&] {
                    test::stdoutToStderr();
                    FirmwareImage image;
                    initImage(image, 0, nullptr);
                    add(image, 0, Bytes(65536, 1));
                    add(image, 0, Bytes(65537, 1));
                }),
                testing::ExitedWithCode(2), "^add_segment: Zu große Datenlänge \\(65537\\)\n$");
    EXPECT_EXIT(test::endLikeMain([&] {
                    test::stdoutToStderr();
                    FirmwareImage image;
                    initImage(image, 0, nullptr);
                    for (int i = 0; i < 17; ++i) add(image, 0, Bytes(4, 1));
                }),
                testing::ExitedWithCode(2), "^add_segment: Zu viele Segmente\n$");
    test::TempFolder folder;
    std::string nowhere = folder.file("no/such/folder/out.bin");
    EXPECT_EXIT(test::endLikeMain([&] {
                    test::stdoutToStderr();
                    FirmwareImage image;
                    initImage(image, 0, nullptr);
                    writeImage(image, nowhere.c_str());
                }),
                testing::ExitedWithCode(2), "^Cannot create file .*/no/such/folder/out.bin\n$");
}

}  // namespace
}  // namespace tamblor
