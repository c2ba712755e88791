// Fixed knowledge of the supported chip models: the chip table, the stub
// table, the folding of pre-release chip ids and the lookups over them.
#pragma once

#include <array>
#include <cstdint>

#include "base/stub_ids.h"

namespace tamblor {

// Image chip ids that the program treats specially. The ESP8266 has no id in
// any image header, so it borrows 66 ("B"); the ESP32's header id is 0, which
// would read as "none", so it is known as 32.
constexpr std::uint8_t kChipNone = 0;
constexpr std::uint8_t kChipEsp8266 = 66;
constexpr std::uint8_t kChipEsp32 = 32;

// Detection value meaning that no chip has been detected; matches no row.
constexpr std::uint32_t kNoChipMagic = 0xDEADBEEF;
// The detection values of the two oldest families, whose loaders differ from the rest.
constexpr std::uint32_t kMagicEsp8266 = 0xFFF0C101;
constexpr std::uint32_t kMagicEsp32 = 0x00F01D83;

struct ChipEntry {
    char name[7];  // model name without the leading "ESP", zero-padded
    std::uint8_t imageChipId;
    std::uint32_t magic;  // detection value read from the chip
};

struct StubEntry {
    std::uint8_t stubId;          // aliased image chip id; also the stub's resource id
    std::uint32_t efuseReadBase;  // first eFuse read register
};

inline constexpr std::array<ChipEntry, 17> kChipTable{{
    {"8266", 66, 0xFFF0C101},
    {"32", 32, 0x00F01D83},
    {"32S2", 2, 0x000007C6},
    {"32S3b2", 4, 0xEB004136},
    {"32C3e2", 5, 0x6921506F},
    {"32C3e3", 5, 0x1B31506F},  // each revision row carries that revision's value
    {"32C3e6", 5, 0x4881606F},
    {"32C3e7", 5, 0x4361606F},
    {"32C6b", 7, 0x0DA1806F},
    {"32S3", 9, 0x00000009},
    {"32H2b1", 10, 0xCA26CC22},
    {"32C2e0", 12, 0x6F51306F},
    {"32C2e1", 12, 0x7C41A06F},
    {"32C6", 13, 0x2CE0806F},
    {"32H2b2", 14, 0x6881B06F},
    {"32H2", 16, 0xD7B73E80},
    {"32P4", 18, 0x00000000},
}};

inline constexpr std::array<StubEntry, 9> kStubTable{{
    {66, 0x00000000},
    {32, 0x3FF5A000},
    {2, 0x3F41A030},
    {9, 0x60007030},
    {12, 0x00000000},
    {5, 0x60008830},
    {16, 0x6001A030},
    {13, 0x600B0830},
    {18, 0x5012D030},
}};

// The largest flash a chip can have: what the image header's size field can
// name (16 MB for the ESP8266, 128 MB for the others). No file argument is
// larger, whatever it is for; the larger bound also leaves room for ELF
// files with their debug sections.
constexpr std::uint32_t kLargestFlashEsp8266 = 16u << 20;
constexpr std::uint32_t kLargestFlash = 128u << 20;
constexpr std::uint32_t kSmallestFlash = 256u << 10;  // the smallest part these chips are sold with
constexpr std::uint32_t largestFlash(std::uint8_t imageChipId) {
    return imageChipId == kChipEsp8266 ? kLargestFlashEsp8266 : kLargestFlash;
}

// The lookups give nullptr for "none".
// The stub table has one row per stub image of the build's list (ids unique in both).
consteval bool stubTableFollowsTheImages() {
    if (kStubTable.size() != std::size(kStubIds)) return false;
    for (const StubEntry& row : kStubTable) {
        int found = 0;
        for (std::uint8_t id : kStubIds) found += id == row.stubId ? 1 : 0;
        if (found != 1) return false;
    }
    return true;
}
static_assert(stubTableFollowsTheImages(), "kStubTable and cmake/stub_ids.cmake name other stubs");

const ChipEntry* findChipByMagic(std::uint32_t magic);
const ChipEntry* findChipById(std::uint8_t imageChipId);
// The row of that id for silicon of revision (ECO) `eco`: of the rows marked
// "eN", the one with the largest N not above it; else the first row of the id.
const ChipEntry* findChipByIdAndEco(std::uint8_t imageChipId, std::uint32_t eco);
const ChipEntry* findChipByName(const char* text);

// Folds ids of pre-release models into their final model.
std::uint8_t aliasChipId(std::uint8_t imageChipId);

const StubEntry* findStubEntry(std::uint8_t imageChipId);

}  // namespace tamblor
