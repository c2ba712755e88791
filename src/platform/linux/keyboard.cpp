#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "platform/keyboard.h"

namespace tamblor::platform {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;  // set by the handler, read by the monitor's loop

extern "C" void noteStop(int) { g_stopSignal = 1; }

}  // namespace

struct KeyboardState {
    KeyboardState() = default;
    KeyboardState(const KeyboardState&) = delete;
    KeyboardState& operator=(const KeyboardState&) = delete;
    ~KeyboardState() {
        if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        sigaction(SIGINT, &savedInt, nullptr);
        sigaction(SIGTERM, &savedTerm, nullptr);
    }
    bool terminal = false;
    termios saved{};
    bool ended = false;  // standard input reached its end
    struct sigaction savedInt {};
    struct sigaction savedTerm {};
};

Keyboard openKeyboard() {
    Keyboard keyboard(std::make_unique<KeyboardState>().release());
    g_stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &keyboard->savedInt);
    sigaction(SIGTERM, &action, &keyboard->savedTerm);
    if (tcgetattr(STDIN_FILENO, &keyboard->saved) == 0) {
        keyboard->terminal = true;
        termios raw = keyboard->saved;
        // Every key as it is typed, Ctrl-C and Ctrl-S included, for the chip; output is left as
        // the terminal has it, so that a line end still returns the cursor.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    return keyboard;
}

void KeyboardCloser::operator()(KeyboardState* state) const noexcept { std::unique_ptr<KeyboardState> owned(state); }

std::size_t readKeys(KeyboardState& keyboard, std::uint8_t* out, std::size_t capacity) {
    if (keyboard.ended) return 0;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) return 0;
    ssize_t n = ::read(STDIN_FILENO, out, capacity);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0 || errno != EINTR) keyboard.ended = true;
    return 0;
}

bool stopRequested(const KeyboardState&) { return g_stopSignal != 0; }

}  // namespace tamblor::platform
