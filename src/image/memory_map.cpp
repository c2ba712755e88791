#include "image/memory_map.h"

#include "base/chip_tables.h"
#include "base/console.h"

namespace tamblor {

namespace {

// The windows leave gaps: a segment lying wholly in one, such as at 0x40180000, gets no label.
constexpr MemoryRegion kRegions8266[] = {
    {0x3FF00000, 0x3FF00010, "DPORT"},
    {0x3FFE8000, 0x40000000, "DRAM"},
    {0x40100000, 0x40108000, "IRAM"},
    {0x40201010, 0x402E1010, "IROM"},
};

// Several data windows overlap, so one segment can carry several names: 0x3FFE1000 to 0x3FFE2000
// gives [byte_accessible,DRAM,DIRAM_DRAM].
constexpr MemoryRegion kRegions32[] = {
    {0x00000000, 0x00010000, "padding"},
    {0x3F400000, 0x3F800000, "DROM"},
    {0x3F800000, 0x3FC00000, "EXTRAM_DATA"},
    {0x3FF80000, 0x3FF82000, "RTC_DRAM"},
    {0x3FF90000, 0x40000000, "byte_accessible"},
    {0x3FFAE000, 0x40000000, "DRAM"},
    {0x3FFE0000, 0x3FFFFFFC, "DIRAM_DRAM"},
    {0x40000000, 0x40070000, "IROM"},
    {0x40070000, 0x40078000, "CACHE_PRO"},
    {0x40078000, 0x40080000, "CACHE_APP"},
    {0x40080000, 0x400A0000, "IRAM"},
    {0x400A0000, 0x400BFFFC, "DIRAM_IRAM"},
    {0x400C0000, 0x400C2000, "RTC_IRAM"},
    {0x400D0000, 0x40400000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

// mem_internal spans both data and instruction addresses, so a segment from 0x40020000 to
// 0x40021000 is labelled [mem_internal,IRAM]. EXTRAM_DATA lies inside DROM and is therefore named
// together with it.
constexpr MemoryRegion kRegionsS2[] = {
    {0x00000000, 0x00010000, "padding"},
    {0x3F000000, 0x3FF80000, "DROM"},
    {0x3F500000, 0x3FF80000, "EXTRAM_DATA"},
    {0x3FF9E000, 0x3FFA0000, "RTC_DRAM"},
    {0x3FF9E000, 0x40000000, "byte_accessible"},
    {0x3FF9E000, 0x40072000, "mem_internal"},
    {0x3FFB0000, 0x40000000, "DRAM"},
    {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40020000, 0x40070000, "IRAM"},
    {0x40070000, 0x40072000, "RTC_IRAM"},
    {0x40080000, 0x40800000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

// RTC_DRAM and RTC_IRAM are the same window here, so a segment in it gets both names. The rows are
// not sorted by address.
constexpr MemoryRegion kRegionsS3[] = {
    {0x00000000, 0x00010000, "padding"},
    {0x3C000000, 0x3D000000, "DROM"},
    {0x3D000000, 0x3E000000, "EXTRAM_DATA"},
    {0x600FE000, 0x60100000, "RTC_DRAM"},
    {0x3FC88000, 0x3FD00000, "byte_accessible"},
    {0x3FC88000, 0x403E2000, "mem_internal"},
    {0x3FC88000, 0x3FD00000, "DRAM"},
    {0x40000000, 0x4001A100, "IROM_MASK"},
    {0x40370000, 0x403E0000, "IRAM"},
    {0x600FE000, 0x60100000, "RTC_IRAM"},
    {0x42000000, 0x42800000, "IROM"},
    {0x50000000, 0x50002000, "RTC_DATA"},
};

constexpr MemoryRegion kRegionsC2[] = {
    {0x00000000, 0x00010000, "padding"},   {0x3C000000, 0x3C400000, "DROM"},
    {0x3FCA0000, 0x3FCE0000, "DRAM"},      {0x3FC88000, 0x3FD00000, "byte_accessible"},
    {0x3FF00000, 0x3FF50000, "DROM_MASK"}, {0x40000000, 0x40090000, "IROM_MASK"},
    {0x42000000, 0x42400000, "IROM"},      {0x4037C000, 0x403C0000, "IRAM"},
};

// The ESP32-C3's address map (its datasheet's ROM, SRAM, RTC and cache
// windows).
constexpr MemoryRegion kRegionsC3[] = {
    {0x00000000, 0x00010000, "padding"},       {0x3C000000, 0x3C800000, "DROM"},
    {0x3FC80000, 0x3FCE0000, "DRAM"},          {0x3FC88000, 0x3FD00000, "byte_accessible"},
    {0x3FF00000, 0x3FF20000, "DROM_MASK"},     {0x40000000, 0x40060000, "IROM_MASK"},
    {0x42000000, 0x42800000, "IROM"},          {0x4037C000, 0x403E0000, "IRAM"},
    {0x50000000, 0x50002000, "RTC_IRAM"},      {0x50000000, 0x50002000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "mem_internal2"},
};

constexpr MemoryRegion kRegionsC6[] = {
    {0x00000000, 0x00010000, "padding"},       {0x42800000, 0x43000000, "DROM"},
    {0x40800000, 0x40880000, "DRAM"},          {0x40800000, 0x40880000, "byte_accessible"},
    {0x4004AC00, 0x40050000, "DROM_MASK"},     {0x40000000, 0x4004AC00, "IROM_MASK"},
    {0x42000000, 0x42800000, "IROM"},          {0x40800000, 0x40880000, "IRAM"},
    {0x50000000, 0x50004000, "RTC_IRAM"},      {0x50000000, 0x50004000, "RTC_DRAM"},
    {0x600FE000, 0x60100000, "mem_internal2"},
};

// The ESP32-P4's address map (its datasheet's flash and PSRAM windows, ROM,
// the L2 memory that serves as both IRAM and DRAM, TCM and LP SRAM).
constexpr MemoryRegion kRegionsP4[] = {
    {0x00000000, 0x00010000, "padding"},
    {0x40000000, 0x44000000, "DROM"},
    {0x48000000, 0x4C000000, "EXTRAM_DATA"},
    {0x4FF00000, 0x4FFC0000, "DRAM"},
    {0x4FF00000, 0x4FFC0000, "byte_accessible"},
    {0x4FC00000, 0x4FC20000, "IROM_MASK"},
    {0x40000000, 0x44000000, "IROM"},
    {0x4FF00000, 0x4FFC0000, "IRAM"},
    {0x30100000, 0x30102000, "TCM"},
    {0x50108000, 0x50110000, "RTC_IRAM"},
    {0x50108000, 0x50110000, "RTC_DRAM"},
};

// Looked up in order; the first map that names the (aliased) chip is used.
constexpr ChipMemoryMap kMemoryMaps[] = {
    {.chipIds = {66, 0, 0}, .regions = kRegions8266}, {.chipIds = {32, 0, 0}, .regions = kRegions32},
    {.chipIds = {2, 0, 0}, .regions = kRegionsS2},    {.chipIds = {9, 0, 0}, .regions = kRegionsS3},
    {.chipIds = {12, 0, 0}, .regions = kRegionsC2},   {.chipIds = {5, 0, 0}, .regions = kRegionsC3},
    {.chipIds = {13, 16, 0}, .regions = kRegionsC6},  {.chipIds = {18, 0, 0}, .regions = kRegionsP4},
};

// Expects an id that has been through aliasChipId. The result points into the constant table, or
// is null when no map lists the chip.
const ChipMemoryMap* findMemoryMap(std::uint8_t chipId) {
    for (const ChipMemoryMap& map : kMemoryMaps) {
        for (std::uint8_t id : map.chipIds) {
            // 0 marks an unused slot, so a chip id of 0 must not match it.
            if (id != 0 && id == chipId) return &map;
        }
    }
    return nullptr;
}

}  // namespace

std::span<const MemoryRegion> chipRegions(std::uint8_t imageChipId) {
    const ChipMemoryMap* map = imageChipId == kChipNone ? nullptr : findMemoryMap(aliasChipId(imageChipId));
    return map != nullptr ? map->regions : std::span<const MemoryRegion>{};
}

char* describeRegions(char (&out)[kRegionTextSize], std::uint8_t imageChipId, std::uint32_t start, std::uint32_t end) {
    TextBuf text(out, kRegionTextSize);
    char separator = '[';
    for (const MemoryRegion& region : chipRegions(imageChipId)) {
        // A segment ending exactly where a region starts still counts as in it.
        if (start < region.end && end >= region.start) {
            appendFormat(text, "%c%s", separator, region.name);
            separator = ',';
        }
    }
    if (separator != '[') appendFormat(text, "%c", ']');
    return out;
}

}  // namespace tamblor
