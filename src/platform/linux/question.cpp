// The question in the terminal: "y" or "j" (the question may be German)
// answers Yes, anything else No.
#include <unistd.h>

#include <cerrno>

#include "platform/question.h"

namespace tamblor::platform {

namespace {

void writeAll(const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The first byte of the answer line; 0 at end of input.
char answerLine() {
    char first = 0, c = 0;
    for (bool atStart = true;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return first;
        if (atStart && c != ' ') {
            first = c;
            atStart = false;
        }
    }
}

}  // namespace

bool askYesNo(const std::string& utf8Question) {
    if (::isatty(STDIN_FILENO) != 1) return false;
    writeAll(utf8Question + " [y/N] ");
    char answer = answerLine();
    return answer == 'y' || answer == 'Y' || answer == 'j' || answer == 'J';
}

}  // namespace tamblor::platform
