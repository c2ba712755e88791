#include "chip/chip_info.h"

#include "base/chip_tables.h"
#include "base/console.h"
#include "link/port.h"
#include "chip/chip_families.h"
#include "chip/registers.h"

namespace tamblor {

namespace {

// ESP32 eFuse words, as offsets from the chip's eFuse read base.
constexpr std::uint32_t kEfuseWord3 = 0x0C;
constexpr std::uint32_t kEfuseWord4 = 0x10;
constexpr std::uint32_t kEfuseWord5 = 0x14;
constexpr std::uint32_t kEfuseWord6 = 0x18;
constexpr std::uint32_t kEsp32EfuseBase = 0x3FF5A000;  // in case the stub row is missing
constexpr std::uint32_t kEsp32RevisionReg = 0x3FF6607C;
constexpr std::uint32_t kEsp32MacLow = 0x3FF5A004;
constexpr std::uint32_t kEsp32MacHigh = 0x3FF5A008;
constexpr std::uint32_t kEsp32UartClockDiv = 0x3FF40014;
constexpr std::uint32_t kEsp8266Otp0 = 0x3FF00050;  // words 0 to 3 follow each other
constexpr std::uint32_t kFortyMhzThreshold = 33000000;

constexpr std::uint32_t bit(std::uint32_t word, unsigned n) { return (word >> n) & 1u; }
constexpr std::uint32_t bits(std::uint32_t word, unsigned low, unsigned count) {
    return (word >> low) & ((1u << count) - 1u);
}

std::uint32_t efuseBase(const TargetLink& link) {
    return link.stub != nullptr ? link.stub->efuseReadBase : kEsp32EfuseBase;
}

std::uint32_t readEfuse(TargetLink& link, std::uint32_t offset) { return readReg(link, efuseBase(link) + offset); }

unsigned majorRevision(std::uint32_t word3, std::uint32_t word5, std::uint32_t revisionReg) {
    unsigned r = bit(revisionReg, 31) * 4 + bit(word5, 20) * 2 + bit(word3, 15);
    switch (r) {
    case 1: return 1;
    case 3: return 2;
    case 7: return 3;
    default: return 0;
    }
}

const char* packageModel(unsigned package, bool singleCore, unsigned major) {
    switch (package) {
    case 0: return singleCore ? "S0WDQ6" : "D0WDQ6";
    case 1: return singleCore ? "S0WD" : "D0WD";
    case 2: return "D2WD";
    case 4: return "U4WDH";
    case 5: return major == 3 ? "PICO-V3" : "PICO-D4";
    case 6: return "PICO-V3-02";
    case 7: return "D0WDR2";
    default: return "??";
    }
}

// The package bits of eFuse word 3 (bits 9-11 and bit 2), for the embedded memories.
constexpr std::uint32_t kPackageBitsMask = 0x0E04;
constexpr std::uint32_t kPackageD2wd = 0x0400, kPackageU4wdh = 0x0800, kPackagePicoD4 = 0x0A00;
constexpr std::uint32_t kPackagePicoV302 = 0x0C00;

constexpr const char* kCodingSchemes[] = {"None", "3/4", "Repeat (UNSUPPORTED)", "Invalid"};

constexpr unsigned kEsp8266Version = 4, kEsp8266ExVersion = 5;  // bits 13-15 of word 2
constexpr unsigned kEsp8285Bit = 4;                             // of word 0: flash in the package

const FamilyFacts* otherFamily(const TargetLink& link) {
    if (link.chip == nullptr || link.chipMagic == kMagicEsp32 || link.chipMagic == kMagicEsp8266) return nullptr;
    return familyFacts(link.chip->imageChipId);
}

std::uint32_t readField(TargetLink& link, EfuseField field) {
    return field.width == 0 ? 0 : fieldValue(field, readReg(link, field.address));
}

const char* nameIn(std::span<const char* const> names, std::uint32_t index) {
    return index < names.size() ? names[index] : nullptr;
}

char* describeOther(TargetLink& link, const FamilyFacts& facts, TextBuf& text) {
    std::uint32_t major = readField(link, facts.majorHigh) << facts.majorHighShift | readField(link, facts.majorLow);
    std::uint32_t minor = readField(link, facts.minorHigh) << facts.minorHighShift | readField(link, facts.minorLow);
    std::uint32_t package = readField(link, facts.package);
    const char* model = nameIn(facts.packageNames, package);
    if (model != nullptr) {
        appendFormat(text, "%s", model);
    } else if (facts.packageNames.empty()) {
        appendFormat(text, "%s", facts.name);
    } else {
        appendFormat(text, "%s (package %u)", facts.name, static_cast<unsigned>(package));
    }
    return appendFormat(text, " (revision v%u.%u)", static_cast<unsigned>(major), static_cast<unsigned>(minor));
}

// "Embedded Flash 4MB": the size when the family's field names it.
void appendEmbedded(TargetLink& link, TextBuf& text, const char* what, EfuseField field, EfuseField high,
                    std::span<const char* const> sizes) {
    constexpr unsigned kHighBitShift = 2;
    std::uint32_t value = readField(link, high) << kHighBitShift | readField(link, field);
    if (value == 0) return;
    const char* size = nameIn(sizes, value);
    if (size != nullptr && *size != '\0') {
        appendFormat(text, ", Embedded %s %s", what, size);
    } else {
        appendFormat(text, ", Embedded %s", what);
    }
}

// The ESP8266's low three MAC bytes and the manufacturer prefix.
// The model now stands in the description line.
std::uint64_t esp8266Mac(std::uint32_t word0, std::uint32_t word1, std::uint32_t word2, std::uint32_t word3) {
    if (bits(word2, 13, 3) != kEsp8266Version && bits(word2, 13, 3) != kEsp8266ExVersion) fatal("OTHER CHIPS...");
    std::uint64_t low = (static_cast<std::uint64_t>(bits(word1, 0, 16)) << 8) | bits(word0, 24, 8);
    std::uint64_t prefix = 0;
    if (bit(word2, 12)) {
        prefix = word3;
    } else {
        switch (bits(word1, 16, 8)) {
        case 0: prefix = 0x18FE34; break;
        case 1: prefix = 0xACD074; break;
        default: fatal("Unknown OUI");
        }
    }
    return (prefix << 24) + low;
}

}  // namespace

char* describeChip(TargetLink& link, char (&out)[kDescriptionSize]) {
    TextBuf text(out, kDescriptionSize);
    if (const FamilyFacts* facts = otherFamily(link)) return describeOther(link, *facts, text);
    if (link.chipMagic == kMagicEsp8266) {
        std::uint32_t word0 = readReg(link, kEsp8266Otp0);
        std::uint32_t word2 = readReg(link, kEsp8266Otp0 + 8);
        if (bit(word0, kEsp8285Bit)) return appendFormat(text, "ESP8285");
        return appendFormat(text, bits(word2, 13, 3) == kEsp8266Version ? "ESP8266" : "ESP8266EX");
    }
    if (link.chipMagic != kMagicEsp32) return appendFormat(text, "no description");
    std::uint32_t word3 = readEfuse(link, kEfuseWord3);
    std::uint32_t word5 = readEfuse(link, kEfuseWord5);
    std::uint32_t revisionReg = readReg(link, kEsp32RevisionReg);
    unsigned package = bits(word3, 9, 3) + (bit(word3, 2) ? 8u : 0u);
    unsigned major = majorRevision(word3, word5, revisionReg);
    unsigned minor = bits(word5, 24, 2);
    bool singleCore = bit(word3, 0) != 0;
    bool v3Suffix = (!singleCore && package <= 1 && major == 3) || package == 7;
    return appendFormat(text, "ESP32-%s%s (revision v%u.%u)", packageModel(package, singleCore, major),
                        v3Suffix ? "-V3" : "", major, minor);
}

char* describeFeatures(TargetLink& link, char (&out)[kFeaturesSize]) {
    TextBuf text(out, kFeaturesSize);
    if (const FamilyFacts* facts = otherFamily(link)) {
        appendFormat(text, "%s", facts->onBoard);
        appendEmbedded(link, text, "Flash", facts->flashCap, {}, facts->flashSizes);
        appendEmbedded(link, text, "PSRAM", facts->psramCap, facts->psramCapHigh, facts->psramSizes);
        return out;
    }
    if (link.chipMagic == kMagicEsp8266) {
        appendFormat(text, "WiFi");
        if (bit(readReg(link, kEsp8266Otp0), kEsp8285Bit)) appendFormat(text, ", Embedded Flash");
        return out;
    }
    if (link.chipMagic != kMagicEsp32) return out;
    appendFormat(text, "WiFi");
    std::uint32_t word3 = readEfuse(link, kEfuseWord3);
    std::uint32_t word4 = readEfuse(link, kEfuseWord4);
    std::uint32_t word6 = readEfuse(link, kEfuseWord6);
    if (!bit(word3, 1)) appendFormat(text, ", Bluetooth");
    appendFormat(text, ", %s Core", bit(word3, 0) ? "Single" : "Dual");
    if (bit(word3, 13)) appendFormat(text, ", %u MHz", bit(word3, 12) ? 160u : 240u);
    std::uint32_t package = word3 & kPackageBitsMask;
    if (package == kPackageD2wd || package == kPackageU4wdh || package == kPackagePicoD4) {
        appendFormat(text, ", Embedded %s", "Flash");
    } else if (package == kPackagePicoV302) {
        appendFormat(text, ", Embedded %s", "PSRAM");
        appendFormat(text, ", Embedded %s", "Flash");
    }
    if (bits(word4, 8, 5) != 0) appendFormat(text, ", VRef calibration in efuse");
    if (bit(word3, 14)) appendFormat(text, ", BLK3 partially reserved");
    return appendFormat(text, ", Coding Scheme: %s", kCodingSchemes[bits(word6, 0, 2)]);
}

unsigned crystalMhz(TargetLink& link) {
    std::uint32_t reg = 0, divisor = 0;
    if (const FamilyFacts* facts = otherFamily(link))
        return nearestCrystal(*facts, readReg(link, facts->uartClockDivider), portBaud(link));
    if (link.chipMagic == kMagicEsp8266) {
        reg = kEsp8266UartClockDiv;
        divisor = 2;
    } else if (link.chipMagic == kMagicEsp32) {
        reg = kEsp32UartClockDiv;
        divisor = 1;
    } else {
        return 0;
    }
    std::uint32_t baud = portBaud(link);  // the rate the port is at now
    std::uint32_t divider = readReg(link, reg) & kClockDividerMask;
    std::uint32_t estimate = (baud / divisor) * divider;
    return estimate > kFortyMhzThreshold ? 40 : 26;
}

std::uint64_t readMac(TargetLink& link) {
    if (const FamilyFacts* facts = otherFamily(link)) {
        std::uint32_t low = readReg(link, facts->macWord0);
        std::uint32_t high = readReg(link, facts->macWord1) & 0xFFFF;
        return (static_cast<std::uint64_t>(high) << 32) | low;
    }
    if (link.chipMagic == kMagicEsp32) {
        std::uint32_t low = readReg(link, kEsp32MacLow);
        std::uint32_t high = readReg(link, kEsp32MacHigh);
        return (static_cast<std::uint64_t>(high) << 32) | low;
    }
    if (link.chipMagic == kMagicEsp8266) {
        std::uint32_t word0 = readReg(link, kEsp8266Otp0);
        std::uint32_t word1 = readReg(link, kEsp8266Otp0 + 4);
        std::uint32_t word2 = readReg(link, kEsp8266Otp0 + 8);
        std::uint32_t word3 = readReg(link, kEsp8266Otp0 + 12);
        return esp8266Mac(word0, word1, word2, word3);
    }
    return 0;
}

char* formatMac(std::uint64_t mac, char (&out)[kMacTextSize]) {
    TextBuf text(out, kMacTextSize);
    appendFormat(text, "%02X", static_cast<unsigned>((mac >> 40) & 0xFF));
    for (int byte = 4; byte >= 0; --byte)
        appendFormat(text, ":%02X", static_cast<unsigned>((mac >> (8 * byte)) & 0xFF));
    return out;
}

}  // namespace tamblor
