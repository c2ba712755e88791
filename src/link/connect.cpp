#include "link/connect.h"

#include <array>

#include "app/console.h"
#include "image/catalogue.h"
#include "link/command.h"
#include "link/port.h"
#include "link/wire.h"
#include "settings/settings.h"
#include "target/chip_info.h"
#include "target/registers.h"
#include "target/security_info.h"

namespace tamblor {

namespace {

constexpr MsgId kMsgUnknownChip = 512;
constexpr MsgId kMsgDetected = 513;
constexpr MsgId kMsgFeatures = 514;
constexpr MsgId kMsgCrystal = 515;
constexpr MsgId kMsgMac = 516;
constexpr MsgId kMsgCannotSetBaud = 523;
constexpr MsgId kMsgConnect = 524;
constexpr MsgId kMsgConnectFailed = 525;

constexpr unsigned kResetPulseMs = 50;
constexpr unsigned kBootWaitMs = 100;
constexpr unsigned kRateSettleMs = 50;
constexpr std::uint32_t kChipIdRegister = 0x40001000;  // detection when the security info has no chip id

void resetIntoLoader(TargetLink& link) {
    using platform::ModemLine;
    setModemLine(link, ModemLine::Dtr, false);
    setModemLine(link, ModemLine::Rts, true);
    linkSleep(link, kResetPulseMs);
    printChar('.');
    setModemLine(link, ModemLine::Dtr, true);
    setModemLine(link, ModemLine::Rts, false);
    linkSleep(link, kResetPulseMs);
    printChar('.');
    setModemLine(link, ModemLine::Dtr, false);
}

bool synchronise(TargetLink& link, std::uint32_t requestedBaud) {
    return sync(link, kSyncTriesConnect) || switchLocalBaud(link, link.rememberedBaud, kSyncTriesConnect) ||
           switchLocalBaud(link, kFallbackBaud, kSyncTriesConnect) ||
           switchLocalBaud(link, requestedBaud, kSyncTriesConnect);
}

// The chip id from the security info, or on older ROMs the id register.
// The security info's revision (ECO) when the value came from it.
std::optional<std::uint32_t> readDetectionValue(TargetLink& link) {
    std::optional<std::uint32_t> eco;
    std::optional<SecurityInfo> info = querySecurityInfo(link);
    if (info && info->hasChipId) {
        link.chipMagic = info->chipId;
        eco = info->eco;
    }
    link.lastError = ErrNone;
    if (link.chipMagic == kNoChipMagic) {
        link.chipMagic = readReg(link, kChipIdRegister);
        eco.reset();
    }
    return eco;
}

// Newer ROMs report the image chip id in the security info, not one of the
// register values the table lists: such an id is looked up as an id too, in
// the row of the revision the ROM names.
const ChipEntry* identifyChip(std::uint32_t magic, std::optional<std::uint32_t> eco) {
    constexpr std::uint32_t kLargestChipId = 0xFF;
    if (const ChipEntry* chip = findChipByMagic(magic)) return chip;
    if (eco && magic <= kLargestChipId) return findChipByIdAndEco(static_cast<std::uint8_t>(magic), *eco);
    return nullptr;
}

bool moveToRequestedBaud(TargetLink& link, std::uint32_t requestedBaud) {
    if (link.currentBaud == requestedBaud) {
        printLine("Current baudrate is %u", static_cast<unsigned>(requestedBaud));
        return true;
    }
    std::size_t n = printText("Change baudrate from %u to %u", static_cast<unsigned>(link.currentBaud),
                              static_cast<unsigned>(requestedBaud));
    g_console.column = static_cast<std::uint8_t>(n);
    printChar(' ');
    if (!changeBaud(link, requestedBaud)) return false;
    printChar(' ');
    printLine("done.");
    return true;
}

void reportChip(TargetLink& link) {
    char features[kFeaturesSize];
    printMsgLine(kMsgFeatures, describeFeatures(link, features));
    printMsgLine(kMsgCrystal, crystalMhz(link));
    char mac[kMacTextSize];
    printMsgLine(kMsgMac, formatMac(readMac(link), mac));
}

}  // namespace

bool sync(TargetLink& link, unsigned tries) {
    while (tries != 0) {
        link.lastError = ErrNone;
        printChar('.');
        std::optional<Response> reply = command(link, SYNC, kSyncPayload, 0, kCommandTimeoutMs, true);
        if (reply) {
            link.stubRunning = reply->value() == 0;
            if (link.stubRunning) link.statusLength = kShortStatusLength;
            return true;
        }
        // A port that takes no bytes gets one more try, not all of them.
        constexpr unsigned kTriesAfterWriteTimeout = 2;
        if (link.lastError == ErrWriteTimeout && tries > kTriesAfterWriteTimeout) tries = kTriesAfterWriteTimeout;
        --tries;
    }
    return false;
}

bool switchLocalBaud(TargetLink& link, std::uint32_t baud, unsigned tries) {
    if (baud == link.currentBaud || baud == 0) return false;
    if (!setBaudRate(link, baud)) return false;
    printChar('*');
    linkSleep(link, kRateSettleMs);
    purgeInput(link);
    if (!sync(link, tries)) return false;
    link.currentBaud = baud;
    link.rememberedBaud = baud;
    (void)writeLastBaud(baud);
    return true;
}

bool changeBaud(TargetLink& link, std::uint32_t baud) {
    if (link.chip->imageChipId == kChipEsp8266) return true;  // its loader follows the host's rate by itself
    // A request lost or damaged on the way leaves the chip at the old rate,
    // where a SYNC still finds it: then it is asked once more.
    constexpr unsigned kChangeTries = 2, kSyncTriesBack = 4;
    for (unsigned attempt = 1;; ++attempt) {
        std::uint8_t payload[8];
        putU32(payload, baud);
        putU32(payload + 4, link.stubRunning ? link.currentBaud : 0);
        if (!command(link, CHANGE_BAUDRATE, payload, 0, kCommandTimeoutMs, true))
            printMsgLine(kMsgCannotSetBaud, static_cast<unsigned>(baud));
        if (switchLocalBaud(link, baud, kSyncTriesAfterChange)) return true;
        printMsgLine(kMsgCannotSetBaud, static_cast<unsigned>(baud));
        (void)setBaudRate(link, link.currentBaud);
        if (attempt == kChangeTries || !sync(link, kSyncTriesBack)) return false;
    }
}

bool connect(TargetLink& link, std::uint32_t requestedBaud) {
    printMsg(kMsgConnect);
    resetIntoLoader(link);
    setReadTimeout(link, kCommandTimeoutMs);
    linkSleep(link, kBootWaitMs);
    if (!synchronise(link, requestedBaud)) {
        printMsgLine(kMsgConnectFailed);
        return false;
    }
    std::optional<std::uint32_t> eco = readDetectionValue(link);
    link.chip = identifyChip(link.chipMagic, eco);
    if (link.chip == nullptr) {
        printMsgLine(kMsgUnknownChip);
        return false;
    }
    if (link.statusLength == 0)
        link.statusLength = link.chipMagic == kMagicEsp8266 ? kShortStatusLength : kLongStatusLength;
    link.stub = findStubEntry(link.chip->imageChipId);
    char description[kDescriptionSize];
    printMsgLine(kMsgDetected, link.chip->name, describeChip(link, description));
    if (!moveToRequestedBaud(link, requestedBaud)) return false;
    reportChip(link);
    return true;
}

}  // namespace tamblor
