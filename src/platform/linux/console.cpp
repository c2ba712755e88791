#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace tamblor::platform {

ConsoleInfo setupConsole() {
    // A POSIX terminal takes the bytes as they come; text is UTF-8 already.
    ConsoleInfo info;
    info.utf8 = true;
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        info.width = size.ws_col;
        info.height = size.ws_row;
    }
    return info;
}

static void writeAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a broken console
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void writeOut(const char* bytes, std::size_t length) { writeAll(STDOUT_FILENO, bytes, length); }
void writeErr(const char* bytes, std::size_t length) { writeAll(STDERR_FILENO, bytes, length); }

}  // namespace tamblor::platform
