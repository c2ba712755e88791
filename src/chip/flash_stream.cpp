#include "chip/flash_stream.h"

#include <algorithm>
#include <array>

#include "link/command.h"
#include "link/retry.h"
#include "link/slip.h"
#include "link/wire.h"
#include "chip/flash_read.h"

namespace tamblor {

namespace {

// An acknowledgement beyond what was sent asks the stub to stop.
constexpr std::uint32_t kStopAck = 0xDEADBEEF;

bool acknowledge(TargetLink& link, std::uint32_t value) {
    std::uint8_t ack[4];
    putU32(ack, value);
    return slipWrite(link, ack);
}

}  // namespace

StreamEnd streamFlash(TargetLink& link, std::uint32_t address, std::uint32_t length, const PacketTaker& take) {
    StreamEnd s;
    std::uint8_t payload[16];
    putU32(payload, address);
    putU32(payload + 4, length);
    putU32(payload + 8, kReadPacketSize);
    putU32(payload + 12, kReadPacketsInFlight);
    // A request damaged on the way in streams another range with its own
    // matching digest; the echo shows it, and the request goes again.
    if (Reply reply = commandEchoed(link, READ_FLASH, payload, kReadFlashTimeoutMs); !reply) {
        s.refused = !isTransientError(reply.error);
        s.unanswered = !s.refused;
        s.reason = reasonText(reply.error);
        return s;
    }
    Md5 md5;
    md5.init();
    std::array<std::uint8_t, kReadPacketSize> packet;
    while (s.received < length) {
        std::uint32_t want = std::min(kReadPacketSize, length - s.received);
        SlipFlags flags = SlipExpectStart | SlipExpectEnd;
        slipRead(link, packet.data(), want, flags);
        if (flags != SlipComplete) {
            s.reason = reasonText(slipFailure(flags));
            return s;
        }
        std::span<const std::uint8_t> bytes(packet.data(), want);
        md5.update(bytes);
        s.received += want;
        bool more = take(bytes);
        if (!acknowledge(link, more ? s.received : kStopAck)) {
            s.reason = reasonText(ErrWriteTimeout);
            return s;
        }
        if (!more) {
            s.stopped = true;
            drainInput(link, kQuietMs);  // the packets still under way
            return s;
        }
    }
    SlipFlags flags = SlipExpectStart | SlipExpectEnd;
    slipRead(link, s.digest.data(), s.digest.size(), flags);
    if (flags != SlipComplete) {
        s.reason = reasonText(slipFailure(flags));
        return s;
    }
    std::array<std::uint8_t, kMd5Size> local{};
    md5.digest(local);
    s.complete = s.digest == local;
    if (!s.complete) s.reason = "MD5 of the data differs from the chip's";
    return s;
}

}  // namespace tamblor
