// get_security_info and chip_id: what the ROM loader says about the chip's
// security set-up and identity.
#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "base/chip_tables.h"
#include "link/command.h"
#include "chip/chip_info.h"
#include "chip/registers.h"
#include "chip/security_info.h"
#include "chip/chip_actions.h"

namespace tamblor {

namespace {

// What each flag bit of the security information says, bit 0 first.
constexpr const char* kFlagMeanings[] = {
    "secure boot enabled",
    "secure boot aggressive revoke",
    "secure download mode",
    "secure boot key 0 revoked",
    "secure boot key 1 revoked",
    "secure boot key 2 revoked",
    "JTAG disabled by software",
    "JTAG disabled in hardware",
    "USB disabled",
    "download mode data cache disabled",
    "download mode instruction cache disabled",
};

bool hasSecurityInfo(const TargetLink& link) {
    return link.chipMagic != kMagicEsp8266 && link.chipMagic != kMagicEsp32;
}

// Flash encryption is on while the count has an odd number of bits set.
bool encryptionOn(std::uint8_t count) {
    unsigned bits = 0;
    for (; count != 0; count &= static_cast<std::uint8_t>(count - 1)) ++bits;
    return bits % 2 == 1;
}

// The ESP8266 SDK's chip id: the factory MAC's last three bytes and the check byte beside them.
constexpr std::uint32_t kEsp8266Efuse0 = 0x3FF00050, kEsp8266Efuse1 = 0x3FF00054;

}  // namespace

bool runGetSecurityInfo(TargetLink& link, CommandOptions&, ActionArgs) {
    if (!hasSecurityInfo(link)) {
        printMsgLine(msg::NoSecurityInfo, link.chip->name);
        return false;
    }
    const SecurityAnswer answer = querySecurityInfo(link);
    const std::optional<SecurityInfo>& info = answer.info;
    if (!info) {
        printMsgLine(msg::SecurityInfoFailed, reasonText(answer.error).c_str());
        return false;
    }
    printMsgLine(msg::SecurityFlags, static_cast<unsigned>(info->flags));
    for (unsigned bit = 0; bit < std::size(kFlagMeanings); ++bit)
        if (info->flags & (1u << bit)) printLine("  %s", kFlagMeanings[bit]);
    printMsgLine(encryptionOn(info->flashCryptCount) ? msg::FlashCryptCountOn : msg::FlashCryptCountOff,
                 static_cast<unsigned>(info->flashCryptCount));
    std::string purposes;
    for (std::uint8_t purpose : info->keyPurposes) purposes += (purposes.empty() ? "" : ", ") + std::to_string(purpose);
    printMsgLine(msg::KeyPurposes, purposes.c_str());
    if (info->hasChipId) {
        printMsgLine(msg::ChipIdNumber, static_cast<unsigned>(info->chipId));
        printMsgLine(msg::ChipEco, static_cast<unsigned>(info->eco));
    }
    return true;
}

bool runChipId(TargetLink& link, CommandOptions&, ActionArgs) {
    if (link.chipMagic == kMagicEsp8266) {
        std::uint32_t word0 = readReg(link, kEsp8266Efuse0);
        std::uint32_t word1 = readReg(link, kEsp8266Efuse1);
        printMsgLine(msg::ChipIdWord, static_cast<unsigned>((word0 >> 24) | (word1 & 0xFFFFFF) << 8));
        return true;
    }
    if (hasSecurityInfo(link)) {
        const std::optional<SecurityInfo> info = querySecurityInfo(link).info;
        if (info && info->hasChipId) printMsgLine(msg::ChipIdNumber, static_cast<unsigned>(info->chipId));
    }
    char mac[kMacTextSize];
    printMsgLine(msg::UniqueId, formatMac(readMac(link), mac));
    return true;
}

}  // namespace tamblor
