#include "base/chip_tables.h"

#include <cstddef>
#include <string>

namespace tamblor {

namespace {

struct ChipAlias {
    std::uint8_t from;
    std::uint8_t to;
};

// Pre-release silicon shares the stub and memory map of its final model.
constexpr std::array<ChipAlias, 4> kChipAliases{{{4, 9}, {7, 13}, {10, 16}, {14, 16}}};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters of a row's name that a chip text must match: those before the
// revision marker "e" (the whole name when it has none).
std::size_t comparedLength(const ChipEntry& row) {
    std::size_t n = 0;
    while (n < sizeof row.name && row.name[n] != '\0' && lowerAscii(row.name[n]) != 'e') ++n;
    return n;
}

bool matchesPrefix(const ChipEntry& row, const std::string& text, std::size_t n) {
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (lowerAscii(row.name[i]) != lowerAscii(text[i])) return false;
    }
    return true;
}

}  // namespace

const ChipEntry* findChipByMagic(std::uint32_t magic) {
    if (magic == kNoChipMagic) return nullptr;
    for (const ChipEntry& row : kChipTable) {
        if (row.magic == magic) return &row;
    }
    return nullptr;
}

const ChipEntry* findChipById(std::uint8_t imageChipId) {
    if (imageChipId == kChipNone) return nullptr;
    for (const ChipEntry& row : kChipTable) {
        if (row.imageChipId == imageChipId) return &row;
    }
    return nullptr;
}

namespace {

// N of a row name that ends in "eN", or -1.
int revisionMark(const ChipEntry& row) {
    std::size_t n = comparedLength(row);
    if (n + 1 >= sizeof row.name || row.name[n] == '\0') return -1;
    int value = 0;
    for (std::size_t i = n + 1; i < sizeof row.name && row.name[i] != '\0'; ++i) {
        if (row.name[i] < '0' || row.name[i] > '9') return -1;
        value = value * 10 + (row.name[i] - '0');
    }
    return value;
}

}  // namespace

const ChipEntry* findChipByIdAndEco(std::uint8_t imageChipId, std::uint32_t eco) {
    const ChipEntry* best = findChipById(imageChipId);
    int bestMark = -1;
    for (const ChipEntry& row : kChipTable) {
        if (row.imageChipId != imageChipId) continue;
        int mark = revisionMark(row);
        if (mark > bestMark && static_cast<std::uint32_t>(mark) <= eco) {
            best = &row;
            bestMark = mark;
        }
    }
    return best;
}

// Users write "ESP32-S3", "esp32s3" or "ESP32_S3" alike, so separators are
// ignored, and the row with the longest matching name wins: otherwise every
// name that begins with "32" would select the plain ESP32.
const ChipEntry* findChipByName(const char* text) {
    if (text == nullptr) return nullptr;
    std::string name;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '-' && *p != '_') name += *p;
    }
    if (name.size() >= 3 && lowerAscii(name[0]) == 'e' && lowerAscii(name[1]) == 's' && lowerAscii(name[2]) == 'p')
        name.erase(0, 3);
    const ChipEntry* best = nullptr;
    std::size_t bestLength = 0;
    for (const ChipEntry& row : kChipTable) {
        std::size_t n = comparedLength(row);
        if (matchesPrefix(row, name, n) && (best == nullptr || n > bestLength)) {
            best = &row;
            bestLength = n;
        }
    }
    return best;
}

std::uint8_t aliasChipId(std::uint8_t imageChipId) {
    for (const ChipAlias& alias : kChipAliases) {
        if (alias.from == imageChipId) return alias.to;
    }
    return imageChipId;
}

const StubEntry* findStubEntry(std::uint8_t imageChipId) {
    if (imageChipId == kChipNone) return nullptr;
    std::uint8_t id = aliasChipId(imageChipId);
    for (const StubEntry& row : kStubTable) {
        if (row.stubId == id) return &row;
    }
    return nullptr;
}

}  // namespace tamblor
