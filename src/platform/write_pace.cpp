#include "platform/write_pace.h"

#include <algorithm>

namespace tamblor::platform {

namespace {

constexpr std::uint64_t kBitsPerByte = 10;  // start, 8 data, stop
constexpr std::uint64_t kQueueMargin = 2;   // a port's wake-up and a driver's buffering on top of the wire

// What is left of the queue at `nowMs`.
std::uint64_t queuedAt(const LineQueue& queue, std::uint64_t nowMs) {
    if (queue.baud == 0 || nowMs <= queue.atMs) return queue.bytes;
    const std::uint64_t carried = (nowMs - queue.atMs) * queue.baud / kBitsPerByte / 1000;
    return queue.bytes - std::min(queue.bytes, carried);
}

}  // namespace

std::uint64_t lineWireMs(std::uint64_t bytes, std::uint32_t baud) {
    if (baud == 0) return 0;
    return (bytes * kBitsPerByte * 1000 + baud - 1) / baud;
}

void queueTaken(LineQueue& queue, std::size_t taken, std::uint64_t nowMs) {
    queue.bytes = queuedAt(queue, nowMs) + taken;
    queue.atMs = std::max(queue.atMs, nowMs);
}

std::uint64_t writeDeadlineMs(const LineQueue& queue, std::uint64_t nowMs, unsigned pauseMs) {
    return nowMs + pauseMs + kQueueMargin * lineWireMs(queuedAt(queue, nowMs), queue.baud);
}

}  // namespace tamblor::platform
