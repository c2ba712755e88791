/*
 * Turns an ELF executable into files for the flash, or an ELF file argument into image bytes in
 * memory. runElf2Image takes one of two ways: a chip that convertsNatively accepts goes through
 * convertElf and gives one file, while for the others the sections and symbols are fetched through
 * ElfTools and give two. Both ways build the contents first and write files as their last step.
 * The flash bytes of the header come from the command options in both, but the native way looks
 * the frequency code up by chip.
 */
#include "image/elf2image.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "image/bytes.h"
#include "image/elf_convert.h"
#include "image/elf_file.h"
#include "image/elf_tools.h"
#include "image/file_arg.h"
#include "image/file_io.h"
#include "image/firmware_image.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kImageOffset = 0;
// Index 3 stands for 80 MHz and has the code 15; the indexes 0 to 2 are their own codes.
constexpr std::uint8_t kFrequencyIndex80M = 3;
constexpr std::uint8_t kFrequencyCode80M = 15;
constexpr std::uint8_t kCodeNotInList = 15;
constexpr std::uint8_t kSizeCodeNotGiven = 0;

// "1MB" "2MB" "4MB" "8MB" as the ESP8266 image header codes them.
constexpr std::uint8_t kEsp8266SizeCodes[] = {2, 3, 4, 8};

// Sections that become image segments, in this order; each starts at the
// symbol "_<name>_start".
constexpr const char* kImageSections[] = {"text", "data", "rodata"};
// Not among kImageSections, because its bytes go into the second file and not into a segment of
// the image.
constexpr const char* kIromSection = "irom0.text";
// Spelled out, since startSymbol would keep the dot of the section name and give
// "_irom0.text_start".
constexpr const char* kIromStartSymbol = "_irom0_text_start";

std::string sectionName(const char* name) { return std::string(".") + name; }
std::string startSymbol(const char* name) { return std::string("_") + name + "_start"; }

// An ESP8266 image (the chip or no chip given) takes the ESP8266 codes.
std::uint8_t flashSizeCode(std::optional<std::uint8_t> sizeIndex, std::uint8_t chip) {
    if (!sizeIndex) return kSizeCodeNotGiven;
    // The range test stands before the table lookup and guards it, but it holds for the other
    // chips too. Index 2 gives 4 for an ESP8266 and 2 for another chip; index 4 gives 15 for
    // either.
    if (*sizeIndex >= std::size(kEsp8266SizeCodes)) return kCodeNotInList;
    if (chip == kChipNone || chip == kChipEsp8266) return kEsp8266SizeCodes[*sizeIndex];
    return *sizeIndex;
}

std::uint8_t flashFrequencyCode(std::uint8_t frequencyIndex) {
    if (frequencyIndex == kFrequencyIndex80M) return kFrequencyCode80M;
    // The mask keeps the code in the low nibble, out of the size code that flashSizeFrequencyByte
    // puts above it.
    return frequencyIndex & 0x0F;
}

// The section's bytes and its address come from two separate queries, for "text" the section
// ".text" and the symbol "_text_start". The buffer lives until the function returns, and so longer
// than the segment made over it, which is released before.
void addSection(FirmwareImage& image, ElfTools& tools, const char* name) {
    std::vector<std::uint8_t> bytes = extractSection(tools, sectionName(name).c_str());
    std::uint32_t address = findSymbol(tools, startSymbol(name).c_str());
    FileArg segment;
    fileArgOverMemory(segment, bytes.data(), static_cast<std::uint32_t>(bytes.size()), address);
    (void)addSegment(image, segment);  // fatal on its limits; skips an empty section
    releaseFileArg(segment);
}

// The -ff values in MHz, by their index.
constexpr unsigned kFrequencyMegahertz[] = {40, 26, 20, 80};

std::uint8_t nativeFrequencyCode(const CommandOptions& options, std::uint8_t chip) {
    // Without -ff the code is 0 and the chip is not asked, so a chip without some frequency still
    // converts with the defaults.
    if (!options.flashFrequencyGiven) return 0;
    std::uint8_t code = 0;
    if (options.flashFrequency >= std::size(kFrequencyMegahertz)) fatal("Unknown flash frequency (-ff)");
    unsigned megahertz = kFrequencyMegahertz[options.flashFrequency];
    // The qualified name is needed: the bare one would find the one-argument function of this
    // unnamed namespace, which hides the one that takes a chip.
    if (!tamblor::flashFrequencyCode(chip, megahertz, code))
        fatal("The %s has no flash frequency of %u MHz", chipLabel(chip).c_str(), megahertz);
    return code;
}

// The SDK names the image after the ELF file: app.elf gives app.bin.
std::string nativeOutputName(const CommandOptions& options) {
    if (options.outputPath != nullptr) return options.outputPath;
    std::string name = options.inputPath;
    constexpr std::string_view kElfExtension = ".elf";
    // The name must be longer than the extension, so that a file called just ".elf" becomes
    // ".elf.bin" and not ".bin". A name without the extension is kept: "app" gives "app.bin".
    if (name.size() > kElfExtension.size() && name.ends_with(kElfExtension))
        name.resize(name.size() - kElfExtension.size());
    return name + ".bin";
}

bool runNativeElf2Image(const CommandOptions& options) {
    FileRead read = readFileStart(options.inputPath, kLargestFlash + 1, kLargestFlash);
    if (!read.opened) fatal("Cannot open %s for reading", options.inputPath);
    if (read.tooLarge) fatal("%s is larger than any flash", options.inputPath);
    if (read.failed) fatalMsg(msg::ErrorReadingFile, options.inputPath);
    // The conversion is complete before the output is touched, so a file that is refused leaves an
    // earlier image in place.
    ElfConversion conversion = convertElf(read.bytes, nativeImageSettings(options, options.chipImageId));
    if (!conversion.problem.empty()) fatal("Cannot convert %s: %s", options.inputPath, conversion.problem.c_str());
    replaceFileOrFail(nativeOutputName(options).c_str(), conversion.image);
    return true;
}

// The toolchain's tools read Xtensa files only: a RISC-V file is refused
// before they run, with the way to convert it.
void refuseRiscvFile(const CommandOptions& options) {
    // The machine number is the two bytes at offset 18 of an ELF header, in 32-bit and 64-bit
    // files alike, so the first 20 bytes are enough.
    constexpr std::size_t kMachineField = 18, kMachineFieldEnd = 20;
    FileRead head = readFileStart(options.inputPath, kMachineFieldEnd);
    // A file that cannot be opened, is too short or is no ELF passes through without a word; this
    // function speaks up just for RISC-V. The size is tested before the magic and the machine
    // field are read.
    if (!head.opened || head.bytes.size() < kMachineFieldEnd ||
        !std::equal(kElfMagic, kElfMagic + 4, head.bytes.begin()) ||
        readLe16(head.bytes.data() + kMachineField) != kElfMachineRiscv)
        return;
    if (options.chipImageId == kChipNone)
        fatal("Cannot convert %s: it is built for RISC-V; name its chip with -c", options.inputPath);
    // Reached with a chip that convertsNatively turned down, as runElf2Image has sent the others
    // away before this call.
    fatal("Cannot convert %s: it is built for RISC-V, the %s is Xtensa", options.inputPath,
          chipLabel(options.chipImageId).c_str());
}

}  // namespace

std::uint8_t flashSizeFrequencyByte(std::optional<std::uint8_t> sizeIndex, std::uint8_t frequencyIndex,
                                    std::uint8_t chip) {
    // For an ESP8266 with size index 2 and frequency index 3 this is 4 << 4 | 15 = 0x4F. Both
    // codes are at most 15, so neither reaches into the other's nibble.
    return static_cast<std::uint8_t>(flashSizeCode(sizeIndex, chip) << 4 | flashFrequencyCode(frequencyIndex));
}

std::string elfOutputBase(const CommandOptions& options) {
    if (options.outputPath != nullptr) return options.outputPath;
    return std::string(options.inputPath) + "-";
}

std::string elfOutputName(const std::string& base, std::uint32_t offset) {
    char suffix[16];
    // "@", up to eight hex digits, ".bin" and the closing zero take 14 bytes at most. With the
    // base "app.elf-" the offset 0x10000 gives "app.elf-@10000.bin".
    std::snprintf(suffix, sizeof suffix, "@%X.bin", offset);
    return base + suffix;
}

ImageSettings nativeImageSettings(const CommandOptions& options, std::uint8_t chip) {
    std::optional<std::uint8_t> size = options.flashSizeGiven ? std::optional(options.flashSize) : std::nullopt;
    // Only the size nibble is taken from the shared function. Its frequency rule is not the one
    // wanted here, so index 0 is passed, the low nibble is masked off and nativeFrequencyCode
    // fills it.
    std::uint8_t sizeCode = flashSizeFrequencyByte(size, 0, chip) & 0xF0;
    return ImageSettings{
        .chip = chip,
        .flashMode = options.flashMode,
        .flashSizeFrequency = static_cast<std::uint8_t>(sizeCode | nativeFrequencyCode(options, chip)),
    };
}

// The argument is changed only after the conversion has succeeded; on each return of false it is
// as it was.
bool convertElfArg(FileArg& file, const ImageSettings& settings) {
    const char* name = file.path != nullptr ? file.path : "(in memory)";
    if ((file.flags & ArgAddrKnown) == 0) {
        printMsgLine(msg::AddressNeeded);
        return false;
    }
    if (!convertsNatively(settings.chip)) {
        printLine("Cannot convert %s for the %s: write the files elf2image makes of it", name,
                  chipLabel(settings.chip).c_str());
        return false;
    }
    ElfConversion conversion = convertElf({file.data, file.length}, settings);
    if (!conversion.problem.empty()) {
        printLine("Cannot convert %s: %s", name, conversion.problem.c_str());
        return false;
    }
    // The conversion read its input through file.data, which may point into this storage, so the
    // storage is replaced only now. The pointer and both lengths must follow at once, as they
    // still describe the ELF bytes.
    file.storage = std::move(conversion.image);
    file.data = file.storage.data();
    file.length = file.rawLength = static_cast<std::uint32_t>(file.storage.size());
    file.flags |= ArgOwnsData;
    return true;
}

bool runElf2Image(const CommandOptions& options) {
    if (options.inputPath == nullptr) fatal("Missing input ELF file (-i)");
    // The toolchain would wait on a FIFO for ever.
    if (platform::FileKind kind = platform::fileKind(options.inputPath); isSpecialFile(kind))
        fatal("%s", specialFileLine(options.inputPath, kind).c_str());
    // Native chips leave here, before any of the toolchain's programs is needed.
    if (convertsNatively(options.chipImageId)) return runNativeElf2Image(options);
    refuseRiscvFile(options);
    std::string base = elfOutputBase(options);
    ElfTools tools;
    tools.elfPath = options.inputPath;
    FirmwareImage image;
    // Has to come before the entry point, the segments and the flash bytes, which are written into
    // the image it sets up.
    initImage(image, options.chipImageId, nullptr);
    writeLe32(image.header.data() + kHeaderEntry, readEntryPoint(tools));
    for (const char* name : kImageSections) addSection(image, tools, name);
    image.header[kHeaderFlashMode] = options.flashMode;
    image.header[kHeaderFlashSizeFrequency] = flashSizeFrequencyByte(options.flashSizeGiven
                                                                         ? std::optional(options.flashSize)
                                                                         : std::nullopt,
                                                                     options.flashFrequency, options.chipImageId);
    // The image is flattened into a buffer of its own, so it can be freed before the second file
    // is prepared.
    std::vector<std::uint8_t> bytes = buildImageBytes(image);
    freeImage(image);

    std::vector<std::uint8_t> irom = extractSection(tools, sectionName(kIromSection).c_str());
    // The symbol is an execution address, and its distance from kIromBase is the place in flash:
    // 0x40210000 gives 0x10000, which also goes into the file name.
    std::uint32_t offset = findSymbol(tools, kIromStartSymbol) - kIromBase;
    // Both files or neither: a failure on the second keeps the first as it was.
    std::string imageName = elfOutputName(base, kImageOffset), iromName = elfOutputName(base, offset);
    const OutputBytes outputs[] = {{imageName.c_str(), bytes}, {iromName.c_str(), irom}};
    replaceFilesOrFail(outputs);
    return true;
}

}  // namespace tamblor
