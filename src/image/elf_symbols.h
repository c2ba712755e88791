// The function symbols of a 32-bit little-endian ELF file, read in-process,
// for naming the addresses a chip's panic output shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamblor {

constexpr std::uint16_t kElfMachineXtensa = 94;
constexpr std::uint16_t kElfMachineRiscV = 243;

struct ElfFunction {
    std::uint32_t address = 0;
    std::uint32_t size = 0;  // 0: up to the next function
    std::string name;
};

struct ElfSymbols {
    std::uint16_t machine = 0;
    std::vector<ElfFunction> functions;  // by address
};

// nullopt when the bytes are no 32-bit little-endian ELF file or a table
// points outside them; a file without a symbol table has no functions.
std::optional<ElfSymbols> readElfSymbols(std::span<const std::uint8_t> file);

// The function that holds `address`, or null.
const ElfFunction* functionAt(const ElfSymbols& symbols, std::uint32_t address);

}  // namespace tamblor
