#include "chip/loader_divider.h"

#include <vector>

#include "link/command.h"
#include "link/port.h"
#include "link/sync.h"
#include "link/wire.h"
#include "chip/chip_info.h"
#include "chip/registers.h"

namespace tamblor {

std::optional<std::uint32_t> scaledDivider(std::uint32_t divider, std::uint32_t from, std::uint32_t to) {
    if (to == 0) return std::nullopt;
    std::uint64_t scaled = (std::uint64_t{divider} * from + to / 2) / to;
    if (scaled == 0 || scaled > kClockDividerMask) return std::nullopt;
    return static_cast<std::uint32_t>(scaled);
}

bool changeLoaderDivider(TargetLink& link, std::uint32_t baud) {
    const WordRead read = readRegChecked(link, kEsp8266UartClockDiv);
    if (read.state != WordState::Ok) return false;
    const std::uint32_t now = read.value;
    std::optional<std::uint32_t> divider = scaledDivider(now & kClockDividerMask, link.currentBaud, baud);
    if (!divider) return false;
    // A rate the port refuses is found out before the chip is sent away to it.
    if (!setBaudRate(link, baud)) return false;
    (void)setBaudRate(link, link.currentBaud);
    constexpr std::uint32_t kAllBits = 0xFFFFFFFF;
    std::uint8_t payload[16];
    putU32(payload, kEsp8266UartClockDiv);
    putU32(payload + 4, (now & ~kClockDividerMask) | *divider);
    putU32(payload + 8, kAllBits);
    putU32(payload + 12, 0);  // no delay after the write
    std::vector<std::uint8_t> request;
    if (!sendRequest(link, WRITE_REG, payload, 0, request)) return false;
    // The request must leave at the old rate before the port changes to the new one.
    awaitRequestSent(link, request);
    if (switchLocalBaud(link, baud, kSyncTriesConnect)) return true;
    (void)setBaudRate(link, link.currentBaud);
    purgeInput(link);
    return false;
}

}  // namespace tamblor
