#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/progress_output.h"

namespace tamblor::platform {

// Every terminal a POSIX system offers understands ESC [ K.
ProgressOutput progressOutput() {
    ProgressOutput output;
    output.terminal = output.eraseToEnd = ::isatty(STDOUT_FILENO) == 1;
    winsize size{};
    if (output.terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) output.width = size.ws_col;
    return output;
}

}  // namespace tamblor::platform
