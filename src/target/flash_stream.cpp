#include "target/flash_stream.h"

#include <algorithm>
#include <cstdio>

#include "link/command.h"
#include "link/retry.h"
#include "link/slip.h"
#include "link/wire.h"
#include "target/flash_digest.h"
#include "target/flash_read.h"

namespace tamblor {

namespace {

// How one stream ended.
struct Stream {
    std::uint32_t received = 0;  // bytes stored, in order, before it broke
    bool complete = false;       // all bytes and a digest that matches them
    bool refused = false;        // the stub answered the request with a real error
    bool unanswered = false;     // the request itself went unanswered, repeats included
    std::string reason;
};

// What a frame that did not come whole tells; never "Okay".
std::string breakReason(const TargetLink& link) {
    return errorText(link.lastError != ErrNone ? link.lastError : ErrInvalidMessage);
}

Stream stream(TargetLink& link, std::uint32_t address, std::span<std::uint8_t> out, ProgressLine& progress,
              std::uint64_t done) {
    Stream s;
    auto length = static_cast<std::uint32_t>(out.size());
    std::uint8_t payload[16];
    putU32(payload, address);
    putU32(payload + 4, length);
    putU32(payload + 8, kReadPacketSize);
    putU32(payload + 12, kReadPacketsInFlight);
    if (!commandRetried(link, READ_FLASH, payload, 0, kReadFlashTimeoutMs, true)) {
        s.refused = !isTransientError(link.lastError);
        s.unanswered = !s.refused;
        s.reason = breakReason(link);
        return s;
    }
    link.lastError = ErrNone;
    while (s.received < length) {
        std::uint32_t want = std::min(kReadPacketSize, length - s.received);
        SlipFlags flags = SlipExpectStart | SlipExpectEnd;
        slipRead(link, out.data() + s.received, want, flags);
        if (flags != SlipComplete) {
            s.reason = breakReason(link);
            return s;
        }
        s.received += want;
        std::uint8_t ack[4];
        putU32(ack, s.received);
        if (!slipWrite(link, ack)) {
            s.reason = breakReason(link);
            return s;
        }
        showProgress(progress, done + s.received);
    }
    Digest digest{};
    SlipFlags flags = SlipExpectStart | SlipExpectEnd;
    slipRead(link, digest.data(), digest.size(), flags);
    if (flags != SlipComplete) {
        s.reason = breakReason(link);
        return s;
    }
    s.complete = digest == md5Of(out);
    if (!s.complete) s.reason = "MD5 of the data differs from the chip's";
    return s;
}

// Whether the chip's digest of the first `length` bytes matches them.
bool confirmed(TargetLink& link, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    Digest chip{};
    std::size_t answerLength = 0;
    return requestFlashDigest(link, address, static_cast<std::uint32_t>(bytes.size()), chip, answerLength) ==
               DigestAnswer::Ok &&
           chip == md5Of(bytes);
}

}  // namespace

PieceResult readPiece(TargetLink& link, std::uint32_t address, std::span<std::uint8_t> out, ProgressLine& progress,
                      std::uint64_t done, std::string& reason) {
    auto size = static_cast<std::uint32_t>(out.size());
    std::uint32_t have = 0;     // confirmed bytes at the start of `out`
    std::uint32_t chunk = size;  // asked for at once; halved after each failure, so a poor line still gets through
    // Tries count only while nothing more is confirmed, so a piece that
    // advances is not given up.
    for (unsigned tries = 1;; ++tries) {
        std::uint32_t length = std::min(chunk, size - have);
        Stream s = stream(link, address + have, out.subspan(have, length), progress, done + have);
        // A request damaged on the way in can stream the wrong range with its
        // own matching digest: the bytes count once the chip's digest of the
        // range asked for matches.
        if (s.complete && confirmed(link, address, out.first(have + length))) {
            have += length;
            if (have == size) return PieceResult::Ok;
            tries = 0;
            continue;
        }
        if (s.complete) s = Stream{.reason = "MD5 of the data differs from the chip's"};
        reason = s.reason;
        // A refusal repeated to the last try is the chip's answer, not a damaged request.
        if (s.refused && tries == kReadPieceTries) return PieceResult::Refused;
        drainInput(link, kQuietMs);  // packets still under way, a late digest
        // A lost packet shifts the ones behind it, a damaged one spoils its
        // bytes: only what the chip's digest confirms is kept.
        std::uint32_t upTo = have + s.received;
        if (s.received != 0 && confirmed(link, address, out.first(upTo))) {
            have = upTo;
            tries = 0;
        }
        if (have == size) return PieceResult::Ok;
        chunk = std::max(kReadPacketSize, chunk / 2);
        char note[160];
        if (tries == kReadPieceTries || s.unanswered) {
            std::snprintf(note, sizeof note, "Read aborted at %#x after %u tries: %s",
                          static_cast<unsigned>(address + have), std::max(tries, 1u), reason.c_str());
            noteProgress(progress, note);
            return PieceResult::Failed;
        }
        std::snprintf(note, sizeof note, "Read broken off at %#x: %s; asking again",
                      static_cast<unsigned>(address + have), reason.c_str());
        noteProgress(progress, note);
    }
}

}  // namespace tamblor
