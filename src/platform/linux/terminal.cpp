#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace tamblor::platform {

bool interactiveTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

bool readInputLine(std::string& line) {
    line.clear();
    for (;;) {
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);  // byte by byte: nothing is read ahead of the line
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        if (c != '\r') line.push_back(c);
    }
}

}  // namespace tamblor::platform
