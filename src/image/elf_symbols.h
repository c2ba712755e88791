// The function symbols of an ELF file of these chips, read in-process, for
// naming the addresses a chip's panic output shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/elf_file.h"

namespace tamblor {

struct ElfFunction {
    std::uint32_t address = 0;
    std::uint32_t size = 0;  // 0: up to the next function
    std::string name;
};

struct ElfSymbols {
    std::uint16_t machine = 0;
    std::vector<ElfFunction> functions;  // by address
};

// The functions of `file`, which readElf has read as `elf`; a file without a
// symbol table has none.
ElfSymbols functionSymbols(std::span<const std::uint8_t> file, const ElfFile& elf);

// nullopt when readElf refuses the bytes.
std::optional<ElfSymbols> readElfSymbols(std::span<const std::uint8_t> file);

// The function that holds `address`, or null.
const ElfFunction* functionAt(const ElfSymbols& symbols, std::uint32_t address);

}  // namespace tamblor
