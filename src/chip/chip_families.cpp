#include "chip/chip_families.h"

#include <array>

#include "base/chip_tables.h"

namespace tamblor {

namespace {

constexpr const char* kC3Packages[] = {"ESP32-C3 (QFN32)", "ESP8685 (QFN28)", "ESP32-C3AZ (QFN32)", "ESP8686 (QFN24)"};
constexpr const char* kS3Packages[] = {"ESP32-S3 (QFN56)", "ESP32-S3-PICO (LGA56)"};
constexpr const char* kS2Packages[] = {"ESP32-S2", "ESP32-S2FH16", "ESP32-S2FH32"};
constexpr const char* kC3FlashSizes[] = {"", "4MB", "2MB", "1MB", "8MB"};
constexpr const char* kS3FlashSizes[] = {"", "8MB", "4MB"};
constexpr const char* kS3PsramSizes[] = {"", "8MB", "2MB", "16MB", "4MB"};
// The S2's flash field says only whether there is flash in the package.
constexpr const char* kS2Flash[] = {"", "2MB", "4MB"};

constexpr std::uint32_t kDivider12 = 0xFFF;
constexpr std::uint32_t kDivider20 = 0xFFFFF;

constexpr std::array<FamilyFacts, 7> kFamilies{{
    {.chipId = 2,
     .name = "ESP32-S2",
     .macWord0 = 0x3F41A044,
     .macWord1 = 0x3F41A048,
     .majorLow = {.address = 0x3F41A050, .shift = 18, .width = 2},
     .majorHighShift = 0,
     .minorLow = {.address = 0x3F41A054, .shift = 4, .width = 3},
     .minorHigh = {.address = 0x3F41A050, .shift = 20, .width = 1},
     .minorHighShift = 3,
     .package = {.address = 0x3F41A054, .shift = 0, .width = 4},
     .packageNames = kS2Packages,
     .onBoard = "WiFi, Single Core",
     .flashCap = {.address = 0x3F41A054, .shift = 0, .width = 4},
     .flashSizes = kS2Flash,
     .uartClockDivider = 0x3F400014,
     .dividerMask = kDivider20,
     .crystals = {40, 0}},
    {.chipId = 9,
     .name = "ESP32-S3",
     .macWord0 = 0x60007044,
     .macWord1 = 0x60007048,
     .majorLow = {.address = 0x60007058, .shift = 24, .width = 2},
     .majorHighShift = 0,
     .minorLow = {.address = 0x60007050, .shift = 18, .width = 3},
     .minorHigh = {.address = 0x60007058, .shift = 23, .width = 1},
     .minorHighShift = 3,
     .package = {.address = 0x60007050, .shift = 21, .width = 3},
     .packageNames = kS3Packages,
     .onBoard = "WiFi, BLE, Dual Core",
     .flashCap = {.address = 0x60007050, .shift = 27, .width = 3},
     .psramCap = {.address = 0x60007054, .shift = 3, .width = 2},
     .psramCapHigh = {.address = 0x60007058, .shift = 19, .width = 1},
     .flashSizes = kS3FlashSizes,
     .psramSizes = kS3PsramSizes,
     .uartClockDivider = 0x60000014,
     .dividerMask = kDivider12,
     .crystals = {40, 0}},
    {.chipId = 5,
     .name = "ESP32-C3",
     .macWord0 = 0x60008844,
     .macWord1 = 0x60008848,
     .majorLow = {.address = 0x60008858, .shift = 24, .width = 2},
     .majorHighShift = 0,
     .minorLow = {.address = 0x60008850, .shift = 18, .width = 3},
     .minorHigh = {.address = 0x60008858, .shift = 23, .width = 1},
     .minorHighShift = 3,
     .package = {.address = 0x60008850, .shift = 21, .width = 3},
     .packageNames = kC3Packages,
     .onBoard = "WiFi, BLE, Single Core",
     .flashCap = {.address = 0x60008850, .shift = 27, .width = 3},
     .flashSizes = kC3FlashSizes,
     .uartClockDivider = 0x60000014,
     .dividerMask = kDivider12,
     .crystals = {40, 0}},
    {.chipId = 13,
     .name = "ESP32-C6",
     .macWord0 = 0x600B0844,
     .macWord1 = 0x600B0848,
     .majorLow = {.address = 0x600B0850, .shift = 22, .width = 2},
     .majorHighShift = 0,
     .minorLow = {.address = 0x600B0850, .shift = 18, .width = 4},
     .minorHighShift = 0,
     .package = {.address = 0x600B0850, .shift = 24, .width = 3},
     .onBoard = "WiFi 6, BLE, 802.15.4, Single Core",
     .uartClockDivider = 0x60000014,
     .dividerMask = kDivider12,
     .crystals = {40, 0}},
    {.chipId = 16,
     .name = "ESP32-H2",
     .macWord0 = 0x600B0844,
     .macWord1 = 0x600B0848,
     .majorLow = {.address = 0x600B0850, .shift = 21, .width = 2},
     .majorHighShift = 0,
     .minorLow = {.address = 0x600B0850, .shift = 18, .width = 3},
     .minorHighShift = 0,
     .package = {.address = 0x600B0854, .shift = 0, .width = 3},
     .onBoard = "BLE, 802.15.4, Single Core",
     .uartClockDivider = 0x60000014,
     .dividerMask = kDivider12,
     .crystals = {32, 0}},
    {.chipId = 12,
     .name = "ESP32-C2",
     .macWord0 = 0x60008840,
     .macWord1 = 0x60008844,
     .majorLow = {.address = 0x60008844, .shift = 20, .width = 2},
     .majorHighShift = 0,
     .minorLow = {.address = 0x60008844, .shift = 16, .width = 4},
     .minorHighShift = 0,
     .package = {.address = 0x60008844, .shift = 22, .width = 3},
     .onBoard = "WiFi, BLE, Single Core, Embedded Flash",
     .uartClockDivider = 0x60000014,
     .dividerMask = kDivider12,
     .crystals = {26, 40}},
    {.chipId = 18,
     .name = "ESP32-P4",
     .macWord0 = 0x5012D044,
     .macWord1 = 0x5012D048,
     .majorLow = {.address = 0x5012D04C, .shift = 4, .width = 2},
     .majorHigh = {.address = 0x5012D04C, .shift = 23, .width = 1},
     .majorHighShift = 2,
     .minorLow = {.address = 0x5012D04C, .shift = 0, .width = 4},
     .minorHighShift = 0,
     .package = {.address = 0x5012D04C, .shift = 20, .width = 3},
     .onBoard = "Dual Core",
     .psramCap = {.address = 0x5012D04C, .shift = 13, .width = 3},
     .uartClockDivider = 0x500CA014,
     .dividerMask = kDivider12,
     .crystals = {40, 0}},
}};

}  // namespace

const FamilyFacts* familyFacts(std::uint8_t imageChipId) {
    std::uint8_t id = aliasChipId(imageChipId);
    for (const FamilyFacts& facts : kFamilies)
        if (facts.chipId == id) return &facts;
    return nullptr;
}

unsigned nearestCrystal(const FamilyFacts& facts, std::uint32_t divider, std::uint32_t baud) {
    constexpr unsigned kFractionShift = 20;
    std::uint64_t sixteenths = std::uint64_t{divider & facts.dividerMask} * 16 + ((divider >> kFractionShift) & 0xF);
    std::uint64_t clockHz = sixteenths * baud / 16;
    unsigned best = facts.crystals[0];
    for (std::uint8_t mhz : facts.crystals) {
        if (mhz == 0) continue;
        auto distance = [clockHz](unsigned m) {
            std::uint64_t hz = std::uint64_t{m} * 1000000;
            return hz > clockHz ? hz - clockHz : clockHz - hz;
        };
        if (distance(mhz) < distance(best)) best = mhz;
    }
    return best;
}

}  // namespace tamblor
