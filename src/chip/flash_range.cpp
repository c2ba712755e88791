#include "chip/flash_range.h"

#include <optional>

#include "base/chip_tables.h"
#include "base/console.h"
#include "base/messages.h"
#include "chip/flash_digest.h"
#include "chip/spi_flash.h"

namespace tamblor {

namespace {

std::uint32_t largestFlashOf(const TargetLink& link) {
    return link.chip != nullptr ? largestFlash(link.chip->imageChipId) : kLargestFlash;
}

enum class Probe { Granted, Refused, Unanswered };

// A digest of no bytes is granted at the end of the flash and refused behind
// it. The request names the address without a checksum, so an answer counts
// once two in a row agree.
Probe digestAt(TargetLink& link, std::uint32_t address) {
    constexpr unsigned kAsks = 5;
    Probe last = Probe::Unanswered;
    for (unsigned ask = 0; ask < kAsks; ++ask) {
        const Probe now = requestFlashDigest(link, address, 0).ok() ? Probe::Granted
                          : link.unanswered                         ? Probe::Unanswered
                                                                    : Probe::Refused;
        if (now == Probe::Unanswered) return now;
        if (ask > 0 && now == last) return now;
        last = now;
    }
    return last;
}

std::uint32_t stubFlashSize(TargetLink& link) {
    for (std::uint32_t size = kSmallestFlash; size < kLargestFlash; size *= 2) {
        switch (digestAt(link, 2 * size)) {
        case Probe::Granted: break;
        case Probe::Refused: return size;
        case Probe::Unanswered: return 0;  // nothing learnt; the caller's failure shows the silence
        }
    }
    return 0;
}

// The ROM loaders know no flash size: the part's identification tells it.
std::uint32_t partFlashSize(TargetLink& link) {
    std::optional<std::uint32_t> id = readJedecId(link);
    std::optional<std::uint32_t> bytes = id ? flashPartBytes(*id) : std::nullopt;
    return bytes.value_or(0);
}

// What a range is held against: the size known, else the largest flash of the chip.
std::uint64_t flashEnd(const TargetLink& link) { return link.flashSize != 0 ? link.flashSize : largestFlashOf(link); }

// The range line, on a line of its own, with the flash's own size where it can be learnt.
void reportPastEnd(TargetLink& link, std::uint32_t address, std::uint64_t length) {
    std::uint32_t size = askFlashSize(link);
    if (g_console.column != 0) newLine();
    if (size != 0 && address + length > size) {
        printMsgLine(msg::PastFlashEnd, static_cast<unsigned>(length), static_cast<unsigned>(address),
                     static_cast<unsigned>(size));
    } else {
        printMsgLine(msg::PastLargestFlash, static_cast<unsigned>(length), static_cast<unsigned>(address),
                     link.chip != nullptr ? link.chip->name : "", static_cast<unsigned>(largestFlashOf(link)));
    }
}

}  // namespace

std::uint32_t askFlashSize(TargetLink& link) {
    if (link.flashSize == 0) link.flashSize = link.stubRunning ? stubFlashSize(link) : partFlashSize(link);
    return link.flashSize;
}

bool flashRangeFits(TargetLink& link, std::uint32_t address, std::uint64_t length) {
    if (address + length <= flashEnd(link)) return true;
    reportPastEnd(link, address, length);
    return false;
}

bool refusedPastEnd(TargetLink& link, std::uint32_t address, std::uint64_t length) {
    // Inside the smallest flash there is nothing to ask (an empty begin, the first sectors).
    if (link.unanswered || address + length <= kSmallestFlash) return false;
    (void)askFlashSize(link);
    if (address + length <= flashEnd(link)) return false;
    reportPastEnd(link, address, length);
    return true;
}

}  // namespace tamblor
