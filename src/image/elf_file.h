// A 32-bit little-endian ELF executable read in memory: its header, program
// headers and section headers, checked to lie inside the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tamblor {

constexpr std::uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint16_t kElfMachineXtensa = 94;
constexpr std::uint16_t kElfMachineRiscv = 243;

constexpr std::uint32_t SHT_PROGBITS = 1;
constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::uint32_t SHT_NOBITS = 8;
constexpr std::uint32_t SHF_WRITE = 0x1;
constexpr std::uint32_t SHF_ALLOC = 0x2;
constexpr std::uint32_t SHF_EXECINSTR = 0x4;

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t address = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;  // a symbol table's names: their section's index
};

struct ElfProgram {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t paddr = 0;
    std::uint32_t filesz = 0;
};

struct ElfFile {
    std::uint16_t machine = 0;
    std::uint32_t entry = 0;
    std::vector<ElfProgram> programs;
    std::vector<ElfSection> sections;
};

struct ElfRead {
    ElfFile elf;
    const char* problem = nullptr;  // why the bytes are no usable ELF file; nullptr when they are
};

// Never reads outside `bytes`; every section with file bytes (not NOBITS)
// and every loadable program segment lies inside them when no problem is given.
[[nodiscard]] ElfRead readElf(std::span<const std::uint8_t> bytes);

// The program headers alone, with no check of class, byte order or machine:
// each header's fields and each loadable segment inside `bytes`. The reason
// when they are not; nullptr otherwise.
const char* readElfPrograms(std::span<const std::uint8_t> bytes, std::vector<ElfProgram>& programs);

// A PT_LOAD segment with bytes in the file (.bss and the like have none).
bool isLoadedProgram(const ElfProgram& program);

// True for a section whose bytes the program image holds.
bool isLoadedSection(const ElfSection& section);

const char* elfMachineName(std::uint16_t machine);

}  // namespace tamblor
