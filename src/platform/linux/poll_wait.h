// Waiting on a descriptor with poll: POSIX-internal, for the serial devices
// and the TCP streams alike.
#pragma once

#include <cstdint>

namespace tamblor::platform::posix {

// Milliseconds left until `deadline` on the monotonic clock, never negative.
int remainingMs(std::uint64_t deadline);

// Waits until the descriptor is ready for `events` or the time runs out.
// 1: ready, 0: timed out, -1: it failed or hung up.
int waitFor(int fd, short events, unsigned timeoutMs);

}  // namespace tamblor::platform::posix
