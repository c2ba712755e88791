#include "image/image_actions.h"

#include "base/console.h"
#include "digest/hex.h"
#include "image/bytes.h"
#include "image/firmware_image.h"
#include "image/memory_map.h"
#include "image/segments.h"

namespace tamblor {

namespace {

const char* validText(bool valid) { return valid ? "valid" : "invalid!"; }

std::string hexOf(const std::array<std::uint8_t, kImageDigestSize>& digest) {
    char text[kSha256HexSize];
    return sha256Hex(digest, text);
}

// Recomputes the image checksum while printing: each segment's result seeds the next, starting
// from 0xEF, so data bytes 01 02 give 0xEC. The sum runs over segment.length bytes, without the
// padding in data.
void reportSegments(const FirmwareImage& image, std::uint8_t& sum) {
    sum = kChecksumSeed;
    for (std::size_t i = 0; i < image.segments.size(); ++i) {
        const ImageSegment& segment = image.segments[i];
        char regions[kRegionTextSize];
        describeRegions(regions, image.chip, segment.address, segment.address + segment.length);
        printText("\tSegment #%u:%7u bytes (0x%05X) to target 0x%08X %s\n", static_cast<unsigned>(i), segment.length,
                  segment.length, segment.address, regions);
        sum = imageChecksum(segment.data.data(), segment.length, sum);
    }
}

// Reports one file; false when its checksum or digest does not match.
bool reportImage(const CommandOptions& options, const char* path) {
    printText("File %s:\n", path);
    FirmwareImage image;
    // May replace image.chip with the chip the file names, so the texts and memory regions below
    // depend on this coming first.
    initImage(image, options.chipImageId, path);
    char frequency[kFrequencyTextSize];
    char size[kSizeTextSize];
    printText("Flash mode: %s, Flash frequency: %s, Flash size: %s,\n", flashModeText(image.header),
              flashFrequencyText(image, frequency), flashSizeText(image, size));
    std::uint32_t entry = readLe32(image.header.data() + kHeaderEntry);
    if (entry != 0) {
        printText("Entry point: 0x%08X", entry);
    } else {
        printText("No entry point");
    }
    printText(", %u segments:\n", static_cast<unsigned>(image.segments.size()));
    std::uint8_t sum = kChecksumSeed;
    reportSegments(image, sum);
    bool valid = true;
    // A missing checksum or digest is not a mismatch, so an image with neither counts as valid.
    if (image.hasChecksum) {
        bool match = image.storedChecksum == sum;
        printText("Checksum: %02x (%s)\n", image.storedChecksum, validText(match));
        valid = match;
    }
    if (image.hasDigest) {
        bool match = image.storedDigest == image.computedDigest;
        printText("SHA-256 hash: %s (%s)\n", hexOf(image.storedDigest).c_str(), validText(match));
        if (!match) printText("file hash is: %s\n", hexOf(image.computedDigest).c_str());
        valid = valid && match;
    }
    freeImage(image);
    return valid;
}

}  // namespace

bool runImageInfo(const CommandOptions& options, ActionArgs args) {
    bool allValid = true;
    // reportImage stands left of the && so that it still runs after an earlier file has failed.
    for (const char* path : args) allValid = reportImage(options, path) && allValid;
    return allValid;
}

bool runMakeImage(CommandOptions& options, ActionArgs args) {
    FirmwareImage image;
    initImage(image, options.chipImageId, nullptr);
    bool allUsed = true;
    for (const char* text : args)
        allUsed = forEachSegment(text, addImageSegment, &image, &options.entryAddress) && allUsed;
    // An image without a segment asked for is no image of them: the output,
    // new or there before, stays as it was.
    if (allUsed) {
        writeLe32(image.header.data() + kHeaderEntry, options.entryAddress);
        writeImage(image, options.outputPath);
    }
    freeImage(image);
    return allUsed;
}

}  // namespace tamblor
