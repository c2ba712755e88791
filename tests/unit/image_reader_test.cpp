#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

using test::Bytes;

// Starting from a fresh image keeps segments and flags of an earlier read out of the next result;
// the chip must be set before the read.
ImageReadResult readAs(FirmwareImage& image, std::uint8_t chip, const Bytes& bytes) {
    image = FirmwareImage{};
    image.chip = chip;
    return readImageBytes(image, bytes);
}

TEST(ImageReader, ReadsSegmentsChecksumAndDigest) {
    Bytes file = test::buildImage({.chipId = 9,
                                   .entry = 0x40375354,
                                   .segments = {{0x3FC93930, Bytes{1, 2, 3, 4, 5}}, {0x42000020, Bytes(64, 0xA5)}},
                                   .digest = true});
    FirmwareImage image;
    ImageReadResult result = readAs(image, 0, file);
    ASSERT_EQ(result.error, ImageError::None);
    EXPECT_FALSE(result.noChecksum);
    EXPECT_TRUE(image.extendedHeader);
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[0].address, 0x3FC93930u);
    EXPECT_EQ(image.segments[0].length, 5u);       // the record's length stays
    EXPECT_EQ(image.segments[0].data.size(), 8u);  // the padding is kept
    EXPECT_EQ(image.segments[1].length, 64u);
    EXPECT_TRUE(image.hasChecksum);
    // The 64 bytes of 0xA5 cancel out in the XOR, being even in number, so the five bytes of the
    // first segment and the start value 0xEF remain.
    EXPECT_EQ(image.storedChecksum, 0xEF ^ 1 ^ 2 ^ 3 ^ 4 ^ 5);
    // The digest covers the padding of the 5-byte segment as well.
    EXPECT_TRUE(image.hasDigest);
    EXPECT_EQ(image.storedDigest, image.computedDigest);
}

TEST(ImageReader, DigestCoversNonZeroPadding) {
    // The third value sets the record's length to 5 although seven bytes are given, so 0xAA and
    // 0xBB land in the padding.
    Bytes file = test::buildImage({.segments = {{0x3FFB0000, Bytes{1, 2, 3, 4, 5, 0xAA, 0xBB}, 5}}, .digest = true});
    FirmwareImage image;
    ASSERT_EQ(readAs(image, 0, file).error, ImageError::None);
    EXPECT_EQ(image.storedDigest, image.computedDigest);
    file[24 + 8 + 6] ^= 1;  // a padding byte: the checksum does not see it, the digest must
    // A wrong digest is not a read error: the reader keeps the stored and the computed digest, and
    // comparing them is left to the caller.
    ASSERT_EQ(readAs(image, 0, file).error, ImageError::None);
    EXPECT_NE(image.storedDigest, image.computedDigest);
}

TEST(ImageReader, HeaderSizeFollowsExpectedChip) {
    // An ESP8266 image: 8-byte header, first record at offset 8.
    Bytes short8266 = test::buildImage(
        {.extended = false, .segments = {{0x40100000, Bytes(16, 1)}, {0x3FFE8000, Bytes(12, 2)}}});
    // An ESP32 image whose byte 8 is not 0xEE (the write-protect pin in use).
    Bytes esp32 = test::buildImage({.segments = {{0x3FFB0000, Bytes(8, 3)}}});
    esp32[8] = 0x12;
    // An ESP8266 image whose first segment address happens to put 0xEE at byte 8.
    Bytes marked8266 = test::buildImage({.extended = false, .segments = {{0x401000EE, Bytes(8, 4)}}});

    struct Case {
        const char* name;
        const Bytes* file;
        std::uint8_t chip;
        bool extended;
        bool readable;  // false: misparsed, so some error
    } cases[] = {
        {"8266 image, no chip", &short8266, 0, false, true},
        {"8266 image, chip 66", &short8266, 66, false, true},
        {"8266 image, chip 32", &short8266, 32, true, false},
        {"esp32 image without mark, no chip", &esp32, 0, false, false},
        {"esp32 image without mark, chip 32", &esp32, 32, true, true},
        {"esp32 image without mark, chip 9", &esp32, 9, true, true},
        {"8266 image with 0xEE at byte 8, chip 66", &marked8266, 66, false, true},
        {"8266 image with 0xEE at byte 8, no chip", &marked8266, 0, true, false},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        ImageReadResult result = readAs(image, c.chip, *c.file);
        EXPECT_EQ(result.error == ImageError::None, c.readable) << c.name;
        EXPECT_EQ(image.extendedHeader, c.extended) << c.name;
        if (!c.extended) {
            for (std::size_t i = 8; i < 24; ++i) EXPECT_EQ(image.header[i], 0) << c.name << " byte " << i;
        }
    }
}

TEST(ImageReader, ShortHeaderIgnoresByte23) {
    // Segment data that puts 1 at file offset 23 of an 8-byte-header image.
    Bytes file = test::buildImage({.extended = false, .segments = {{0x40100000, Bytes{0, 0, 0, 0, 0, 0, 0, 1}}}});
    // 8 header bytes, 8 record bytes and 7 zeros come before the 1. In a 24-byte header, offset 23
    // is the digest flag.
    ASSERT_EQ(file[23], 1);
    FirmwareImage image;
    ASSERT_EQ(readAs(image, 0, file).error, ImageError::None);
    EXPECT_FALSE(image.hasDigest);
}

TEST(ImageReader, Errors) {
    Bytes good = test::buildImage(
        {.segments = {{0x3FFB0000, Bytes(8, 1)}, {0x40080000, Bytes(20, 2)}}, .digest = true});
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes tooLong = good;
    test::putLe32(tooLong, 28, 0x100001);
    Bytes extra = good;
    extra.push_back(0);
    Bytes ramImage = test::buildImage({.segments = {{0x40080000, Bytes(8, 1)}}, .checksum = false});
    Bytes ramImageWithDigestFlag = ramImage;
    ramImageWithDigestFlag[23] = 1;

    struct Case {
        const char* name;
        Bytes file;
        ImageError error;
        unsigned segment = 0;
        std::uint32_t length = 0;
        std::uint32_t actual = 0;
    } cases[] = {
        {"23 bytes", cut(23), ImageError::InvalidImage},
        {"wrong magic", with(0, 0xE8), ImageError::InvalidImage},
        {"no segments", with(1, 0), ImageError::InvalidImage},
        {"17 segments", with(1, 17), ImageError::InvalidImage},
        {"cut record", cut(24 + 5), ImageError::SuspiciousSegment, 0},
        {"record over 1 MiB", tooLong, ImageError::SuspiciousSegment, 0, 0x100001},
        {"cut data", cut(24 + 8 + 8 + 8 + 3), ImageError::SegmentTruncated, 1, 20, 3},
        {"cut checksum block", cut(good.size() - 33), ImageError::MissingChecksum},
        {"cut digest", cut(good.size() - 1), ImageError::MissingDigest},
        {"extra byte", extra, ImageError::ExtraData},
        {"RAM image with digest flag", ramImageWithDigestFlag, ImageError::MissingDigest},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        ImageReadResult result = readAs(image, 0, c.file);
        EXPECT_EQ(result.error, c.error) << c.name;
        if (c.error == ImageError::SuspiciousSegment || c.error == ImageError::SegmentTruncated) {
            EXPECT_EQ(result.segment, c.segment) << c.name;
            if (c.length != 0) {
                EXPECT_EQ(result.length, c.length) << c.name;
            }
            EXPECT_EQ(result.actual, c.actual) << c.name;
        }
    }

    FirmwareImage image;
    ImageReadResult result = readAs(image, 0, ramImage);
    EXPECT_EQ(result.error, ImageError::None);
    EXPECT_TRUE(result.noChecksum);
    EXPECT_FALSE(image.hasChecksum);
}

TEST(ImageReader, ChipLine) {
    auto header = [](bool extended, std::uint8_t id, std::uint8_t high = 0) {
        FirmwareImage image;
        image.header[0] = 0xE9;
        if (extended) image.header[8] = 0xEE;
        image.header[12] = id;
        image.header[13] = high;
        return image;
    };
    // The encoded chip replaces the expected one even on a mismatch, but without the 0xEE mark an
    // expected 32 stays, with a doubting "sure?". Unrecognised ids leave the 0 in place; 200 is
    // printed as a signed byte, 200 - 256 = -56.
    struct Case {
        FirmwareImage image;
        std::uint8_t expected;
        const char* line;
        std::uint8_t chipAfter;
    } cases[] = {
        {header(true, 0), 0, "Chip ESP32 encoded in image.\n", 32},
        {header(true, 9), 32, "Chip ESP32S3 encoded in image: Unexpected!\n", 9},
        {header(true, 9), 0, "Chip ESP32S3 encoded in image.\n", 9},
        {header(true, 9), 9, "Chip ESP32S3 encoded in image as expected.\n", 9},
        {header(false, 0), 32, "Chip ESP8266 encoded in image, sure?\n", 32},
        {header(false, 0), 0, "Chip ESP8266 encoded in image.\n", 66},
        {header(true, 32), 0, "Unknown chip encoded in image!\n", 0},
        {header(true, 66), 0, "Unknown chip encoded in image!\n", 0},
        {header(true, 9, 1), 0, "Unknown chip encoded in image!\n", 0},
        {header(true, 3), 0, "Unknown chip (3) encoded in image!\n", 0},
        {header(true, 200), 0, "Unknown chip (-56) encoded in image!\n", 0},
        {header(true, 5), 0, "Chip ESP32C3e2 encoded in image.\n", 5},
    };
    for (Case& c : cases) {
        c.image.chip = c.expected;
        EXPECT_EQ(test::captureStdout([&] { reportImageChip(c.image); }), c.line);
        EXPECT_EQ(c.image.chip, c.chipAfter) << c.line;
    }
}

TEST(ImageReaderDeathTest, FatalMessages) {
    test::TempFolder folder;
    Bytes good = test::buildImage(
        {.segments = {{0x3FFB0000, Bytes(8, 1)}, {0x40080000, Bytes(20, 2)}}, .digest = true});
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"short", Bytes(good.begin(), good.begin() + 23), "^Invalid firmware image\n$"},
        {"record", Bytes(good.begin(), good.begin() + 30),
         "^Chip ESP32 encoded in image.\nSuspicious segment #0@0x3FFB0000L8\n$"},
        {"data", Bytes(good.begin(), good.begin() + 51),
         "Chip ESP32 encoded in image.\nEnd of file reading segment #1@0x40080000L20 \\(actual length 3\\)\n$"},
        {"crc", Bytes(good.begin(), good.begin() + 70), "Missing CRC\n$"},
        {"digest", Bytes(good.begin(), good.end() - 1), "Missing SHA-256 hash\n$"},
        {"extra",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         "Extra data after end of image\n$"},
        {"ram image with digest flag",
         [] {
             Bytes b = test::buildImage({.segments = {{0x40080000, Bytes(8, 1)}}, .checksum = false});
             b[23] = 1;
             return b;
         }(),
         "No CRC. Looks like a RAM image.\nMissing SHA-256 hash\n$"},
    };
    for (const Case& c : cases) {
        std::string path = folder.file(c.name);
        test::writeBytes(path, c.file);
        EXPECT_EXIT(test::endLikeMain([&] {
                        test::stdoutToStderr();
                        FirmwareImage image;
                        initImage(image, 0, path.c_str());
                    }),
                    testing::ExitedWithCode(2), c.message)
            << c.name;
    }
    std::string missing = folder.file("missing.bin");
    EXPECT_EXIT(test::endLikeMain([&] {
                    test::stdoutToStderr();
                    FirmwareImage image;
                    initImage(image, 0, missing.c_str());
                }),
                testing::ExitedWithCode(2), "Cannot open .*missing.bin for reading\n");
}

}  // namespace
}  // namespace tamblor
