/*
 * Holds the facts about the newer chip families as one table and answers two questions from it:
 * which row belongs to an image chip id, and which crystal a chip runs on. The rows are filled by
 * position, so their values must follow the field order of FamilyFacts. The name lists are indexed
 * by the raw eFuse field value, so the order of their entries carries meaning and a new one
 * belongs at its own value.
 */
#include "target/chip_families.h"

#include <array>

#include "base/catalogue.h"

namespace tamblor {

namespace {

// The package number is the index: 1 gives "ESP8685 (QFN28)".
constexpr const char* kC3Packages[] = {"ESP32-C3 (QFN32)", "ESP8685 (QFN28)", "ESP32-C3AZ (QFN32)", "ESP8686 (QFN24)"};
constexpr const char* kS3Packages[] = {"ESP32-S3 (QFN56)", "ESP32-S3-PICO (LGA56)"};
constexpr const char* kS2Packages[] = {"ESP32-S2", "ESP32-S2FH16", "ESP32-S2FH32"};
// Value 0 means no embedded memory, so its blank entry is there to keep the others in place: 1 is
// "4MB".
constexpr const char* kC3FlashSizes[] = {"", "4MB", "2MB", "1MB", "8MB"};
constexpr const char* kS3FlashSizes[] = {"", "8MB", "4MB"};
// The index has three bits, the top one from a separate field: high bit 1 with low bits 00 is 4,
// "4MB".
constexpr const char* kS3PsramSizes[] = {"", "8MB", "2MB", "16MB", "4MB"};
// The S2's flash field says only whether there is flash in the package.
constexpr const char* kS2Flash[] = {"", "2MB", "4MB"};

constexpr std::uint32_t kDivider12 = 0xFFF;
constexpr std::uint32_t kDivider20 = 0xFFFFF;

// clang-format off
constexpr std::array<FamilyFacts, 7> kFamilies{{
    {2, "ESP32-S2", 0x3F41A044, 0x3F41A048,
     {0x3F41A050, 18, 2}, {}, 0, {0x3F41A054, 4, 3}, {0x3F41A050, 20, 1}, 3,
     {0x3F41A054, 0, 4}, kS2Packages, "WiFi, Single Core",
     {0x3F41A054, 0, 4}, {}, {}, kS2Flash, {}, 0x3F400014, kDivider20, {40, 0}},
    {9, "ESP32-S3", 0x60007044, 0x60007048,
     {0x60007058, 24, 2}, {}, 0, {0x60007050, 18, 3}, {0x60007058, 23, 1}, 3,
     {0x60007050, 21, 3}, kS3Packages, "WiFi, BLE, Dual Core",
     {0x60007050, 27, 3}, {0x60007054, 3, 2}, {0x60007058, 19, 1}, kS3FlashSizes, kS3PsramSizes, 0x60000014, kDivider12, {40, 0}},
    {5, "ESP32-C3", 0x60008844, 0x60008848,
     {0x60008858, 24, 2}, {}, 0, {0x60008850, 18, 3}, {0x60008858, 23, 1}, 3,
     {0x60008850, 21, 3}, kC3Packages, "WiFi, BLE, Single Core",
     {0x60008850, 27, 3}, {}, {}, kC3FlashSizes, {}, 0x60000014, kDivider12, {40, 0}},
    {13, "ESP32-C6", 0x600B0844, 0x600B0848,
     {0x600B0850, 22, 2}, {}, 0, {0x600B0850, 18, 4}, {}, 0,
     {0x600B0850, 24, 3}, {}, "WiFi 6, BLE, 802.15.4, Single Core",
     {}, {}, {}, {}, {}, 0x60000014, kDivider12, {40, 0}},
    {16, "ESP32-H2", 0x600B0844, 0x600B0848,
     {0x600B0850, 21, 2}, {}, 0, {0x600B0850, 18, 3}, {}, 0,
     {0x600B0854, 0, 3}, {}, "BLE, 802.15.4, Single Core",
     {}, {}, {}, {}, {}, 0x60000014, kDivider12, {32, 0}},
    {12, "ESP32-C2", 0x60008840, 0x60008844,
     {0x60008844, 20, 2}, {}, 0, {0x60008844, 16, 4}, {}, 0,
     {0x60008844, 22, 3}, {}, "WiFi, BLE, Single Core, Embedded Flash",
     {}, {}, {}, {}, {}, 0x60000014, kDivider12, {26, 40}},
    {18, "ESP32-P4", 0x5012D044, 0x5012D048,
     {0x5012D04C, 4, 2}, {0x5012D04C, 23, 1}, 2, {0x5012D04C, 0, 4}, {}, 0,
     {0x5012D04C, 20, 3}, {}, "Dual Core",
     {}, {0x5012D04C, 13, 3}, {}, {}, {}, 0x500CA014, kDivider12, {40, 0}},
}};
// clang-format on

}  // namespace

const FamilyFacts* familyFacts(std::uint8_t imageChipId) {
    // Folded first, since the table lists a family under one id and a pre-release id would find no
    // row.
    std::uint8_t id = aliasChipId(imageChipId);
    for (const FamilyFacts& facts : kFamilies)
        if (facts.chipId == id) return &facts;
    return nullptr;
}

// Baud rate times divider gives back the UART clock. Divider 347 with fraction 3 at 115200 baud is
// 5555 sixteenths, so 39996000 Hz; with crystals of 26 and 40 MHz, 40 is the nearer.
unsigned nearestCrystal(const FamilyFacts& facts, std::uint32_t divider, std::uint32_t baud) {
    constexpr unsigned kFractionShift = 20;
    // Counting in sixteenths keeps the fraction until after the multiplication, and 64 bits leave
    // room for a large divider at a high rate.
    std::uint64_t sixteenths = std::uint64_t{divider & facts.dividerMask} * 16 + ((divider >> kFractionShift) & 0xF);
    std::uint64_t clockHz = sixteenths * baud / 16;
    unsigned best = facts.crystals[0];
    for (std::uint8_t mhz : facts.crystals) {
        if (mhz == 0) continue;
        auto distance = [clockHz](unsigned m) {
            std::uint64_t hz = std::uint64_t{m} * 1000000;
            // The smaller is taken from the larger, because an unsigned difference below zero
            // would wrap to a huge distance.
            return hz > clockHz ? hz - clockHz : clockHz - hz;
        };
        // On a tie the crystal listed first stays.
        if (distance(mhz) < distance(best)) best = mhz;
    }
    return best;
}

}  // namespace tamblor
