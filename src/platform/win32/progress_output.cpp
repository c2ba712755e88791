#include "platform/progress_output.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

// Consoles before Windows 10 know no ESC sequences; the progress then pads
// with spaces instead.
ProgressOutput progressOutput() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode)) return {};
    constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    bool escapes = (mode & kVirtualTerminal) != 0 || SetConsoleMode(out, mode | kVirtualTerminal) != 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    unsigned width = GetConsoleScreenBufferInfo(out, &info)
                         ? static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1)
                         : 0;
    return {true, escapes, width};
}

}  // namespace tamblor::platform
