#include "efuse.h"

#include <array>

namespace tamblor::sim {
namespace {

using MacBytes = std::array<std::uint8_t, 6>;

MacBytes macBytes(std::uint64_t mac) {
    MacBytes b{};
    for (int i = 0; i < 6; ++i) b[i] = std::uint8_t(mac >> (40 - 8 * i));
    return b;
}

// A maker prefix of each family, and the same three low bytes for all.
struct DefaultMac {
    Family family;
    std::uint32_t oui;
};
constexpr DefaultMac DefaultMacs[] = {
    {Family::Esp8266, 0x18FE34}, {Family::Esp32, 0x240AC4},   {Family::Esp32S2, 0x7CDFA1},
    {Family::Esp32S3, 0xF412FA}, {Family::Esp32C3, 0x58CF79}, {Family::Esp32C6, 0x404CCA},
    {Family::Esp32H2, 0x6055F9}, {Family::Esp32C2, 0x083A8D}, {Family::Esp32P4, 0x30EDA0},
};
constexpr std::uint32_t DefaultMacLow = 0x123456;

// ESP8266: the two maker prefixes that word 1 selects; any other one is kept
// in word 3, flagged by bit 12 of word 2.
constexpr std::uint32_t Oui8266Primary = 0x18FE34;
constexpr std::uint32_t Oui8266Secondary = 0xACD074;
constexpr std::uint32_t Esp8266ChipVersionEx = 5;  // bits 13-15 of word 2

void addEsp8266(const MacBytes& m, RegisterValues& out) {
    const std::uint32_t oui = std::uint32_t(m[0]) << 16 | m[1] << 8 | m[2];
    const bool inWord3 = oui != Oui8266Primary && oui != Oui8266Secondary;
    const std::uint32_t word3 = inWord3 ? oui : 0;
    const std::uint8_t word3Bytes[3] = {std::uint8_t(word3), std::uint8_t(word3 >> 8), std::uint8_t(word3 >> 16)};
    const std::uint32_t word0 = std::uint32_t(m[5]) << 24;
    const std::uint32_t word1 = (oui == Oui8266Secondary ? 1u << 16 : 0u) | std::uint32_t(m[3]) << 8 | m[4];
    const std::uint32_t word2 = std::uint32_t(crc8Maxim(word3Bytes)) << 24 | Esp8266ChipVersionEx << 13 |
                                (inWord3 ? 1u << 12 : 0u);
    out.insert(out.end(), {{Esp8266Efuse, word0},
                           {Esp8266Efuse + 4, word1},
                           {Esp8266Efuse + 8, word2},
                           {Esp8266Efuse + 12, word3}});
}

// ESP32 revision bits (word 3 bit 15, word 5 bit 20, APB date bit 31) by ECO.
std::uint32_t esp32RevisionBits(std::uint8_t eco) {
    constexpr std::uint32_t ByEco[] = {0, 1, 3, 7};
    return ByEco[eco < 3 ? eco : 3];
}

// Check words of the Wi-Fi and Bluetooth MACs: three bytes in bits 8-31 of
// the first word behind the low byte of their CRC-16, three in the second.
void addCrcPair(std::uint32_t address, const MacBytes& m, RegisterValues& out) {
    const std::uint32_t first = std::uint32_t(m[0]) << 8 | std::uint32_t(m[1]) << 16 | std::uint32_t(m[2]) << 24 |
                                (crc16Xmodem(m) & 0xFF);
    const std::uint32_t second = std::uint32_t(m[3]) | std::uint32_t(m[4]) << 8 | std::uint32_t(m[5]) << 16;
    out.insert(out.end(), {{address, first}, {address + 4, second}});
}

void addEsp32(const ChipConfig& config, const MacBytes& m, RegisterValues& out) {
    constexpr std::uint32_t PackageD0WD = 1;
    constexpr std::uint32_t RatedFrequency = 1u << 13;  // bit 12 clear: 240 MHz
    constexpr std::uint32_t VrefCalibration = 0x0Au << 8;
    constexpr std::uint32_t ApbDate = 0x16042000;
    const std::uint32_t r = esp32RevisionBits(config.eco);
    const std::uint32_t word1 = std::uint32_t(m[2]) << 24 | std::uint32_t(m[3]) << 16 | m[4] << 8 | m[5];
    const std::uint32_t word2 = std::uint32_t(crc8Maxim(m)) << 16 | std::uint32_t(m[0]) << 8 | m[1];
    const std::uint32_t word3 = PackageD0WD << 9 | RatedFrequency | (r & 1 ? 1u << 15 : 0u);
    const std::uint32_t word5 = r & 2 ? 1u << 20 : 0u;
    MacBytes bt = m;
    bt[5] = std::uint8_t(bt[5] + 2);  // the Bluetooth MAC follows the Wi-Fi one
    for (std::uint32_t base : {Esp32Efuse, Esp32EfuseAlias}) {
        out.insert(out.end(), {{base + 4, word1},
                               {base + 8, word2},
                               {base + 12, word3},
                               {base + 16, VrefCalibration},
                               {base + 20, word5},
                               {base + 24, 0}});
        addCrcPair(base + 0x40, m, out);
        addCrcPair(base + 0x48, bt, out);
    }
    out.push_back({Esp32ApbDate, ApbDate | (r & 4 ? 0x80000000u : 0u)});
}

// Where the families after the ESP32 keep the wafer revision: the minor
// number's low bits (the ECO the chip is set up with goes there) and the word
// that holds the major number, which stays 0.
struct RevisionField {
    Family family;
    std::uint32_t minorWord;
    unsigned minorShift;
    unsigned minorBits;
};
constexpr RevisionField RevisionFields[] = {
    {.family = Family::Esp32S2, .minorWord = 0x3F41A054, .minorShift = 4, .minorBits = 3},
    {.family = Family::Esp32S3, .minorWord = 0x60007050, .minorShift = 18, .minorBits = 3},
    {.family = Family::Esp32C3, .minorWord = 0x60008850, .minorShift = 18, .minorBits = 3},
    {.family = Family::Esp32C6, .minorWord = 0x600B0850, .minorShift = 18, .minorBits = 4},
    {.family = Family::Esp32H2, .minorWord = 0x600B0850, .minorShift = 18, .minorBits = 3},
    {.family = Family::Esp32C2, .minorWord = 0x60008844, .minorShift = 16, .minorBits = 4},
    {.family = Family::Esp32P4, .minorWord = 0x5012D04C, .minorShift = 0, .minorBits = 4},
};

void addLaterFamily(const ChipConfig& config, const FamilyInfo& info, const MacBytes& m, RegisterValues& out) {
    std::uint32_t macHigh = std::uint32_t(m[0]) << 8 | m[1];
    std::uint32_t revisionWord = 0, revision = 0;
    for (const RevisionField& f : RevisionFields) {
        if (f.family != config.family) continue;
        revisionWord = f.minorWord;
        revision = (config.eco & ((1u << f.minorBits) - 1)) << f.minorShift;
    }
    // The C2 keeps its revision in the MAC's second word.
    if (revisionWord == info.macHigh) macHigh |= revision;
    out.push_back({info.macLow, std::uint32_t(m[2]) << 24 | std::uint32_t(m[3]) << 16 | m[4] << 8 | m[5]});
    out.push_back({info.macHigh, macHigh});
    if (revisionWord != 0 && revisionWord != info.macHigh) out.push_back({revisionWord, revision});
}

}  // namespace

std::uint8_t crc8Maxim(ByteView data) {
    std::uint8_t crc = 0;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = crc & 1 ? std::uint8_t((crc >> 1) ^ 0x8C) : std::uint8_t(crc >> 1);
    }
    return crc;
}

std::uint16_t crc16Xmodem(ByteView data) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : data) {
        crc ^= std::uint16_t(b << 8);
        for (int i = 0; i < 8; ++i) crc = crc & 0x8000 ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

ChipConfig defaultConfig(Family family) {
    const FamilyInfo& info = familyInfo(family);
    ChipConfig config;
    config.family = family;
    config.eco = info.defaultEco;
    config.crystalMhz = info.defaultCrystalMhz;
    for (const DefaultMac& entry : DefaultMacs)
        if (entry.family == family) config.mac = std::uint64_t(entry.oui) << 24 | DefaultMacLow;
    return config;
}

RegisterValues identityRegisters(const ChipConfig& config) {
    const FamilyInfo& info = familyInfo(config.family);
    const MacBytes m = macBytes(config.mac);
    RegisterValues out{{DetectAddress, detectMagic(info, config.eco)}};
    if (config.family == Family::Esp8266) {
        addEsp8266(m, out);
    } else if (config.family == Family::Esp32) {
        addEsp32(config, m, out);
    } else {
        addLaterFamily(config, info, m, out);
    }
    out.insert(out.end(), config.registerOverrides.begin(), config.registerOverrides.end());
    return out;
}

}  // namespace tamblor::sim
