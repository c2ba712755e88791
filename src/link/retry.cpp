#include "link/retry.h"

#include "link/port.h"
#include "link/sync.h"
#include "link/wire.h"

namespace tamblor {

namespace {

constexpr std::size_t kDrainLimit = 256 * 1024;  // a chip that never falls silent still ends the drain
constexpr ErrorCode kRomBadChecksum = 7;         // the ROM's "Invalid CRC in message"
// This program's requests are well formed: these codes come from a request damaged on the way.
constexpr ErrorCode kStubBadLength = 0xC0, kStubBadChecksum = 0xC1, kStubBadBlockSize = 0xC2,
                    kStubInvalidCommand = 0xC3;

}  // namespace

bool isTransientError(ErrorCode code) {
    switch (code) {
    case ErrNone:            // a reply frame cut short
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
    ErrorCode kept = link.lastError;
    setReadTimeout(link, quietMs);
    for (std::size_t n = 0; n < kDrainLimit && readByte(link) >= 0; ++n) {}
    link.lastError = kept;
}

bool resyncLink(TargetLink& link) {
    ErrorCode kept = link.lastError;
    drainInput(link, kQuietMs);
    // Unchecked: a stub that has just started sends a shorter trailer than the ROM it replaced.
    std::optional<Response> reply = command(link, SYNC, kSyncPayload, 0, kCommandTimeoutMs, false);
    if (reply && reply->value() == 0) {
        link.stubRunning = true;
        link.statusLength = kShortStatusLength;
    }
    drainInput(link, kQuietMs);  // the ROM loader answers a SYNC several times
    link.lastError = kept;
    return reply.has_value();
}

std::optional<Response> commandRetried(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                       std::uint32_t value, unsigned timeoutMs, bool checkStatus) {
    for (unsigned attempt = 1;; ++attempt) {
        link.lastError = ErrNone;  // each attempt reports its own reason
        std::optional<Response> reply = command(link, opcode, payload, value, timeoutMs, checkStatus);
        if (reply) return reply;
        ErrorCode reason = link.lastError == ErrNone ? ErrInvalidMessage : link.lastError;
        if (attempt == kCommandTries || !isTransientError(link.lastError)) {
            link.lastError = reason;
            return std::nullopt;
        }
        if (attempt < kTriesBeforeResync) {
            drainInput(link, kQuietMs);
        } else if (!resyncLink(link)) {
            link.lastError = reason;  // nothing answers any more: asking again would only wait
            return std::nullopt;
        }
    }
}

std::optional<Response> commandEchoed(TargetLink& link, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                                      unsigned timeoutMs) {
    for (unsigned attempt = 1;; ++attempt) {
        std::optional<Response> reply = commandRetried(link, opcode, payload, 0, timeoutMs, true);
        if (!reply || !link.stubRunning || reply->value() == payloadEcho(payload)) return reply;
        if (attempt == kCommandTries) {
            link.lastError = ErrInvalidMessage;
            return std::nullopt;
        }
        drainInput(link, kQuietMs);
    }
}

}  // namespace tamblor
