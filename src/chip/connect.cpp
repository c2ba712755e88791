#include "chip/connect.h"

#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "link/command.h"
#include "link/port.h"
#include "link/sync.h"
#include "link/wire.h"
#include "settings/settings.h"
#include "chip/chip_info.h"
#include "chip/loader_divider.h"
#include "chip/registers.h"
#include "chip/security_info.h"

namespace tamblor {

namespace {

// How long EN is held low, and IO0 after it while the chip boots into its loader.
constexpr unsigned kResetPulseMs = 50;
constexpr std::uint32_t kChipIdRegister = 0x40001000;  // detection when the security info has no chip id

// One sequence for both kinds of board:
// - the usual two-transistor circuit holds EN low while RTS alone is asserted
//   and IO0 low while DTR alone is; EN's capacitor keeps it rising a few
//   milliseconds after "both", so the step on to "DTR only" has IO0 low when
//   the chip samples it;
// - the USB-Serial-JTAG reads the lines itself (technical reference manuals,
//   chapter "USB Serial/JTAG Controller"): DTR alone sets its download flag,
//   neither line clears it, RTS alone resets the chip, which boots into its
//   loader when the flag is set. So the sequence begins with DTR alone and
//   passes through "both", never "neither", on its way to RTS alone.
// A port without the lines resets nothing, so it is not kept waiting for the pulses.
void resetIntoLoader(TargetLink& link) {
    using platform::ModemLine;
    const bool lines = setModemLine(link, ModemLine::Dtr, true);
    setModemLine(link, ModemLine::Rts, true);
    setModemLine(link, ModemLine::Dtr, false);
    if (lines) linkSleep(link, kResetPulseMs);
    printChar('.');
    setModemLine(link, ModemLine::Dtr, true);
    setModemLine(link, ModemLine::Rts, false);
    if (lines) linkSleep(link, kResetPulseMs);
    printChar('.');
    setModemLine(link, ModemLine::Dtr, false);
}

}  // namespace

// EN pulsed low through RTS with IO0 (DTR) released: the auto-reset circuit and the
// USB-Serial-JTAG both boot the chip from flash.
void resetIntoApplication(TargetLink& link) {
    constexpr unsigned kApplicationResetPulseMs = 100;
    using platform::ModemLine;
    setModemLine(link, ModemLine::Dtr, false);
    if (setModemLine(link, ModemLine::Rts, true)) linkSleep(link, kApplicationResetPulseMs);
    setModemLine(link, ModemLine::Rts, false);
}

namespace {

// A port whose rate is the server's is tried at that rate alone.
bool synchronise(TargetLink& link, std::uint32_t requestedBaud) {
    if (link.port.driver->fixedRate) return sync(link, kSyncTriesConnect);
    return sync(link, kSyncTriesConnect) || switchLocalBaud(link, link.rememberedBaud, kSyncTriesConnect) ||
           switchLocalBaud(link, kFallbackBaud, kSyncTriesConnect) ||
           switchLocalBaud(link, requestedBaud, kSyncTriesConnect);
}

// The chip id from the security info, or on older ROMs the id register.
// The security info's revision (ECO) when the value came from it.
std::optional<std::uint32_t> readDetectionValue(TargetLink& link) {
    std::optional<std::uint32_t> eco;
    const std::optional<SecurityInfo> info = querySecurityInfo(link).info;
    if (info && info->hasChipId) {
        link.chipMagic = info->chipId;
        eco = info->eco;
    }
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

// A loader that did not arrive at the new rate is looked for at the old one, and after a reset
// into it; the stub moves the rate once it runs.
bool keepLoaderRate(TargetLink& link, std::uint32_t requestedBaud) {
    constexpr unsigned kSyncTriesBack = 4;
    printMsgLine(msg::CannotSetBaud, static_cast<unsigned>(requestedBaud));
    bool found = sync(link, kSyncTriesBack);
    if (!found) {
        resetIntoLoader(link);
        found = sync(link, kSyncTriesConnect);
    }
    if (!found) {
        printMsgLine(msg::ConnectFailed);
        return false;
    }
    printChar(' ');
    printMsgLine(msg::LoaderKeepsBaud, static_cast<unsigned>(link.currentBaud), static_cast<unsigned>(requestedBaud));
    return true;
}

bool moveToBaud(TargetLink& link, std::uint32_t requestedBaud) {
    if (link.currentBaud == requestedBaud) {
        printLine("Current baudrate is %u", static_cast<unsigned>(requestedBaud));
        return true;
    }
    printText("Change baudrate from %u to %u", static_cast<unsigned>(link.currentBaud),
              static_cast<unsigned>(requestedBaud));
    printChar(' ');
    // The ESP8266's ROM loader knows no CHANGE_BAUDRATE; its UART divider is written instead.
    if (link.chip->imageChipId == kChipEsp8266 && !link.stubRunning) {
        if (!changeLoaderDivider(link, requestedBaud)) return keepLoaderRate(link, requestedBaud);
    } else if (!changeBaud(link, requestedBaud)) {
        return false;
    }
    printChar(' ');
    printLine("done.");
    return true;
}

void reportChip(TargetLink& link) {
    char features[kFeaturesSize];
    printMsgLine(msg::Features, describeFeatures(link, features));
    printMsgLine(msg::Crystal, crystalMhz(link));
    char mac[kMacTextSize];
    printMsgLine(msg::Mac, formatMac(readMac(link), mac));
}

bool connectSequence(TargetLink& link, std::uint32_t requestedBaud) {
    printMsg(msg::Connect);
    resetIntoLoader(link);
    // No pause for the boot: a SYNC sent before the loader listens goes unanswered and is sent again.
    setReadTimeout(link, kCommandTimeoutMs);
    if (!synchronise(link, requestedBaud)) {
        printMsgLine(msg::ConnectFailed);
        printMsgLine(msg::HoldBootAdvice);
        return false;
    }
    std::optional<std::uint32_t> eco = readDetectionValue(link);
    link.chip = identifyChip(link.chipMagic, eco);
    if (link.chip == nullptr) {
        printMsgLine(msg::UnknownMicrocontroller);
        return false;
    }
    if (link.statusLength == 0)
        link.statusLength = link.chipMagic == kMagicEsp8266 ? kShortStatusLength : kLongStatusLength;
    link.stub = findStubEntry(link.chip->imageChipId);
    char description[kDescriptionSize];
    printMsgLine(msg::Detected, link.chip->name, describeChip(link, description));
    if (link.port.driver->fixedRate && requestedBaud != link.currentBaud) {
        printMsgLine(msg::NetFixedRate, static_cast<unsigned>(link.currentBaud));
        requestedBaud = link.currentBaud;
    }
    if (link.port.chipsOwnUsb && requestedBaud != link.currentBaud) {
        printMsgLine(msg::UsbFixedRate, static_cast<unsigned>(link.currentBaud));
        requestedBaud = link.currentBaud;
    }
    link.requestedBaud = requestedBaud;
    if (!moveToBaud(link, requestedBaud)) return false;
    reportChip(link);
    return true;
}

// A rate that worked instead of the remembered one is stored as the one to try first next time.
bool storingNewRate(TargetLink& link, bool (*step)(TargetLink&, std::uint32_t), std::uint32_t baud) {
    std::uint32_t remembered = link.rememberedBaud;
    bool ok = step(link, baud);
    if (!link.oneOfARack && link.rememberedBaud != remembered) (void)writeLastBaud(link.rememberedBaud);
    return ok;
}

}  // namespace

bool moveToRequestedBaud(TargetLink& link) { return storingNewRate(link, moveToBaud, link.requestedBaud); }

bool connect(TargetLink& link, std::uint32_t requestedBaud) {
    return storingNewRate(link, connectSequence, requestedBaud);
}

}  // namespace tamblor
