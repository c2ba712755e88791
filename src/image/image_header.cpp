// Checks and texts over raw image headers.
#include <array>

#include "base/chip_tables.h"
#include "base/console.h"
#include "image/bytes.h"
#include "image/firmware_image.h"

namespace tamblor {

namespace {

// Flash frequency codes 0-3 in MHz; the tables differ by chip family.
constexpr std::array<unsigned, 4> kFrequenciesC6{80, 40, 20, 0};
constexpr std::array<unsigned, 4> kFrequenciesC2{30, 20, 15, 60};
constexpr std::array<unsigned, 4> kFrequenciesH2{24, 16, 12, 48};
// The header's frequency code is the index: code 3 means 80 MHz here but 48 MHz in the table
// above.
constexpr std::array<unsigned, 4> kFrequenciesDefault{40, 26, 20, 80};

// The fourth frequency of each table is written as code 15, as the SDK writes it.
constexpr std::uint8_t kFrequencyCodeFourth = 3;
constexpr std::uint8_t kFrequencyCodeFourthWritten = 15;

const std::array<unsigned, 4>& frequencyTable(std::uint8_t chip) {
    switch (chip) {
    case 7:
    case 13: return kFrequenciesC6;
    case 12: return kFrequenciesC2;
    case 10:
    case 14:
    case 16: return kFrequenciesH2;
    default: return kFrequenciesDefault;
    }
}

// A null suffix marks a code without meaning, while an empty one is a plain size; code 5 prints as
// "2 MByte-c1".
struct Esp8266Size {
    unsigned amount;
    bool kilobytes;
    const char* suffix;
};

// ESP8266 size codes 0-9; code 7 has no meaning.
constexpr std::array<Esp8266Size, 10> kEsp8266Sizes{{
    {512, true, ""},
    {256, true, ""},
    {1, false, ""},
    {2, false, ""},
    {4, false, ""},
    {2, false, "-c1"},
    {4, false, "-c1"},
    {0, false, nullptr},
    {8, false, ""},
    {16, false, ""},
}};

// Indexed by the header's flash mode byte, so the order is fixed by the image format.
constexpr std::array<const char*, kFlashModeCount> kFlashModes{"QIO", "QOUT", "DIO", "DOUT"};

}  // namespace

std::uint8_t imageChipId(std::span<const std::uint8_t, kExtendedHeaderSize> header) {
    if (header[kHeaderExtendedMark] != kExtendedHeaderMark) return kChipEsp8266;
    if (header[kHeaderChipIdHigh] != 0) return kChipNone;
    std::uint8_t id = header[kHeaderChipId];
    // Id 0 in a header means the ESP32, but a returned 0 means no usable chip, so the id is
    // translated.
    if (id == 0) return kChipEsp32;
    if (id == kChipEsp32 || id == kChipEsp8266) return kChipNone;  // these ids are ours, no header carries them
    return id;
}

// Asks for 24 bytes even when the header is the short one, so that the fixed header offsets, up to
// byte 23, can be read once this returns true. The size test has to come first.
bool isImageHeader(const std::uint8_t* bytes, std::uint32_t available) {
    return available >= kExtendedHeaderSize && bytes[0] == kImageMagic && bytes[kHeaderSegmentCount] >= 1 &&
           bytes[kHeaderSegmentCount] <= kMaxImageSegments && bytes[kHeaderFlashMode] < kFlashModeCount;
}

// Reads byte 8, so the caller must have checked the length first, as expectedImageLength does
// through isImageHeader.
std::uint32_t segmentAreaOffset(const std::uint8_t* bytes) {
    return bytes[kHeaderExtendedMark] == kExtendedHeaderMark ? kExtendedHeaderSize : kShortHeaderSize;
}

// Offsets are 64-bit so that damaged length fields cannot wrap around into a
// plausible image length.
std::uint32_t expectedImageLength(const std::uint8_t* bytes, std::uint32_t available) {
    // Neither value can be mistaken for a length: the smallest image, one empty segment behind the
    // short header, already takes 32 bytes.
    constexpr std::uint32_t kNotImage = 0, kNeedMore = 1;
    if (!isImageHeader(bytes, available)) return kNotImage;
    std::uint64_t offset = segmentAreaOffset(bytes);
    for (unsigned i = 0; i < bytes[kHeaderSegmentCount]; ++i) {
        // Only the record has to be present to go on; missing segment data shows up in the final
        // comparison.
        if (available < offset + kSegmentRecordSize) return kNeedMore;
        std::uint32_t length = readLe32(bytes + offset + 4);
        offset += kSegmentRecordSize + roundUp4(std::uint64_t{length});
    }
    // Moves to the next multiple of 16 beyond offset, leaving at least one byte for the checksum:
    // 40 becomes 48, and 48 becomes 64.
    std::uint64_t end = (offset + kChecksumBlockSize) & ~std::uint64_t{kChecksumBlockSize - 1};
    if (bytes[kHeaderExtendedMark] == kExtendedHeaderMark && bytes[kHeaderHasDigest] == 1) end += kImageDigestSize;
    if (end > UINT32_MAX) return kNotImage;
    return end <= available ? static_cast<std::uint32_t>(end) : kNeedMore;
}

// XOR lets a checksum be built piece by piece, with each result passed as the next seed. A length
// of 0 returns the seed and does not touch bytes.
std::uint8_t imageChecksum(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t seed) {
    for (std::uint32_t i = 0; i < length; ++i) seed ^= bytes[i];
    return seed;
}

const char* flashModeText(std::span<const std::uint8_t, kExtendedHeaderSize> header) {
    // The mask keeps the index inside the table even for a damaged byte: 6 shows as DIO.
    return kFlashModes[header[kHeaderFlashMode] & 3u];
}

bool flashFrequencyCode(std::uint8_t chip, unsigned megahertz, std::uint8_t& code) {
    const std::array<unsigned, 4>& table = frequencyTable(chip);
    for (std::uint8_t i = 0; i < table.size(); ++i) {
        if (table[i] != megahertz || megahertz == 0) continue;
        code = i == kFrequencyCodeFourth ? kFrequencyCodeFourthWritten : i;
        return true;
    }
    return false;
}

char* flashFrequencyText(const FirmwareImage& image, char (&out)[kFrequencyTextSize]) {
    TextBuf text(out, kFrequencyTextSize);
    // The byte shares two codes, with size in the upper four bits: 0x2F gives frequency code 3 and
    // size code 2.
    unsigned code = image.header[kHeaderFlashSizeFrequency] & 3u;
    return appendFormat(text, "%u MHz", frequencyTable(image.chip)[code]);
}

char* flashSizeText(const FirmwareImage& image, char (&out)[kSizeTextSize]) {
    TextBuf text(out, kSizeTextSize);
    unsigned code = image.header[kHeaderFlashSizeFrequency] >> 4;
    // On other chips the code is a power of two, so code 4 prints as 16 MByte.
    if (image.chip != kChipEsp8266) return appendFormat(text, "%u MByte%s", 1u << code, "");
    // Catches codes 10 to 15 and the unused 7 before the table is indexed and the suffix printed.
    if (code >= kEsp8266Sizes.size() || kEsp8266Sizes[code].suffix == nullptr)
        return appendFormat(text, "unknown (%u)", code);
    const Esp8266Size& size = kEsp8266Sizes[code];
    if (size.kilobytes) return appendFormat(text, "%u KByte", size.amount);
    return appendFormat(text, "%u MByte%s", size.amount, size.suffix);
}

}  // namespace tamblor
