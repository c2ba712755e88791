// Building and writing images.
#include <algorithm>

#include "base/chip_tables.h"
#include "base/console.h"
#include "image/bytes.h"
#include "image/file_arg.h"
#include "image/file_io.h"
#include "image/firmware_image.h"

namespace tamblor {

namespace {

// The ESP8266's ROM reads only the 8-byte header; an ESP32-family ROM needs
// the extended header with its chip id (the ESP32's is 0).
bool writesExtendedHeader(std::uint8_t chip) { return chip != kChipNone && chip != kChipEsp8266; }

constexpr std::uint8_t kHeaderChipIdEsp32 = 0;

void append(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t length) {
    out.insert(out.end(), bytes, bytes + length);
}

}  // namespace

// Appends a copy of the bytes, so the caller may release segment afterwards. An empty one succeeds
// without adding anything.
bool addSegment(FirmwareImage& image, const FileArg& segment) {
    if (segment.length == 0) return true;
    if (segment.length > kMaxAddSegmentLength) fatal("add_segment: Zu große Datenlänge (%u)", segment.length);
    if (image.segments.size() >= kMaxImageSegments) fatal("add_segment: Zu viele Segmente");
    ImageSegment added;
    added.address = segment.address;
    // The stored length is the rounded one: 5 bytes become a segment of 8, the last three 0.
    added.length = roundUp4(segment.length);
    added.data.assign(segment.data, segment.data + segment.length);
    added.data.resize(added.length, 0);
    image.segments.push_back(std::move(added));
    image.header[kHeaderSegmentCount] = static_cast<std::uint8_t>(image.segments.size());
    return true;
}

// Lays out header, segments, padding and checksum. It changes a copy of the header, so the image
// itself stays as it was.
std::vector<std::uint8_t> buildImageBytes(const FirmwareImage& image) {
    std::array<std::uint8_t, kExtendedHeaderSize> header = image.header;
    header[kHeaderSegmentCount] = static_cast<std::uint8_t>(image.segments.size());
    std::size_t headerSize = kShortHeaderSize;
    // The header's form follows the chip, not image.extendedHeader; without a chip the short one
    // is written.
    if (writesExtendedHeader(image.chip)) {
        headerSize = kExtendedHeaderSize;
        header[kHeaderExtendedMark] = kExtendedHeaderMark;
        header[kHeaderChipId] = image.chip == kChipEsp32 ? kHeaderChipIdEsp32 : image.chip;
        header[kHeaderChipIdHigh] = 0;
    }
    std::vector<std::uint8_t> out;
    append(out, header.data(), headerSize);
    std::uint8_t checksum = kChecksumSeed;
    for (const ImageSegment& segment : image.segments) {
        std::uint8_t record[kSegmentRecordSize];
        writeLe32(record, segment.address);
        writeLe32(record + 4, segment.length);
        append(out, record, sizeof record);
        // The record promises segment.length bytes, so shorter data is filled up with zeros and
        // longer data is cut.
        std::uint32_t length = std::min<std::uint32_t>(segment.length, static_cast<std::uint32_t>(segment.data.size()));
        append(out, segment.data.data(), length);
        out.resize(out.size() + (segment.length - length), 0);
        // Each segment continues from the previous result; header and records do not enter the
        // checksum.
        checksum = imageChecksum(segment.data.data(), length, checksum);
    }
    // Leaves exactly one free byte in the block for the checksum. With 16-byte blocks, 40 bytes
    // get 7 zeros and end at 48, while 48 bytes get 15 and end at 64.
    out.resize(out.size() + (kChecksumBlockSize - 1 - out.size() % kChecksumBlockSize), 0);
    out.push_back(checksum);
    return out;
}

void writeImage(const FirmwareImage& image, const char* path) {
    std::vector<std::uint8_t> bytes = buildImageBytes(image);
    replaceFileOrFail(path, bytes);
}

// The header keeps its segment count; buildImageBytes takes the count from the list instead.
void freeImage(FirmwareImage& image) { image.segments.clear(); }

}  // namespace tamblor
