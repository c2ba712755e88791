// How long a write to a serial port may wait for the port to take its next byte. A port takes
// bytes at the line's rate once its buffer is full (a peer that reads at the wire's pace, a native
// USB port, an emulator), so the wait covers the wire time of what is still queued ahead, with a
// margin, on top of a pause the chip may take (a flash block erase) before it reads again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamblor::platform {

// The bytes handed to a port that the line cannot have carried yet: a bucket that drains at the
// line's rate. Counted from what the port took, it never exceeds what is really queued.
struct LineQueue {
    std::uint32_t baud = 0;  // 0: not known; nothing drains and no wire time is counted
    std::uint64_t bytes = 0;
    std::uint64_t atMs = 0;  // when `bytes` was last brought up to date
};

// Wire time of `bytes` at `baud` (10 bits each), rounded up; 0 when the rate is not known.
std::uint64_t lineWireMs(std::uint64_t bytes, std::uint32_t baud);

// Brings the queue to `nowMs` (what the line carried meanwhile is gone) and adds `taken` bytes.
void queueTaken(LineQueue& queue, std::size_t taken, std::uint64_t nowMs);

// When a write that saw the port take a byte at `nowMs` gives up if no further byte is taken:
// `pauseMs` plus twice the wire time of what is queued then.
std::uint64_t writeDeadlineMs(const LineQueue& queue, std::uint64_t nowMs, unsigned pauseMs);

}  // namespace tamblor::platform
