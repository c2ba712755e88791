// The actions on the flash part itself: its identification and its status
// register, through the flash controller's registers (whoever answers).
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "base/numbers.h"
#include "base/chip_tables.h"
#include "chip/chip_info.h"
#include "chip/flash_write.h"
#include "chip/spi_flash.h"
#include "chip/chip_actions.h"

namespace tamblor {

namespace {

constexpr unsigned kDefaultStatusBytes = 2;

std::optional<unsigned> statusBytes(ActionArgs args, std::size_t at) {
    if (args.size() <= at) return kDefaultStatusBytes;
    std::optional<std::uint32_t> n = parseWholeUnsigned(args[at]);
    if (!n || *n < 1 || *n > 3) {
        printMsgLine(msg::BadStatusByteCount, args[at]);
        return std::nullopt;
    }
    return *n;
}

bool noController(TargetLink& link) {
    printMsgLine(msg::NoFlashController, link.chip != nullptr ? link.chip->name : "?");
    return false;
}

// Two hexadecimal digits per status byte.
std::string statusText(std::uint32_t value, unsigned bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", static_cast<int>(2 * bytes), static_cast<unsigned>(value));
    return text;
}

void printStatus(std::uint32_t value, unsigned bytes) {
    printMsgLine(msg::FlashStatus, statusText(value, bytes).c_str());
}

}  // namespace

bool runFlashId(TargetLink& link, CommandOptions&, ActionArgs) {
    if (link.chip->imageChipId == kChipEsp8266) {
        bool ok = true;
        std::uint32_t id = readFlashId(link, &ok);
        printText("Manufacturer: %02x", static_cast<unsigned>(id & 0xFF));
        printText("Device: %02x%02x", static_cast<unsigned>((id >> 8) & 0xFF),
                  static_cast<unsigned>((id >> 16) & 0xFF));
        return ok;
    }
    std::optional<std::uint32_t> id = readJedecId(link);
    if (!id) {
        printMsgLine(msg::FlashNoAnswer);
        return false;
    }
    printMsgLine(msg::FlashManufacturer, static_cast<unsigned>(*id & 0xFF));
    printMsgLine(msg::FlashDevice, static_cast<unsigned>((*id >> 8) & 0xFF), static_cast<unsigned>((*id >> 16) & 0xFF));
    // The capacity byte is log2 of the size in bytes.
    unsigned capacity = (*id >> 16) & 0xFF;
    constexpr unsigned kMByteShift = 20, kKByteShift = 10, kLargestShift = 31;
    if (capacity >= kMByteShift && capacity <= kLargestShift) {
        printMsgLine(msg::FlashSizeMByte, 1u << (capacity - kMByteShift));
    } else if (capacity >= kKByteShift && capacity < kMByteShift) {
        printMsgLine(msg::FlashSizeKByte, 1u << (capacity - kKByteShift));
    }
    return true;
}

bool runReadFlashStatus(TargetLink& link, CommandOptions&, ActionArgs args) {
    std::optional<unsigned> bytes = statusBytes(args, 0);
    if (!bytes) return false;
    std::optional<std::uint32_t> value = readFlashStatus(link, *bytes);
    if (!value) return noController(link);
    printStatus(*value, *bytes);
    return true;
}

bool runWriteFlashStatus(TargetLink& link, CommandOptions&, ActionArgs args) {
    std::optional<std::uint32_t> value = parseWholeUnsigned(args[0]);
    if (!value) {
        printMsgLine(msg::NotANumber, args[0]);
        return false;
    }
    std::optional<unsigned> bytes = statusBytes(args, 1);
    if (!bytes) return false;
    std::uint32_t wanted = *value & ((1u << (8 * *bytes)) - 1u);
    if (!writeFlashStatus(link, wanted, *bytes)) return noController(link);
    std::optional<std::uint32_t> back = readFlashStatus(link, *bytes);
    if (!back) return noController(link);
    printStatus(*back, *bytes);
    if (*back != wanted) {
        printMsgLine(msg::FlashStatusDiffers, statusText(*back, *bytes).c_str(), statusText(wanted, *bytes).c_str());
        return false;
    }
    return true;
}

}  // namespace tamblor
