// Firmware images as the chips' ROM loaders boot them: a header, up to 16 load
// segments, a checksum block and an optional SHA-256 digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tamblor {

struct FileArg;

constexpr std::uint8_t kImageMagic = 0xE9;
constexpr std::uint8_t kExtendedHeaderMark = 0xEE;  // header byte 8 of an image with the extended header
constexpr std::uint32_t kShortHeaderSize = 8;
constexpr std::uint32_t kExtendedHeaderSize = 24;
constexpr std::uint32_t kSegmentRecordSize = 8;
constexpr std::uint32_t kChecksumBlockSize = 16;
constexpr std::uint32_t kImageDigestSize = 32;
constexpr unsigned kMaxImageSegments = 16;
constexpr std::uint32_t kMaxReadSegmentLength = 0x100000;  // longer records are taken as damage
constexpr std::uint32_t kMaxAddSegmentLength = 0x10000;
constexpr std::uint8_t kChecksumSeed = 0xEF;
constexpr unsigned kFlashModeCount = 4;

// Header byte offsets.
constexpr std::size_t kHeaderSegmentCount = 1;
constexpr std::size_t kHeaderFlashMode = 2;
constexpr std::size_t kHeaderFlashSizeFrequency = 3;
constexpr std::size_t kHeaderEntry = 4;
constexpr std::size_t kHeaderExtendedMark = 8;
constexpr std::size_t kHeaderChipId = 12;
constexpr std::size_t kHeaderChipIdHigh = 13;
constexpr std::size_t kHeaderHasDigest = 23;

// The largest file that can still be an image; reading one byte more shows
// whether anything follows it.
constexpr std::uint64_t kMaxImageFileSize = kExtendedHeaderSize +
                                            kMaxImageSegments *
                                                (kSegmentRecordSize + std::uint64_t{kMaxReadSegmentLength}) +
                                            kChecksumBlockSize + kImageDigestSize;

struct ImageSegment {
    std::uint32_t address = 0;
    std::uint32_t length = 0;        // as in the record: read segments keep the file's length
    std::vector<std::uint8_t> data;  // length rounded up to a multiple of 4
};

struct FirmwareImage {
    std::array<std::uint8_t, kExtendedHeaderSize> header{};  // bytes 8-23 are 0 for an 8-byte header
    std::vector<ImageSegment> segments;
    std::uint8_t chip = 0;  // expected chip, then the chip the image names
    std::uint8_t storedChecksum = 0;
    bool hasChecksum = false;
    bool extendedHeader = false;  // read with the 24-byte header
    bool hasDigest = false;       // a digest followed the checksum block
    std::array<std::uint8_t, kImageDigestSize> storedDigest{};
    std::array<std::uint8_t, kImageDigestSize> computedDigest{};
};

enum class ImageError {
    None,
    InvalidImage,       // too short, wrong magic, 0 or more than 16 segments
    SuspiciousSegment,  // record incomplete or its length above 1 MiB
    SegmentTruncated,   // segment data incomplete
    MissingChecksum,    // checksum block incomplete
    MissingDigest,      // digest flagged but incomplete
    ExtraData,          // bytes after the image
};

struct ImageReadResult {
    ImageError error = ImageError::None;
    bool noChecksum = false;  // the data ended right after the last segment (a RAM image)
    unsigned segment = 0;     // for the segment errors
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint32_t actual = 0;
};

// Reads image bytes into `image`, whose chip is the expected chip; it picks
// the header size: 8 bytes for the ESP8266, 24 for the ESP32 family, and by
// header byte 8 when no chip is expected. Never fatal, never reads outside
// `bytes`.
[[nodiscard]] ImageReadResult readImageBytes(FirmwareImage& image, std::span<const std::uint8_t> bytes);

// Clears the record for the chip; with a path, reads the file and prints the
// chip line (fatal on any error of the file).
void initImage(FirmwareImage& image, std::uint8_t chip, const char* path);

// Prints the line naming the chip the image encodes; takes that chip on.
void reportImageChip(FirmwareImage& image);

// The chip named by a header; 0 when it names no usable chip.
std::uint8_t imageChipId(std::span<const std::uint8_t, kExtendedHeaderSize> header);

bool isImageHeader(const std::uint8_t* bytes, std::uint32_t available);
std::uint32_t segmentAreaOffset(const std::uint8_t* bytes);

// 0 not an image, 1 more bytes needed, otherwise the image's total length.
std::uint32_t expectedImageLength(const std::uint8_t* bytes, std::uint32_t available);

// Appends a segment (padded to a multiple of 4); skips an empty one. Fatal
// when the segment is too long or the image full.
bool addSegment(FirmwareImage& image, const FileArg& segment);

// The file bytes: an 8-byte header for the ESP8266 or no chip, the 24-byte
// header with the chip id for the ESP32 family; segments; checksum block.
std::vector<std::uint8_t> buildImageBytes(const FirmwareImage& image);

// Writes the image to a temporary file beside `path` and renames it over
// `path`. Fatal when it cannot be created or written.
void writeImage(const FirmwareImage& image, const char* path);

void freeImage(FirmwareImage& image);

std::uint8_t imageChecksum(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t seed);

constexpr std::size_t kFrequencyTextSize = 8;
constexpr std::size_t kSizeTextSize = 16;

const char* flashModeText(std::span<const std::uint8_t, kExtendedHeaderSize> header);
// The header's frequency code for that frequency on the chip; false when the
// chip's table has no such frequency.
[[nodiscard]] bool flashFrequencyCode(std::uint8_t chip, unsigned megahertz, std::uint8_t& code);
char* flashFrequencyText(const FirmwareImage& image, char (&out)[kFrequencyTextSize]);
char* flashSizeText(const FirmwareImage& image, char (&out)[kSizeTextSize]);

}  // namespace tamblor
