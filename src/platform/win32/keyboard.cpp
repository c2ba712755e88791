// Keys from the Windows console as they are typed (line input, echo and
// Ctrl-C processing off), or bytes from a pipe as they arrive.
#include <atomic>
#include <memory>
#include <string>

#include "platform/keyboard.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

namespace {

std::atomic<bool> g_stopAsked{false};  // the control handler runs on a thread of its own

BOOL WINAPI onStopEvent(DWORD) {
    g_stopAsked.store(true);
    return TRUE;  // handled: the monitor's loop ends and restores the console
}

constexpr DWORD kCookedInput = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

}  // namespace

struct KeyboardState {
    KeyboardState() = default;
    KeyboardState(const KeyboardState&) = delete;
    KeyboardState& operator=(const KeyboardState&) = delete;
    ~KeyboardState() {
        if (console) SetConsoleMode(input, savedMode);
        SetConsoleCtrlHandler(onStopEvent, FALSE);
    }
    HANDLE input = INVALID_HANDLE_VALUE;
    bool console = false;
    DWORD savedMode = 0;
    bool ended = false;
};

Keyboard openKeyboard() {
    Keyboard keyboard(std::make_unique<KeyboardState>().release());
    g_stopAsked.store(false);
    SetConsoleCtrlHandler(onStopEvent, TRUE);
    keyboard->input = GetStdHandle(STD_INPUT_HANDLE);
    if (GetConsoleMode(keyboard->input, &keyboard->savedMode)) {
        keyboard->console = true;
        SetConsoleMode(keyboard->input, keyboard->savedMode & ~kCookedInput);
    }
    return keyboard;
}

void KeyboardCloser::operator()(KeyboardState* state) const noexcept { std::unique_ptr<KeyboardState> owned(state); }

namespace {

// The characters of the key presses waiting in the console, as UTF-8.
std::size_t readConsoleKeys(HANDLE input, std::uint8_t* out, std::size_t capacity) {
    std::size_t got = 0;
    DWORD waiting = 0;
    while (got < capacity && GetNumberOfConsoleInputEvents(input, &waiting) && waiting > 0) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) break;
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
        if (c == 0) continue;  // a key without a character (Shift, arrows)
        const WORD repeats = record.Event.KeyEvent.wRepeatCount;
        std::string bytes = toUtf8(std::wstring(repeats != 0 ? repeats : 1, c));
        for (char b : bytes) {
            if (got == capacity) break;
            out[got++] = static_cast<std::uint8_t>(b);
        }
    }
    return got;
}

std::size_t readPipeBytes(KeyboardState& keyboard, std::uint8_t* out, std::size_t capacity) {
    DWORD available = 0;
    if (!PeekNamedPipe(keyboard.input, nullptr, 0, nullptr, &available, nullptr)) {
        // Not a pipe (a file): read it as it stands.
        DWORD n = 0;
        if (!ReadFile(keyboard.input, out, static_cast<DWORD>(capacity), &n, nullptr) || n == 0) keyboard.ended = true;
        return n;
    }
    if (available == 0) return 0;
    DWORD n = 0;
    DWORD want = available < capacity ? available : static_cast<DWORD>(capacity);
    if (!ReadFile(keyboard.input, out, want, &n, nullptr)) keyboard.ended = true;
    return n;
}

}  // namespace

std::size_t readKeys(KeyboardState& keyboard, std::uint8_t* out, std::size_t capacity) {
    if (keyboard.ended || capacity == 0) return 0;
    if (keyboard.console) return readConsoleKeys(keyboard.input, out, capacity);
    return readPipeBytes(keyboard, out, capacity);
}

bool stopRequested(const KeyboardState&) { return g_stopAsked.load(); }

}  // namespace tamblor::platform
