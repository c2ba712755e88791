#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "image/image_scan.h"
#include "image_fixtures.h"

namespace tamblor {
namespace {

using test::Bytes;

// Byte 8 defaults to 0xEE, the mark of a 24-byte header; another value there makes it count as the
// 8-byte kind.
std::array<std::uint8_t, 24> extendedHeader(std::uint8_t byte12, std::uint8_t byte13 = 0, std::uint8_t byte8 = 0xEE) {
    std::array<std::uint8_t, 24> header{};
    header[0] = 0xE9;
    header[8] = byte8;
    header[12] = byte12;
    header[13] = byte13;
    return header;
}

TEST(ImageHeader, ChipIdFromHeader) {
    struct Case {
        std::array<std::uint8_t, 24> header;
        std::uint8_t id;
    } cases[] = {
        {extendedHeader(0), 32},          {extendedHeader(9), 9},     {extendedHeader(5), 5},
        {extendedHeader(32), 0},          {extendedHeader(66), 0},    {extendedHeader(9, 1), 0},
        {extendedHeader(9, 0, 0x00), 66}, {extendedHeader(200), 200},
    };
    for (const Case& c : cases) EXPECT_EQ(imageChipId(c.header), c.id) << int(c.header[12]);
}

TEST(ImageHeader, IsImageHeader) {
    Bytes good = test::buildImage({.segments = {{0x40080000, {1, 2, 3, 4}}}});
    EXPECT_TRUE(isImageHeader(good.data(), 24));
    EXPECT_FALSE(isImageHeader(good.data(), 23));
    // One changed byte per case, taken at the limits: byte 1 may be 1 to 16, byte 2 at most 3.
    struct Case {
        std::size_t at;
        std::uint8_t value;
        bool ok;
    } cases[] = {{0, 0xE8, false}, {1, 0, false}, {1, 16, true}, {1, 17, false}, {2, 3, true}, {2, 4, false}};
    for (const Case& c : cases) {
        Bytes bytes = good;
        bytes[c.at] = c.value;
        EXPECT_EQ(isImageHeader(bytes.data(), static_cast<std::uint32_t>(bytes.size())), c.ok) << c.at;
    }
    EXPECT_EQ(segmentAreaOffset(good.data()), 24u);
    good[8] = 0x12;
    EXPECT_EQ(segmentAreaOffset(good.data()), 8u);
}

TEST(ImageHeader, ExpectedImageLength) {
    Bytes withDigest = test::buildImage(
        {.segments = {{0x3FFB0000, Bytes(5, 7)}, {0x40080000, Bytes(100, 1)}}, .digest = true});
    Bytes shortHeader = test::buildImage({.extended = false, .segments = {{0x40100000, Bytes(12, 3)}}});
    auto length = [](const Bytes& b, std::size_t available) {
        return expectedImageLength(b.data(), static_cast<std::uint32_t>(available));
    };
    auto size = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };
    EXPECT_EQ(length(withDigest, withDigest.size()), size(withDigest));
    EXPECT_EQ(length(withDigest, withDigest.size() - 1), 1u);  // the digest is part of it
    EXPECT_EQ(length(withDigest, 24), 1u);                     // the first record is not there yet
    EXPECT_EQ(length(withDigest, 24 + 8), 1u);                 // nor the second
    EXPECT_EQ(length(shortHeader, shortHeader.size()), size(shortHeader));
    Bytes longer = withDigest;
    longer.resize(longer.size() + 100);
    EXPECT_EQ(length(longer, longer.size()), size(withDigest));

    Bytes notImage = withDigest;
    notImage[0] = 0;
    EXPECT_EQ(length(notImage, notImage.size()), 0u);

    // A damaged length field must not wrap around into a small plausible length.
    Bytes huge = test::buildImage({.segments = {{0, Bytes(4, 0)}}});
    test::putLe32(huge, 28, 0xFFFFFFF8);
    EXPECT_NE(length(huge, huge.size()), 16u);
    EXPECT_LE(length(huge, huge.size()), 1u);
}

// Bytes that come in pieces of any size get, after each piece, the answer that
// expectedImageLength gives for everything so far.
TEST(ImageHeader, ScanInPiecesAnswersAsTheWholeBytesDo) {
    Bytes withDigest = test::buildImage(
        {.segments = {{0x3FFB0000, Bytes(5, 7)}, {0x40080000, Bytes(100, 1)}}, .digest = true});
    Bytes shortHeader = test::buildImage(
        {.extended = false, .segments = {{0x40100000, Bytes(12, 3)}, {0, Bytes(40, 2)}}});
    Bytes huge = test::buildImage({.segments = {{0, Bytes(4, 0)}}});
    test::putLe32(huge, 28, 0xFFFFFFF8);
    Bytes notImage = withDigest;
    notImage[0] = 0;
    for (Bytes bytes : {withDigest, shortHeader, huge, notImage}) {
        bytes.resize(bytes.size() + 40, 0xFF);
        for (std::size_t piece : {1u, 3u, 7u, 24u, 64u, 1024u}) {
            ImageScan scan;
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                std::size_t n = std::min(piece, bytes.size() - at);
                std::uint32_t expected = expectedImageLength(bytes.data(), static_cast<std::uint32_t>(at + n));
                // Once decided the answer stays, as a reader that stops asking would keep it.
                if (scan.answer != kScanNeedsMore) expected = scan.answer;
                ASSERT_EQ(scanImage(scan, std::span(bytes).subspan(at, n)), expected) << piece << " at " << at;
            }
        }
    }
}

TEST(ImageHeader, FlashTexts) {
    struct Case {
        std::uint8_t chip;
        std::uint8_t byte3;
        const char* frequency;
        const char* size;
    } cases[] = {
        {32, 0x2F, "80 MHz", "4 MByte"},   {12, 0x0F, "60 MHz", "1 MByte"},     {13, 0x03, "0 MHz", "1 MByte"},
        {7, 0x00, "80 MHz", "1 MByte"},    {16, 0x71, "16 MHz", "128 MByte"},   {66, 0x00, "40 MHz", "512 KByte"},
        {66, 0x10, "40 MHz", "256 KByte"}, {66, 0x50, "40 MHz", "2 MByte-c1"},  {66, 0x62, "20 MHz", "4 MByte-c1"},
        {66, 0x90, "40 MHz", "16 MByte"},  {66, 0x70, "40 MHz", "unknown (7)"}, {66, 0xF0, "40 MHz", "unknown (15)"},
        {0, 0x31, "26 MHz", "8 MByte"},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        image.chip = c.chip;
        image.header[3] = c.byte3;
        char frequency[kFrequencyTextSize];
        char size[kSizeTextSize];
        EXPECT_STREQ(flashFrequencyText(image, frequency), c.frequency) << int(c.chip) << " " << int(c.byte3);
        EXPECT_STREQ(flashSizeText(image, size), c.size) << int(c.chip) << " " << int(c.byte3);
    }
    std::array<std::uint8_t, 24> header{};
    const char* modes[] = {"QIO", "QOUT", "DIO", "DOUT", "QIO"};
    for (std::uint8_t mode = 0; mode < 5; ++mode) {
        header[2] = mode;
        EXPECT_STREQ(flashModeText(header), modes[mode]);
    }
}

TEST(ImageHeader, Checksum) {
    // The checksum is an XOR that starts from the given value. The third byte, itself 0xEF,
    // cancels that start and leaves 1 ^ 2 = 3.
    const std::uint8_t bytes[] = {0x01, 0x02, 0xEF};
    EXPECT_EQ(imageChecksum(bytes, 0, 0xEF), 0xEF);
    EXPECT_EQ(imageChecksum(bytes, 2, 0xEF), 0xEF ^ 0x03);
    EXPECT_EQ(imageChecksum(bytes, 3, 0xEF), 0x03);
}

}  // namespace
}  // namespace tamblor
