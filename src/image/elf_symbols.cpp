#include "image/elf_symbols.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tamblor {

namespace {

constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint8_t kClass32 = 1, kLittleEndian = 1;
constexpr std::size_t kClassAt = 4, kDataAt = 5;
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kMachineAt = 18, kSectionTableAt = 32, kSectionEntrySizeAt = 46, kSectionCountAt = 48;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t kSymbolTable = 2;  // SHT_SYMTAB
constexpr std::size_t kSymbolSize = 16;
constexpr std::uint8_t kFunctionType = 2;  // STT_FUNC
constexpr std::uint16_t kUndefinedSection = 0;
// Limit for functions of unknown size: beyond this a return address is no longer theirs.
constexpr std::uint32_t kUnsizedReach = 0x10000;

struct Section {
    std::uint32_t type, offset, size, link;
};

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool inside(std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t size) {
    return offset <= file.size() && size <= file.size() - offset;
}

std::optional<Section> sectionAt(std::span<const std::uint8_t> file, std::uint32_t table, std::uint16_t entrySize,
                                 std::uint32_t index) {
    std::uint64_t at = table + std::uint64_t{index} * entrySize;
    if (entrySize < kSectionHeaderSize || !inside(file, at, kSectionHeaderSize)) return std::nullopt;
    Section s{u32(file, at + 4), u32(file, at + 16), u32(file, at + 20), u32(file, at + 24)};
    if (!inside(file, s.offset, s.size)) return std::nullopt;
    return s;
}

std::string nameAt(std::span<const std::uint8_t> file, const Section& strings, std::uint32_t offset) {
    if (offset >= strings.size) return {};
    const char* start = reinterpret_cast<const char*>(file.data() + strings.offset + offset);
    return std::string(start, strnlen(start, strings.size - offset));
}

}  // namespace

std::optional<ElfSymbols> readElfSymbols(std::span<const std::uint8_t> file) {
    if (file.size() < kHeaderSize || !std::equal(std::begin(kElfMagic), std::end(kElfMagic), file.begin()) ||
        file[kClassAt] != kClass32 || file[kDataAt] != kLittleEndian)
        return std::nullopt;
    ElfSymbols symbols;
    symbols.machine = u16(file, kMachineAt);
    const std::uint32_t table = u32(file, kSectionTableAt);
    const std::uint16_t entrySize = u16(file, kSectionEntrySizeAt);
    const std::uint16_t count = u16(file, kSectionCountAt);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<Section> section = sectionAt(file, table, entrySize, i);
        if (!section) return std::nullopt;
        if (section->type != kSymbolTable) continue;
        std::optional<Section> strings = sectionAt(file, table, entrySize, section->link);
        if (!strings) return std::nullopt;
        for (std::uint32_t at = 0; at + kSymbolSize <= section->size; at += kSymbolSize) {
            const std::size_t entry = section->offset + at;
            const std::uint8_t info = file[entry + 12];
            if ((info & 0xF) != kFunctionType || u16(file, entry + 14) == kUndefinedSection) continue;
            symbols.functions.push_back(
                {u32(file, entry + 4), u32(file, entry + 8), nameAt(file, *strings, u32(file, entry))});
        }
    }
    std::sort(symbols.functions.begin(), symbols.functions.end(),
              [](const ElfFunction& a, const ElfFunction& b) { return a.address < b.address; });
    return symbols;
}

const ElfFunction* functionAt(const ElfSymbols& symbols, std::uint32_t address) {
    const auto& functions = symbols.functions;
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](std::uint32_t a, const ElfFunction& f) { return a < f.address; });
    if (it == functions.begin()) return nullptr;
    // Several symbols may start where the closest one does (aliases); any of them that reaches
    // the address names it.
    const std::uint32_t start = std::prev(it)->address;
    for (; it != functions.begin() && std::prev(it)->address == start; --it) {
        const ElfFunction& f = *std::prev(it);
        const std::uint32_t offset = address - f.address;
        if (f.size != 0 ? offset < f.size : offset < kUnsizedReach) return &f;
    }
    return nullptr;
}

}  // namespace tamblor
