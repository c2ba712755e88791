#include <unistd.h>

#include "platform/progress_output.h"

namespace tamblor::platform {

// Every terminal a POSIX system offers understands ESC [ K.
ProgressOutput progressOutput() {
    bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return {terminal, terminal};
}

}  // namespace tamblor::platform
