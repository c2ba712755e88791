#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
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

bool askYesNo(const std::string& utf8Question) {
    if (::isatty(STDIN_FILENO) != 1) return false;
    std::string prompt = utf8Question + " (y/n) ";
    writeOut(prompt.data(), prompt.size());
    std::string answer;
    if (!readInputLine(answer)) return false;
    std::size_t first = answer.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    char c = answer[first];
    return c == 'y' || c == 'Y' || c == 'j' || c == 'J';  // the question is German: "ja" counts too
}

}  // namespace tamblor::platform
