#include "link/sync.h"

#include <array>

#include "base/console.h"
#include "base/messages.h"
#include "link/command.h"
#include "link/port.h"
#include "link/wire.h"

namespace tamblor {

bool sync(TargetLink& link, unsigned tries) {
    while (tries != 0) {
        printChar('.');
        Reply reply = command(link, SYNC, kSyncPayload, 0, kCommandTimeoutMs, true);
        if (reply) {
            link.stubRunning = reply->value() == 0;
            if (link.stubRunning) link.statusLength = kShortStatusLength;
            return true;
        }
        // A port that takes no bytes gets one more try, not all of them.
        constexpr unsigned kTriesAfterWriteTimeout = 2;
        if (reply.error == ErrWriteTimeout && tries > kTriesAfterWriteTimeout) tries = kTriesAfterWriteTimeout;
        --tries;
    }
    return false;
}

bool switchLocalBaud(TargetLink& link, std::uint32_t baud, unsigned tries) {
    if (baud == link.currentBaud || baud == 0) return false;
    if (!setBaudRate(link, baud)) return false;
    printChar('*');
    // What arrived while the two ends were at different rates is noise. The chip needs no pause:
    // a SYNC it misses while it switches is answered on the next try.
    purgeInput(link);
    if (!sync(link, tries)) return false;
    link.currentBaud = baud;
    link.rememberedBaud = baud;
    return true;
}

bool changeBaud(TargetLink& link, std::uint32_t baud) {
    // A request lost or damaged on the way leaves the chip at the old rate,
    // where a SYNC still finds it: then it is asked once more.
    constexpr unsigned kChangeTries = 2, kSyncTriesBack = 4;
    for (unsigned attempt = 1;; ++attempt) {
        std::uint8_t payload[8];
        putU32(payload, baud);
        putU32(payload + 4, link.stubRunning ? link.currentBaud : 0);
        if (!command(link, CHANGE_BAUDRATE, payload, 0, kCommandTimeoutMs, true))
            printMsgLine(msg::CannotSetBaud, static_cast<unsigned>(baud));
        if (switchLocalBaud(link, baud, kSyncTriesAfterChange)) return true;
        printMsgLine(msg::CannotSetBaud, static_cast<unsigned>(baud));
        (void)setBaudRate(link, link.currentBaud);
        if (attempt == kChangeTries || !sync(link, kSyncTriesBack)) return false;
    }
}

}  // namespace tamblor
