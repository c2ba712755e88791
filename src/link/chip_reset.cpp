#include "link/chip_reset.h"

#include "link/command.h"
#include "link/retry.h"
#include "link/sync.h"

namespace tamblor {

bool loaderAnswersAgain(TargetLink& link) {
    if (!link.stubRunning) return false;
    // A loader just out of reset measures the rate on the first SYNC and answers the next; one
    // more try for a frame lost on the way.
    constexpr unsigned kProbeTries = 3;
    drainInput(link, kQuietMs);
    Reply reply;
    for (unsigned i = 0; i < kProbeTries && !reply; ++i)
        reply = command(link, SYNC, kSyncPayload, 0, kCommandTimeoutMs, false);
    drainInput(link, kQuietMs);                       // the ROM loader answers a SYNC several times
    if (!reply || reply->value() == 0) return false;  // silence, or the stub still runs
    link.stubRunning = false;
    ++link.chipResets;
    link.statusLength = link.chipMagic == kMagicEsp8266 ? kShortStatusLength : kLongStatusLength;
    return true;
}

}  // namespace tamblor
