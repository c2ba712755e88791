/*
 * Converts an ELF file held in memory into a firmware image with its SHA-256 digest behind it.
 * collectSections gives each loaded section a placement and a padded copy and sorts them by
 * address; mergeAdjacent then joins neighbours of one placement, and the flash and RAM lists go to
 * layOutSegments. The SDK version found among the sections decides two things: whether neighbours
 * are merged and whether the revision fields are written. The first problem met ends the
 * conversion and comes back as text, with the image left empty.
 */
#include "image/elf_convert.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/chip_tables.h"
#include "digest/sha256.h"
#include "image/bytes.h"
#include "image/elf_file.h"
#include "image/firmware_image.h"
#include "image/memory_map.h"
#include "image/sdk_descriptor.h"
#include "image/segment_layout.h"

namespace tamblor {

namespace {

// Extended header fields behind the chip id.
constexpr std::size_t kHeaderMinRevision = 14;
// The full revisions take two bytes each, 15 to 16 and 17 to 18. They start at odd offsets, which
// is why they are written byte by byte.
constexpr std::size_t kHeaderMinRevisionFull = 15;
constexpr std::size_t kHeaderMaxRevisionFull = 17;
constexpr std::uint8_t kDigestAppended = 1;

// What the SDK's image tool writes for each chip (after aliasing): its
// processor, and the revisions its build accepts by default, from the SDK
// version on that writes them: the older one-byte minimum (the chip's own
// revision numbering) and the full ones (major * 100 + minor).
struct ChipImageFacts {
    std::uint8_t chip;
    std::uint16_t machine;
    std::uint8_t minRevisionByte;
    std::uint16_t minRevision;
    std::uint16_t maxRevision;
};

// A chip converts natively exactly when its aliased id has a row here, since convertsNatively and
// convertElf both ask this table.
constexpr ChipImageFacts kChipImageFacts[] = {
    {.chip = 32, .machine = kElfMachineXtensa, .minRevisionByte = 0, .minRevision = 0, .maxRevision = 399},
    {.chip = 2, .machine = kElfMachineXtensa, .minRevisionByte = 0, .minRevision = 0, .maxRevision = 199},
    {.chip = 9, .machine = kElfMachineXtensa, .minRevisionByte = 0, .minRevision = 0, .maxRevision = 99},
    {.chip = 5, .machine = kElfMachineRiscv, .minRevisionByte = 3, .minRevision = 3, .maxRevision = 199},
    {.chip = 12, .machine = kElfMachineRiscv, .minRevisionByte = 0, .minRevision = 0, .maxRevision = 199},
    {.chip = 13, .machine = kElfMachineRiscv, .minRevisionByte = 0, .minRevision = 0, .maxRevision = 99},
    {.chip = 16, .machine = kElfMachineRiscv, .minRevisionByte = 0, .minRevision = 0, .maxRevision = 99},
    {.chip = 18, .machine = kElfMachineRiscv, .minRevisionByte = 0, .minRevision = 0, .maxRevision = 199},
};

// The pointer leads into the constant table and stays valid; nullptr means that the chip has no
// native conversion.
const ChipImageFacts* chipImageFacts(std::uint8_t chip) {
    std::uint8_t id = aliasChipId(chip);
    for (const ChipImageFacts& facts : kChipImageFacts)
        if (facts.chip == id) return &facts;
    return nullptr;
}

// Load order: flash-mapped data first (the application's descriptor must be
// the image's first bytes, even where the chip maps data above code), then
// flash-mapped code; in RAM the data in DRAM first, then everything else
// (IRAM, RTC memory). Each kind by address.
enum class Placement { FlashData, FlashCode, Dram, OtherRam };

bool isCode(const ElfSection& section) { return (section.flags & SHF_EXECINSTR) != 0; }

struct Section {
    Placement placement;
    ImageSegment segment;
};

bool isFlashRegion(const MemoryRegion& region) {
    return std::strcmp(region.name, "IROM") == 0 || std::strcmp(region.name, "DROM") == 0;
}

bool contains(const MemoryRegion& region, const ElfSection& section) {
    // The sum is made in 64 bits: a section at 0xFFFFFFF0 of 0x20 bytes would otherwise wrap to
    // 0x10 and seem to end before the region does. The region's end is exclusive, so a section may
    // reach right up to it.
    return section.address >= region.start && std::uint64_t{section.address} + section.size <= region.end;
}

// Returns false when no region holds the section. The placement is set even then, so the result
// has to be tested before it is used.
bool placementOf(std::uint8_t chip, const ElfSection& section, Placement& placement) {
    bool found = false, dram = false;
    for (const MemoryRegion& region : chipRegions(chip)) {
        if (!contains(region, section) || std::strcmp(region.name, "padding") == 0) continue;
        if (isFlashRegion(region)) {
            // The section's own flag decides and not the region's name, so code and data are told
            // apart even where a chip maps both at the same addresses. A flash region settles the
            // matter at once, while a RAM match lets the search go on.
            placement = isCode(section) ? Placement::FlashCode : Placement::FlashData;
            return true;
        }
        // On the chips whose IRAM and DRAM are one memory only the code tells them apart.
        if (std::strcmp(region.name, "DRAM") == 0 && !isCode(section)) dram = true;
        found = true;
    }
    // Code never counts as Dram, even inside a region of that name; it ends up with the other RAM,
    // which is loaded later.
    placement = dram ? Placement::Dram : Placement::OtherRam;
    return found;
}

std::string outsideLine(const ElfSection& section, std::uint8_t chip) {
    char text[160];
    // A long section name is cut off with the rest of the line at 159 characters.
    std::snprintf(text, sizeof text, "section %s (0x%08X, %u bytes) lies outside every memory region of the %s",
                  section.name.c_str(), static_cast<unsigned>(section.address), static_cast<unsigned>(section.size),
                  chipLabel(chip).c_str());
    return text;
}

// Copies the section and pads it with zeros to a multiple of 4: 10 bytes give a length of 12. The
// section's offset and size must lie within the file's bytes, as nothing here tests them.
ImageSegment segmentOf(std::span<const std::uint8_t> elf, const ElfSection& section) {
    ImageSegment segment{section.address, roundUp4(section.size), {}};
    segment.data.assign(elf.begin() + section.offset, elf.begin() + section.offset + section.size);
    segment.data.resize(segment.length, 0);
    return segment;
}

// Sections that follow each other in memory (up to the padding to 4 bytes)
// become one segment.
std::vector<ImageSegment> mergeAdjacent(std::vector<Section>& sections, Placement placement, bool merge) {
    // Relies on the address order made by collectSections, because a section is compared with the
    // last segment alone. The data is moved out of the sections, so each placement can be
    // collected once.
    std::vector<ImageSegment> out;
    for (Section& section : sections) {
        if (section.placement != placement) continue;
        ImageSegment& next = section.segment;
        if (merge && !out.empty()) {
            ImageSegment& last = out.back();
            std::uint32_t end = last.address + last.length;  // the length is already padded to 4
            // Up to three bytes before the end can be padding. A section of 10 bytes at 0x1000
            // ends at 0x100C once padded, and a next one at 0x100A still counts as its neighbour.
            if (next.address >= end - 3 && next.address <= end) {
                // Cuts the padding back to where the next section starts, in that example to 10
                // bytes, so that its data lands at its own address. 8 more bytes make 18, padded
                // again to 20.
                last.data.resize(next.address - last.address);
                last.data.insert(last.data.end(), next.data.begin(), next.data.end());
                last.length = roundUp4(static_cast<std::uint32_t>(last.data.size()));
                last.data.resize(last.length, 0);
                continue;
            }
        }
        out.push_back(std::move(next));
    }
    return out;
}

struct Collected {
    std::vector<Section> sections;
    unsigned sdkVersion = 0;
    std::string problem;
};

Collected collectSections(std::span<const std::uint8_t> elfBytes, const ElfFile& elf, std::uint8_t chip) {
    Collected collected;
    for (const ElfSection& section : elf.sections) {
        if (!isLoadedSection(section)) continue;
        Placement placement{};
        if (!placementOf(chip, section, placement)) {
            collected.problem = outsideLine(section, chip);
            return collected;
        }
        // The segment is a copy, so the digest written into it below leaves the ELF bytes
        // unchanged, and the digest is that of the file as it was read.
        Section entry{placement, segmentOf(elfBytes, section)};
        // The highest version found in any section counts, whatever the order of the sections.
        collected.sdkVersion = std::max(collected.sdkVersion, descriptorSdkVersion(entry.segment.data));
        // The SDK's image tool writes the ELF file's digest into the application's descriptor.
        if (isAppDescriptor(entry.segment.data)) {
            sha256Of(elfBytes, std::span<std::uint8_t, kSha256Size>(entry.segment.data.data() + kAppDescriptorElfDigest,
                                                                    kSha256Size));
        }
        collected.sections.push_back(std::move(entry));
    }
    if (collected.sections.empty()) collected.problem = "it has no loadable section";
    // Without a descriptor (the bootloaders of earlier SDK versions carry none) the compiler tells.
    if (collected.sdkVersion == 0) {
        for (const ElfSection& section : elf.sections)
            if (section.name == ".comment" && section.type == SHT_PROGBITS && section.size != 0)
                collected.sdkVersion = toolchainSdkVersion(elfBytes.subspan(section.offset, section.size));
    }
    // mergeAdjacent and the load order within a placement depend on this. The sort is stable, so
    // sections at the same address keep the order of the ELF file.
    std::stable_sort(collected.sections.begin(), collected.sections.end(),
                     [](const Section& a, const Section& b) { return a.segment.address < b.segment.address; });
    return collected;
}

// Low byte first, as the header wants it: 399 is 0x018F and is stored as 8F 01.
void writeLe16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

FirmwareImage imageHeader(const ElfFile& elf, const ImageSettings& settings, const ChipImageFacts& facts,
                          bool revisions) {
    FirmwareImage image;
    initImage(image, settings.chip, nullptr);
    image.header[kHeaderFlashMode] = settings.flashMode;
    image.header[kHeaderFlashSizeFrequency] = settings.flashSizeFrequency;
    writeLe32(image.header.data() + kHeaderEntry, elf.entry);
    // For an SDK version before the merging one the three fields stay as initImage left them.
    if (revisions) {
        image.header[kHeaderMinRevision] = facts.minRevisionByte;
        writeLe16(image.header.data() + kHeaderMinRevisionFull, facts.minRevision);
        writeLe16(image.header.data() + kHeaderMaxRevisionFull, facts.maxRevision);
    }
    // The flag lies within the bytes that are hashed, so it is set before the image is built and
    // not when the digest is appended.
    image.header[kHeaderHasDigest] = kDigestAppended;
    return image;
}

}  // namespace

// Builds the name used in messages: "32C3e2" is cut at its first lowercase letter and gives
// "ESP32C3", a name without one is kept in full, and an id that is not in the catalogue gives
// "ESP?".
std::string chipLabel(std::uint8_t chip) {
    const ChipEntry* entry = findChipById(aliasChipId(chip));
    std::string name = entry != nullptr ? entry->name : "?";
    // The catalogue's revision suffix ("32C3e2") says nothing about the model.
    auto revision = std::find_if(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return "ESP" + std::string(name.begin(), revision);
}

bool convertsNatively(std::uint8_t chip) { return chipImageFacts(chip) != nullptr; }

ElfConversion convertElf(std::span<const std::uint8_t> elfBytes, const ImageSettings& settings) {
    ElfConversion result;
    const ChipImageFacts* facts = chipImageFacts(settings.chip);
    if (facts == nullptr) {
        result.problem = "no native conversion for the " + chipLabel(settings.chip);
        return result;
    }
    ElfRead read = readElf(elfBytes);
    if (read.problem != nullptr) {
        result.problem = read.problem;
        return result;
    }
    // Tested before the sections are placed, so that a file for the wrong processor is named as
    // such and not reported as lying outside the chip's memory.
    if (read.elf.machine != facts->machine) {
        result.problem = std::string("it is built for ") + elfMachineName(read.elf.machine) + ", the " +
                         chipLabel(settings.chip) + " is " + elfMachineName(facts->machine);
        return result;
    }
    Collected collected = collectSections(elfBytes, read.elf, settings.chip);
    if (!collected.problem.empty()) {
        result.problem = collected.problem;
        return result;
    }
    // Before that version the SDK's tool kept every section a segment of its own.
    bool current = collected.sdkVersion >= kSdkMergingVersion;
    // Each placement is merged by itself, so neighbours of different kinds stay apart. Appending
    // one list to the other then gives the load order: DRAM before other RAM, and flash data
    // before flash code.
    std::vector<ImageSegment> ram = mergeAdjacent(collected.sections, Placement::Dram, current);
    std::vector<ImageSegment> other = mergeAdjacent(collected.sections, Placement::OtherRam, current);
    ram.insert(ram.end(), std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()));
    std::vector<ImageSegment> flash = mergeAdjacent(collected.sections, Placement::FlashData, current);
    std::vector<ImageSegment> code = mergeAdjacent(collected.sections, Placement::FlashCode, current);
    flash.insert(flash.end(), std::make_move_iterator(code.begin()), std::make_move_iterator(code.end()));
    // Records lie on 4-byte boundaries, so only such an address can match its offset.
    for (const ImageSegment& segment : flash) {
        // Looks at the segments after merging: a section at an odd address that joined the one
        // before it passes, as only the start of the joined segment counts.
        if (segment.address % 4 == 0) continue;
        char text[96];
        std::snprintf(text, sizeof text, "its flash-mapped section at 0x%08X does not start on a 4-byte boundary",
                      static_cast<unsigned>(segment.address));
        result.problem = text;
        return result;
    }
    FirmwareImage image = imageHeader(read.elf, settings, *facts, current);
    image.segments = layOutSegments(std::move(flash), std::move(ram), kExtendedHeaderSize);
    // Counted after the layout, because its result, and not the number of sections, is what the
    // image would hold.
    if (image.segments.size() > kMaxImageSegments) {
        result.problem = "its image would need " + std::to_string(image.segments.size()) + " segments, more than 16";
        return result;
    }
    result.image = buildImageBytes(image);
    // The digest covers the image as built, without itself. It goes into an array of its own
    // first, since growing the vector can move the bytes being hashed.
    std::array<std::uint8_t, kSha256Size> digest{};
    sha256Of(result.image, digest);
    result.image.insert(result.image.end(), digest.begin(), digest.end());
    return result;
}

}  // namespace tamblor
