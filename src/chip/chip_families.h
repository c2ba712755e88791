// The families after the ESP32 (S2, S3, C3, C6, H2, C2, P4): where their
// eFuse blocks keep the factory MAC, revision, package and embedded memories,
// and what each has on board. All addresses are read-only shadow registers
// the ROM loader can read; nothing here reads outside them.
#pragma once

#include <cstdint>
#include <span>

namespace tamblor {

// `width` bits from bit `shift` of the word at `address`; width 0: no such field.
struct EfuseField {
    std::uint32_t address = 0;
    std::uint8_t shift = 0;
    std::uint8_t width = 0;
};

struct FamilyFacts {
    std::uint8_t chipId;             // image chip id, after folding pre-release ids
    const char* name;                // "ESP32-C3"
    std::uint32_t macWord0;          // the MAC's low four bytes
    std::uint32_t macWord1;          // bits 0-15: its first two bytes
    EfuseField majorLow, majorHigh;  // major = high << majorHighShift | low
    std::uint8_t majorHighShift;
    EfuseField minorLow, minorHigh;  // minor = high << minorHighShift | low
    std::uint8_t minorHighShift;
    EfuseField package;
    std::span<const char* const> packageNames;  // by package number; empty: the family's name
    const char* onBoard;                        // radios and cores
    EfuseField flashCap, psramCap;              // embedded memories (0: none)
    EfuseField psramCapHigh;                    // the PSRAM capacity's bit 2, kept apart
    std::span<const char* const> flashSizes;    // by capacity value; empty: size not known
    std::span<const char* const> psramSizes;
    std::uint32_t uartClockDivider;  // UART0 divider: the ROM clocks the UART from the crystal
    std::uint32_t dividerMask;       // its integer part; sixteenths in bits 20-23
    std::uint8_t crystals[2];        // the crystals the family takes (MHz), 0: no second one
};

// Null for the ESP8266, the ESP32 and chips not known.
const FamilyFacts* familyFacts(std::uint8_t imageChipId);

// Field value from the word it lives in.
constexpr std::uint32_t fieldValue(EfuseField field, std::uint32_t word) {
    return field.width == 0 ? 0 : (word >> field.shift) & ((1u << field.width) - 1u);
}

// The crystal of `facts` nearest to the UART clock the divider implies at `baud`.
unsigned nearestCrystal(const FamilyFacts& facts, std::uint32_t divider, std::uint32_t baud);

}  // namespace tamblor
