// Reading and validating image files.
#include <algorithm>

#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "digest/sha256.h"
#include "image/bytes.h"
#include "image/file_io.h"
#include "image/firmware_image.h"

namespace tamblor {

namespace {

// The ESP8266's format has only the 8-byte header and ESP32-family images
// always carry the 24-byte one, whatever byte 8 holds; only without an
// expected chip does byte 8 decide.
bool hasExtendedHeader(std::uint8_t expectedChip, std::span<const std::uint8_t> bytes) {
    // The expected chip is asked first, so byte 8 is consulted just for an image whose chip is
    // open.
    if (expectedChip == kChipEsp8266) return false;
    if (expectedChip != kChipNone) return true;
    return bytes[kHeaderExtendedMark] == kExtendedHeaderMark;
}

// Packs what initImage needs for its messages. actual matters just for SegmentTruncated, so the
// other callers leave it at 0.
ImageReadResult segmentError(ImageError error, unsigned index, std::uint32_t address, std::uint32_t length,
                             std::uint32_t actual = 0) {
    ImageReadResult result;
    result.error = error;
    result.segment = index;
    result.address = address;
    result.length = length;
    result.actual = actual;
    return result;
}

// Reads the segment records from `offset` on; leaves `offset` behind the last.
ImageReadResult readSegments(FirmwareImage& image, std::span<const std::uint8_t> bytes, std::size_t& offset) {
    unsigned count = image.header[kHeaderSegmentCount];
    for (unsigned i = 0; i < count; ++i) {
        std::uint8_t record[kSegmentRecordSize] = {};  // the part of a cut-off record that exists, rest 0
        // The subtraction cannot wrap: offset starts at a header size that readImageBytes has
        // checked against the input, and it moves on only after the bytes were found to be there.
        // At the exact end have is 0, and the record is refused as suspicious with address and
        // length 0.
        std::size_t have = std::min<std::size_t>(kSegmentRecordSize, bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), have, record);
        std::uint32_t address = readLe32(record);
        std::uint32_t length = readLe32(record + 4);
        if (have < kSegmentRecordSize || length > kMaxReadSegmentLength)
            return segmentError(ImageError::SuspiciousSegment, i, address, length);
        offset += kSegmentRecordSize;
        // The padding has to be in the file as well: a length of 5 needs 8 bytes after the record.
        std::uint32_t padded = roundUp4(length);
        std::size_t left = bytes.size() - offset;
        if (left < padded)
            return segmentError(ImageError::SegmentTruncated, i, address, padded, static_cast<std::uint32_t>(left));
        auto start = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
        // The segment keeps the length from its record while data includes the padding, so
        // data.size() can be up to 3 more than length.
        image.segments.push_back({address, length, std::vector<std::uint8_t>(start, start + padded)});
        offset += padded;
    }
    return {};
}

}  // namespace

// Fills image from the bytes of a file. image.chip must be set beforehand, since it decides the
// header's size, and image.segments should be empty, since records are appended. On an error the
// fields filled so far stay as they are.
ImageReadResult readImageBytes(FirmwareImage& image, std::span<const std::uint8_t> bytes) {
    ImageReadResult result;
    // The longer header size is demanded even of images with a short header, so hasExtendedHeader
    // can read byte 8 and the copy below stays within the input.
    if (bytes.size() < kExtendedHeaderSize || bytes[0] != kImageMagic || bytes[kHeaderSegmentCount] == 0 ||
        bytes[kHeaderSegmentCount] > kMaxImageSegments) {
        result.error = ImageError::InvalidImage;
        return result;
    }
    image.extendedHeader = hasExtendedHeader(image.chip, bytes);
    std::size_t headerSize = image.extendedHeader ? kExtendedHeaderSize : kShortHeaderSize;
    // With a short header the copy sets just the first 8 bytes; the rest must not keep values from
    // an earlier use.
    std::fill(image.header.begin(), image.header.end(), std::uint8_t{0});
    std::copy_n(bytes.begin(), headerSize, image.header.begin());

    std::size_t offset = headerSize;
    result = readSegments(image, bytes, offset);
    if (result.error != ImageError::None) return result;

    // Counts the zero padding plus the checksum byte that ends the block, so it is never 0. With
    // 16-byte blocks, offset 40 gives 8, and offset 48 gives a whole further 16.
    std::size_t blockSize = kChecksumBlockSize - offset % kChecksumBlockSize;
    std::size_t left = bytes.size() - offset;
    // Ending right after the last segment is not an error but is noted, and the digest is then
    // computed over the segments' end. A started but incomplete block is an error.
    if (left == 0) {
        result.noChecksum = true;
    } else if (left < blockSize) {
        result.error = ImageError::MissingChecksum;
        return result;
    } else {
        offset += blockSize;
        image.hasChecksum = true;
        image.storedChecksum = bytes[offset - 1];
    }

    // The digest covers every byte before it, padding included.
    Sha256 sha;
    sha.init();
    sha.update(bytes.data(), offset);
    sha.digest(image.computedDigest);

    // The flag sits in the extended part of the header, so a short header never announces a
    // digest.
    if (image.extendedHeader && image.header[kHeaderHasDigest] == 1) {
        if (bytes.size() - offset < kImageDigestSize) {
            result.error = ImageError::MissingDigest;
            return result;
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kImageDigestSize, image.storedDigest.begin());
        image.hasDigest = true;
        offset += kImageDigestSize;
    }
    // Checked last, so with this error the segments, checksum and digest have already been filled
    // in.
    if (offset < bytes.size()) result.error = ImageError::ExtraData;
    return result;
}

// Prints which chip the header names and how that fits the expected one, then takes it over as
// image.chip. An unknown chip returns early and leaves image.chip alone.
void reportImageChip(FirmwareImage& image) {
    std::uint8_t c = imageChipId(image.header);
    const ChipEntry* entry = findChipById(c);
    if (c == kChipNone) {
        printText("Unknown chip encoded in image!\n");
        return;
    }
    if (entry == nullptr) {
        // The id is shown as a signed byte: 0xFE prints as -2.
        printText("Unknown chip (%d) encoded in image!\n", static_cast<int>(static_cast<std::int8_t>(c)));
        return;
    }
    printText("Chip ESP%s encoded in image", entry->name);
    if (image.chip == kChipNone) {
        printText(".");
    } else if (c == image.chip) {
        printText(" as expected.");
    } else if (c == kChipEsp8266) {
        printText(", sure?");
    } else {
        printText(": Unexpected!");
    }
    printText("\n");
    // An image without extended header does not name its chip, so the
    // expected chip stays.
    if (!(c == kChipEsp8266 && image.chip != kChipNone)) image.chip = c;
}

void initImage(FirmwareImage& image, std::uint8_t chip, const char* path) {
    image = FirmwareImage{};
    image.header[0] = kImageMagic;
    image.chip = chip;
    if (path == nullptr) return;

    FileRead file = readFileStart(path, kMaxImageFileSize + 1);
    if (isSpecialFile(file.kind)) fatal("%s", specialFileLine(path, file.kind).c_str());
    if (!file.opened) fatal("Cannot open %s for reading", path);
    if (file.failed) fatalMsg(msg::ErrorReadingFile, path);
    ImageReadResult result = readImageBytes(image, file.bytes);
    if (result.error == ImageError::InvalidImage) fatal("Invalid firmware image");
    reportImageChip(image);
    if (result.noChecksum) printText("No CRC. Looks like a RAM image.\n");
    switch (result.error) {
    case ImageError::None: return;
    case ImageError::InvalidImage: fatal("Invalid firmware image");
    case ImageError::SuspiciousSegment:
        fatal("Suspicious segment #%u@0x%XL%u", result.segment, result.address, result.length);
    case ImageError::SegmentTruncated:
        fatal("End of file reading segment #%u@0x%XL%u (actual length %u)", result.segment, result.address,
              result.length, result.actual);
    case ImageError::MissingChecksum: fatal("Missing CRC");
    case ImageError::MissingDigest: fatal("Missing SHA-256 hash");
    case ImageError::ExtraData: fatal("Extra data after end of image");
    }
}

}  // namespace tamblor
