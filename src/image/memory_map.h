// Memory regions of each chip, used to label image segments by where they load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tamblor {

struct MemoryRegion {
    std::uint32_t start;
    std::uint32_t end;  // exclusive
    const char* name;
};

// Regions of one map may overlap; their order is the order names are printed in.
struct ChipMemoryMap {
    std::array<std::uint8_t, 3> chipIds;  // unused slots hold 0
    std::span<const MemoryRegion> regions;
};

constexpr std::size_t kRegionTextSize = 80;

// The regions of the chip's map (after aliasing); empty when it has none.
std::span<const MemoryRegion> chipRegions(std::uint8_t imageChipId);

// Writes "[name,name,...]" for every region of the chip's map that the
// segment [start, end] touches (empty when none) into `out`; returns `out`.
char* describeRegions(char (&out)[kRegionTextSize], std::uint8_t imageChipId, std::uint32_t start, std::uint32_t end);

}  // namespace tamblor
