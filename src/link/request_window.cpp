#include "link/request_window.h"

#include "link/chip_reset.h"
#include "link/retry.h"
#include "link/wire.h"

namespace tamblor {

namespace {

// The request asked again from its framed packet: the same opcode, value and payload.
Reply askAgain(TargetLink& link, const PendingRequest& sent, unsigned timeoutMs) {
    std::span<const std::uint8_t> packet(sent.request);
    return commandRetried(link, packet[1], packet.subspan(kPacketHeaderSize), getU32(packet.data() + 4), timeoutMs,
                          true);
}

}  // namespace

void addPending(RequestWindow& window, std::vector<std::uint8_t> request, std::size_t tag) {
    window.bytes += request.size();
    window.pending.push_back(PendingRequest{.request = std::move(request), .tag = tag});
}

Reply answerOldest(TargetLink& link, RequestWindow& window, unsigned timeoutMs,
                   const std::function<void(std::size_t tag)>& answered) {
    const auto takeFirst = [&window] {
        const std::size_t tag = window.pending.front().tag;
        window.bytes -= window.pending.front().request.size();
        window.pending.pop_front();
        return tag;
    };
    const std::vector<std::uint8_t>& first = window.pending.front().request;
    Reply reply = awaitReply(link, first, window.bytes - first.size(), timeoutMs, true);
    if (reply) {
        answered(takeFirst());
        return reply;
    }
    if (!isTransientError(reply.error) || loaderAnswersAgain(link)) return reply;
    // What is still on its way is let go; then each is asked on its own.
    drainInput(link, kQuietMs);
    while (!window.pending.empty()) {
        reply = askAgain(link, window.pending.front(), timeoutMs);
        if (!reply) return reply;
        answered(takeFirst());
    }
    return reply;
}

}  // namespace tamblor
