#include "platform/linux/poll_wait.h"

#include <poll.h>

#include <cerrno>

#include "platform/serial.h"

namespace tamblor::platform::posix {

int remainingMs(std::uint64_t deadline) {
    std::uint64_t now = tickMs();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
}

int waitFor(int fd, short events, unsigned timeoutMs) {
    std::uint64_t deadline = tickMs() + timeoutMs;
    for (;;) {
        pollfd entry{fd, events, 0};
        int n = ::poll(&entry, 1, remainingMs(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (entry.revents & events) return 1;
        return -1;  // POLLERR, POLLHUP or POLLNVAL without data
    }
}

}  // namespace tamblor::platform::posix
