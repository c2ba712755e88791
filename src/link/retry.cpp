#include "link/retry.h"

#include "link/port.h"
#include "link/sync.h"
#include "link/wire.h"
#include "protocol/loader_protocol.h"

namespace tamblor {

namespace {

constexpr std::size_t kDrainLimit = 256 * 1024;  // a chip that never falls silent still ends the drain
constexpr ErrorCode kRomBadChecksum = 7;         // the ROM's "Invalid CRC in message"
// This program's requests are well formed: these codes come from a request damaged on the way.
constexpr ErrorCode kStubBadLength = STUB_BAD_DATA_LEN, kStubBadChecksum = STUB_BAD_DATA_CHECKSUM,
                    kStubBadBlockSize = STUB_BAD_BLOCKSIZE, kStubInvalidCommand = STUB_INVALID_COMMAND;

}  // namespace

bool isTransientError(ErrorCode code) {
    switch (code) {
    case ErrAnswerTooShort:  // a damaged length field
    case ErrWrongStatus:
    case ErrReadTimeout:
    case ErrInvalidMessage:  // a damaged frame, or (ROM) a damaged request
    case kRomBadChecksum:
    case kStubBadLength:
    case kStubBadChecksum:
    case kStubBadBlockSize:
    case kStubInvalidCommand: return true;
    default: return false;
    }
}

void drainInput(TargetLink& link, unsigned quietMs) {
    setReadTimeout(link, quietMs);
    for (std::size_t n = 0; n < kDrainLimit && readByte(link) >= 0; ++n) {}
}

bool resyncLink(TargetLink& link) {
    drainInput(link, kQuietMs);
    // Unchecked: a stub that has just started sends a shorter trailer than the ROM it replaced.
    Reply reply = command(link, SYNC, kSyncPayload, 0, kCommandTimeoutMs, false);
    if (reply && reply->value() == 0) {
        link.stubRunning = true;
        link.statusLength = kShortStatusLength;
    }
    drainInput(link, kQuietMs);  // the ROM loader answers a SYNC several times
    return static_cast<bool>(reply);
}

Reply commandRetried(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, std::uint32_t value,
                     unsigned timeoutMs, bool checkStatus) {
    for (unsigned attempt = 1;; ++attempt) {
        Reply reply = command(link, opcode, payload, value, timeoutMs, checkStatus);
        if (reply || attempt == kCommandTries || !isTransientError(reply.error)) return reply;
        if (attempt < kTriesBeforeResync) drainInput(link, kQuietMs);
        else if (!resyncLink(link)) return reply;  // nothing answers any more: asking again would only wait
    }
}

Reply commandEchoed(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload, unsigned timeoutMs) {
    for (unsigned attempt = 1;; ++attempt) {
        Reply reply = commandRetried(link, opcode, payload, 0, timeoutMs, true);
        if (!reply || !link.stubRunning || reply->value() == payloadEcho(payload)) return reply;
        if (attempt == kCommandTries) return noReply(ErrInvalidMessage);
        drainInput(link, kQuietMs);
    }
}

}  // namespace tamblor
