// erase_region: exactly the given whole sectors erased through our stub (whole blocks as blocks).
#include "base/console.h"
#include "base/messages.h"
#include "base/numbers.h"
#include "link/command.h"
#include "link/wire.h"
#include "platform/serial.h"
#include "chip/flash_range.h"
#include "chip/flash_write.h"
#include "chip/stub_upload.h"
#include "chip/chip_actions.h"

namespace tamblor {

namespace {

std::optional<std::uint32_t> sectorMultiple(const char* text) {
    std::optional<std::uint32_t> value = parseWholeUnsigned(text);
    if (!value || *value % kFlashSectorSize != 0) return std::nullopt;
    return value;
}

}  // namespace

bool checkEraseRegionArgs(ActionArgs args) {
    if (args.empty()) return true;  // the missing-argument message says what to give
    if (sectorMultiple(args[0]) && args.size() > 1 && sectorMultiple(args[1])) return true;
    printMsgLine(msg::BadRegion, args[0], args.size() > 1 ? args[1] : "");
    return false;
}

bool runEraseRegion(TargetLink& link, CommandOptions&, ActionArgs args) {
    if (!checkEraseRegionArgs(args)) return false;
    std::optional<std::uint32_t> address = sectorMultiple(args[0]);
    std::optional<std::uint32_t> length = sectorMultiple(args[1]);
    if (!uploadStub(link)) return false;
    if (!flashRangeFits(link, *address, *length)) return false;
    std::uint8_t payload[8];
    putU32(payload, *address);
    putU32(payload + 4, *length);
    std::uint64_t start = platform::tickMs();
    // The stub sends a byte before each erase, of a sector or a whole 64 KiB block: the wait is per block.
    const unsigned wait = beginEraseWaitMs(kSectorsPerFlashBlock * kFlashSectorSize);
    if (Reply reply = command(link, ERASE_REGION, payload, 0, wait, true); !reply) {
        if (refusedPastEnd(link, *address, *length)) return false;
        printMsgLine(msg::RegionEraseFailed, reasonText(reply.error).c_str());
        return false;
    }
    printMsgLine(msg::RegionErased, static_cast<unsigned>(*length), static_cast<unsigned>(*address),
                 static_cast<unsigned>(platform::tickMs() - start));
    return true;
}

}  // namespace tamblor
