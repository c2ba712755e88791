#include "chip/efuse_check.h"

#include "base/console.h"
#include "base/messages.h"
#include "chip/chip_info.h"
#include "chip/registers.h"

namespace tamblor {

namespace {

constexpr std::uint32_t kEsp8266Otp0 = 0x3FF00050;   // words 0 to 3 follow each other
constexpr std::uint32_t kEsp32MacCrcA = 0x6001A040;  // A to D follow each other

constexpr std::uint8_t kCrc8Polynomial = 0x8C;  // 0x31 reflected
constexpr std::uint16_t kCrc16Polynomial = 0x1021;

std::uint8_t byteOf(std::uint32_t word, unsigned index) { return static_cast<std::uint8_t>(word >> (8 * index)); }

bool checkEsp8266(TargetLink& link) {
    std::uint32_t word[4];
    for (unsigned i = 0; i < 4; ++i) word[i] = readReg(link, kEsp8266Otp0 + 4 * i);
    const std::uint8_t high[3] = {byteOf(word[3], 0), byteOf(word[3], 1), byteOf(word[3], 2)};
    if (crc8(high, sizeof high) != byteOf(word[2], 3)) {
        printText("CRC8_H ERROR...");
        return false;
    }
    unsigned lowVersion = (word[1] >> 24) & 0x0F;
    printText("crc_low_version: 0x%X", lowVersion);
    if (lowVersion == 0 && byteOf(word[0], 2) != 0) {
        printText("CRC8_L V0 ERROR...");
        return false;
    }
    return true;
}

bool checkEsp32(TargetLink& link) {
    std::uint32_t a = readReg(link, kEsp32MacCrcA);
    std::uint32_t b = readReg(link, kEsp32MacCrcA + 4);
    std::uint32_t c = readReg(link, kEsp32MacCrcA + 8);
    std::uint32_t d = readReg(link, kEsp32MacCrcA + 12);
    const std::uint8_t bluetooth[6] = {byteOf(c, 1), byteOf(c, 2), byteOf(c, 3),
                                       byteOf(d, 0), byteOf(d, 1), byteOf(d, 2)};
    const std::uint8_t wifi[6] = {byteOf(a, 1), byteOf(a, 2), byteOf(a, 3), byteOf(b, 0), byteOf(b, 1), byteOf(b, 2)};
    if (byteOf(crc16(wifi, sizeof wifi), 0) != byteOf(a, 0)) {
        printText("WIFI CRC ERROR.");
        return false;
    }
    if (byteOf(crc16(bluetooth, sizeof bluetooth), 0) != byteOf(c, 0)) {
        printText("BT CRC ERROR");
        return false;
    }
    return true;
}

}  // namespace

std::uint8_t crc8(const std::uint8_t* data, std::size_t length) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int n = 0; n < 8; ++n)
            crc = (crc & 1u) ? static_cast<std::uint8_t>((crc >> 1) ^ kCrc8Polynomial) : crc >> 1;
    }
    return crc;
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int n = 0; n < 8; ++n)
            crc = (crc & 0x8000u) ? static_cast<std::uint16_t>((crc << 1) ^ kCrc16Polynomial)
                                  : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

bool checkEfuseCrc(TargetLink& link) {
    if (link.chipMagic == kMagicEsp8266) return checkEsp8266(link);
    if (link.chipMagic == kMagicEsp32) return checkEsp32(link);
    return false;
}

void runEfuseTest(TargetLink& link) {
    if (link.chipMagic != kMagicEsp8266 && link.chipMagic != kMagicEsp32)
        printMsgLine(msg::NoEfuseCheck, link.chip != nullptr ? link.chip->name : "?");
    bool passed = checkEfuseCrc(link);
    printText("res:%d", passed ? 1 : 0);
}

}  // namespace tamblor
