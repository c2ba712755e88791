/*
 * Collects the defined functions from an ELF file's symbol tables and finds the one that covers a
 * given address. functionSymbols relies on the range checks readElf has made, so it must get the
 * same bytes that `elf` was read from. It sorts by address, and functionAt needs that order for
 * its binary search.
 */
#include "image/elf_symbols.h"

#include "image/bytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tamblor {

namespace {

constexpr std::size_t kSymbolSize = 16;    // Elf32_Sym
constexpr std::uint8_t kFunctionType = 2;  // STT_FUNC
constexpr std::uint16_t kUndefinedSection = 0;
// Limit for functions of unknown size: beyond this a return address is no longer theirs.
constexpr std::uint32_t kUnsizedReach = 0x10000;

// The length is bounded by the rest of the table, so a name without a closing zero byte ends with
// the table.
std::string nameAt(std::span<const std::uint8_t> file, const ElfSection& strings, std::uint32_t offset) {
    if (offset >= strings.size) return {};
    const char* start = reinterpret_cast<const char*>(file.data() + strings.offset + offset);
    return std::string(start, strnlen(start, strings.size - offset));
}

}  // namespace

ElfSymbols functionSymbols(std::span<const std::uint8_t> file, const ElfFile& elf) {
    ElfSymbols symbols;
    symbols.machine = elf.machine;
    for (const ElfSection& section : elf.sections) {
        // readElf has checked that both tables lie inside the file.
        if (section.type != SHT_SYMTAB || section.link >= elf.sections.size()) continue;
        const ElfSection& strings = elf.sections[section.link];
        if (strings.type == SHT_NOBITS) continue;
        // A trailing part of an entry is ignored: a size of 40 gives the entries at 0 and 16.
        for (std::uint32_t at = 0; at + kSymbolSize <= section.size; at += kSymbolSize) {
            const std::uint8_t* entry = file.data() + section.offset + at;
            if ((entry[12] & 0xF) != kFunctionType || readLe16(entry + 14) == kUndefinedSection) continue;
            symbols.functions.push_back(
                {readLe32(entry + 4), readLe32(entry + 8), nameAt(file, strings, readLe32(entry))});
        }
    }
    std::sort(symbols.functions.begin(), symbols.functions.end(),
              [](const ElfFunction& a, const ElfFunction& b) { return a.address < b.address; });
    return symbols;
}

std::optional<ElfSymbols> readElfSymbols(std::span<const std::uint8_t> file) {
    ElfRead read = readElf(file);
    if (read.problem != nullptr) return std::nullopt;
    return functionSymbols(file, read.elf);
}

const ElfFunction* functionAt(const ElfSymbols& symbols, std::uint32_t address) {
    const auto& functions = symbols.functions;
    // Finds the first function past the address, so the candidates lie just before it. The result
    // points into symbols.functions and is good only while that vector is unchanged.
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](std::uint32_t a, const ElfFunction& f) { return a < f.address; });
    if (it == functions.begin()) return nullptr;
    // Several symbols may start where the closest one does (aliases); any of them that reaches
    // the address names it.
    const std::uint32_t start = std::prev(it)->address;
    for (; it != functions.begin() && std::prev(it)->address == start; --it) {
        const ElfFunction& f = *std::prev(it);
        const std::uint32_t offset = address - f.address;
        // The end is exclusive: a function at 0x1000 of size 0x20 holds 0x101F but not 0x1020.
        if (f.size != 0 ? offset < f.size : offset < kUnsizedReach) return &f;
    }
    return nullptr;
}

}  // namespace tamblor
