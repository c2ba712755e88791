#include "image/elf2image.h"

#include <cstdio>
#include <vector>

#include "base/catalogue.h"
#include "base/console.h"
#include "image/bytes.h"
#include "image/elf_tools.h"
#include "image/file_arg.h"
#include "image/file_io.h"
#include "image/firmware_image.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kImageOffset = 0;
constexpr std::uint8_t kFrequencyIndex80M = 3;
constexpr std::uint8_t kFrequencyCode80M = 15;
constexpr std::uint8_t kCodeNotInList = 15;
constexpr std::uint8_t kSizeCodeNotGiven = 0;

// "1MB" "2MB" "4MB" "8MB" as the ESP8266 image header codes them.
constexpr std::uint8_t kEsp8266SizeCodes[] = {2, 3, 4, 8};

// Sections that become image segments, in this order; each starts at the
// symbol "_<name>_start".
constexpr const char* kImageSections[] = {"text", "data", "rodata"};
constexpr const char* kIromSection = "irom0.text";
constexpr const char* kIromStartSymbol = "_irom0_text_start";

std::string sectionName(const char* name) { return std::string(".") + name; }
std::string startSymbol(const char* name) { return std::string("_") + name + "_start"; }

// An ESP8266 image (the chip or no chip given) takes the ESP8266 codes.
std::uint8_t flashSizeCode(std::optional<std::uint8_t> sizeIndex, std::uint8_t chip) {
    if (!sizeIndex) return kSizeCodeNotGiven;
    if (*sizeIndex >= std::size(kEsp8266SizeCodes)) return kCodeNotInList;
    if (chip == kChipNone || chip == kChipEsp8266) return kEsp8266SizeCodes[*sizeIndex];
    return *sizeIndex;
}

std::uint8_t flashFrequencyCode(std::uint8_t frequencyIndex) {
    if (frequencyIndex == kFrequencyIndex80M) return kFrequencyCode80M;
    return frequencyIndex & 0x0F;
}

void addSection(FirmwareImage& image, ElfTools& tools, const char* name) {
    std::vector<std::uint8_t> bytes = extractSection(tools, sectionName(name).c_str());
    std::uint32_t address = findSymbol(tools, startSymbol(name).c_str());
    FileArg segment;
    fileArgOverMemory(segment, bytes.data(), static_cast<std::uint32_t>(bytes.size()), address);
    (void)addSegment(image, segment);  // fatal on its limits; skips an empty section
    releaseFileArg(segment);
}

}  // namespace

std::uint8_t flashSizeFrequencyByte(std::optional<std::uint8_t> sizeIndex, std::uint8_t frequencyIndex,
                                    std::uint8_t chip) {
    return static_cast<std::uint8_t>(flashSizeCode(sizeIndex, chip) << 4 | flashFrequencyCode(frequencyIndex));
}

std::string elfOutputBase(const CommandOptions& options) {
    if (options.outputPath != nullptr) return options.outputPath;
    return std::string(options.inputPath) + "-";
}

std::string elfOutputName(const std::string& base, std::uint32_t offset) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "@%X.bin", offset);
    return base + suffix;
}

bool runElf2Image(const CommandOptions& options) {
    if (options.inputPath == nullptr) fatal("Missing input ELF file (-i)");
    // The toolchain would wait on a FIFO for ever.
    if (platform::FileKind kind = platform::fileKind(options.inputPath); isSpecialFile(kind))
        fatal("%s", specialFileLine(options.inputPath, kind).c_str());
    std::string base = elfOutputBase(options);
    ElfTools tools;
    tools.elfPath = options.inputPath;
    FirmwareImage image;
    initImage(image, options.chipImageId, nullptr);
    writeLe32(image.header.data() + kHeaderEntry, readEntryPoint(tools));
    for (const char* name : kImageSections) addSection(image, tools, name);
    image.header[kHeaderFlashMode] = options.flashMode;
    image.header[kHeaderFlashSizeFrequency] =
        flashSizeFrequencyByte(options.flashSizeGiven ? std::optional(options.flashSize) : std::nullopt,
                               options.flashFrequency, options.chipImageId);
    std::vector<std::uint8_t> bytes = buildImageBytes(image);
    freeImage(image);

    std::vector<std::uint8_t> irom = extractSection(tools, sectionName(kIromSection).c_str());
    std::uint32_t offset = findSymbol(tools, kIromStartSymbol) - kIromBase;
    // Both files or neither: a failure on the second keeps the first as it was.
    std::string imageName = elfOutputName(base, kImageOffset), iromName = elfOutputName(base, offset);
    const OutputBytes outputs[] = {{imageName.c_str(), bytes}, {iromName.c_str(), irom}};
    replaceFilesOrFail(outputs);
    return true;
}

}  // namespace tamblor
