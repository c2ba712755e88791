#include "link/sync.h"

#include <array>

#include "base/console.h"
#include "base/messages.h"
#include "link/command.h"
#include "link/port.h"
#include "link/wire.h"

namespace tamblor {

namespace {

constexpr unsigned kRateSettleMs = 50;

// 07 07 12 20, then 32 bytes of 0x55 for the loader to measure the rate on.
constexpr std::array<std::uint8_t, 36> kSyncPayload = [] {
    constexpr std::uint8_t kSyncHead[] = {0x07, 0x07, 0x12, 0x20};
    constexpr std::uint8_t kRateMeasureByte = 0x55;
    std::array<std::uint8_t, 36> payload{};
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = i < 4 ? kSyncHead[i] : kRateMeasureByte;
    return payload;
}();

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
    return true;
}

bool changeBaud(TargetLink& link, std::uint32_t baud) {
    std::uint8_t payload[8];
    putU32(payload, baud);
    putU32(payload + 4, link.stubRunning ? link.currentBaud : 0);
    if (!command(link, CHANGE_BAUDRATE, payload, 0, kCommandTimeoutMs, true))
        printMsgLine(msg::CannotSetBaud, static_cast<unsigned>(baud));
    if (!switchLocalBaud(link, baud, kSyncTriesAfterChange)) {
        printMsgLine(msg::CannotSetBaud, static_cast<unsigned>(baud));
        (void)setBaudRate(link, link.currentBaud);
        return false;
    }
    return true;
}

}  // namespace tamblor
