/*
 * Checks the chip and stub table lookups and the naming of memory regions as plain calls, with no
 * port or link. A search by name, magic or id answers with a row or null, and nameOf turns either
 * into text so that hits and misses share one table of cases. The region cases go through
 * describeRegions, which writes into a buffer the caller owns and also returns the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/chip_tables.h"
#include "image/memory_map.h"

namespace tamblor {
namespace {

std::string nameOf(const ChipEntry* row) { return row == nullptr ? "none" : row->name; }

// Case, hyphens and underscores do not count, and the ESP prefix may be left out. Separators go
// before the prefix is looked for: "E-S-P-8266" becomes "ESP8266", then "8266". A bare prefix or a
// text of separators alone finds nothing.
TEST(ChipTables, FindChipByName) {
    struct Case {
        const char* text;
        const char* row;
    } cases[] = {
        {"ESP32", "32"},       {"esp32", "32"},        {"32", "32"},          {"ESP8266", "8266"},
        {"8266", "8266"},      {"ESP32S3", "32S3"},    {"ESP32-S3", "32S3"},  {"esp32_s3", "32S3"},
        {"esp32c3", "32C3e2"}, {"ESP32C6", "32C6"},    {"ESP32C6B", "32C6b"}, {"ESP32-S3B2", "32S3b2"},
        {"ESP32H2", "32H2"},   {"esp32c2", "32C2e0"},  {"ESP32S2", "32S2"},   {"ESP32P4", "32P4"},
        {"ESP31", "none"},     {"ESP", "none"},        {"3", "none"},         {"", "none"},
        {"-_", "none"},        {"E-S-P-8266", "8266"},
    };
    for (const Case& c : cases) EXPECT_EQ(nameOf(findChipByName(c.text)), c.row) << c.text;
    EXPECT_EQ(findChipByName(nullptr), nullptr);
}

TEST(ChipTables, FindChipByMagicAndId) {
    EXPECT_EQ(nameOf(findChipByMagic(0x6921506F)), "32C3e2");
    EXPECT_EQ(nameOf(findChipByMagic(0x1B31506F)), "32C3e3");  // read from a running stub: no security info
    EXPECT_EQ(nameOf(findChipByMagic(0x4881606F)), "32C3e6");
    EXPECT_EQ(nameOf(findChipByMagic(0x4361606F)), "32C3e7");
    EXPECT_EQ(nameOf(findChipByMagic(0x00F01D83)), "32");
    // Zero is the magic of a row here, so it cannot mean "no magic"; kNoChipMagic does, and must
    // match no row.
    EXPECT_EQ(nameOf(findChipByMagic(0)), "32P4");
    EXPECT_EQ(findChipByMagic(kNoChipMagic), nullptr);
    EXPECT_EQ(findChipByMagic(0x12345678), nullptr);

    // An id cannot tell revisions apart as a magic does: 5 gives 32C3e2, the row that the name
    // "esp32c3" finds too.
    EXPECT_EQ(nameOf(findChipById(5)), "32C3e2");
    EXPECT_EQ(nameOf(findChipById(12)), "32C2e0");
    EXPECT_EQ(nameOf(findChipById(66)), "8266");
    EXPECT_EQ(findChipById(0), nullptr);
    EXPECT_EQ(findChipById(3), nullptr);
}

TEST(ChipTables, AliasesAndStubRows) {
    struct Case {
        std::uint8_t id;
        int stubId;  // -1: none
    } cases[] = {{4, 9}, {7, 13}, {10, 16}, {14, 16}, {66, 66}, {32, 32}, {5, 5}, {18, 18}, {3, -1}, {0, -1}};
    for (const Case& c : cases) {
        const StubEntry* row = findStubEntry(c.id);
        EXPECT_EQ(row == nullptr ? -1 : row->stubId, c.stubId) << int(c.id);
    }
    // Compares addresses, so the row for 66 has to stay first in kStubTable.
    EXPECT_EQ(findStubEntry(66), &kStubTable[0]);
    EXPECT_EQ(findStubEntry(32)->efuseReadBase, 0x3FF5A000u);
    EXPECT_EQ(aliasChipId(9), 9);
    EXPECT_EQ(aliasChipId(0), 0);
}

// The end of the asked range is inclusive, that of a region exclusive: for chip 66 a range ending
// at 0x3FFE8000 touches DRAM, one ending at 0x3FFE7FFF does not. No match gives an empty text, not
// empty brackets.
TEST(ChipTables, DescribeRegions) {
    struct Case {
        std::uint8_t chip;
        std::uint32_t start, end;
        const char* text;
    } cases[] = {
        {32, 0x3FFB0000, 0x3FFB0100, "[byte_accessible,DRAM]"},
        {66, 0x3FFE0000, 0x3FFE8000, "[DRAM]"},  // ends exactly at the region's start
        {66, 0x3FFD0000, 0x3FFE7FFF, ""},
        {66, 0x40108000, 0x40108010, ""},                             // starts at the exclusive end
        {18, 0x4FF00000, 0x4FF00010, "[DRAM,byte_accessible,IRAM]"},  // a map of its own, not the ESP32's
        {12, 0x4037C000, 0x4037C100, "[IRAM]"},
        {13, 0x40800000, 0x40800010, "[DRAM,byte_accessible,IRAM]"},
        {16, 0x42000000, 0x42000010, "[IROM]"},
        {7, 0x42000000, 0x42000010, "[IROM]"},  // pre-release C6 uses the C6 map
        {4, 0x42000000, 0x42000010, "[IROM]"},  // pre-release S3 uses the S3 map
        {5, 0x3FC80000, 0x3FC80100, "[DRAM]"},
        {5, 0x42000000, 0x42000010, "[IROM]"},
        {0, 0x3FFB0000, 0x3FFB0100, ""},
        {3, 0x3FFB0000, 0x3FFB0100, ""},
        {32, 0x60000000, 0x60000010, ""},
    };
    for (const Case& c : cases) {
        char out[kRegionTextSize];
        EXPECT_STREQ(describeRegions(out, c.chip, c.start, c.end), c.text) << int(c.chip) << " " << c.start;
    }
}

TEST(ChipTables, DescribeRegionsCutsLongText) {
    // The whole ESP32 address space touches every region: far more than 79 characters.
    char out[kRegionTextSize];
    describeRegions(out, 32, 0, 0xFFFFFFFF);
    // The cut leaves room for the terminating zero, and the regions named first are the ones kept.
    EXPECT_EQ(std::string(out).size(), kRegionTextSize - 1);
    EXPECT_EQ(std::string(out).rfind("[padding,DROM,EXTRAM_DATA,", 0), 0u);
}

}  // namespace
}  // namespace tamblor
