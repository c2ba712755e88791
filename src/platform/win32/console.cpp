#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

// Expand wildcards in the argument vector, as the program's users expect.
extern "C" {
int _dowildcard = -1;
}

namespace tamblor::platform {

ConsoleInfo setupConsole() {
    ConsoleInfo info;
    info.utf8 = SetConsoleOutputCP(CP_UTF8) != 0;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen)) {
        // The window's edges are inclusive: Left 0 and Right 79 make 80 columns. With output
        // redirected the query fails and the defaults stay.
        info.width = screen.srWindow.Right - screen.srWindow.Left + 1;
        info.height = screen.srWindow.Bottom - screen.srWindow.Top + 1;
    }
    return info;
}

// A console takes UTF-16 whatever its code page; a pipe or file gets the
// UTF-8 bytes unchanged.
static void writeHandle(DWORD which, const char* bytes, std::size_t length) {
    HANDLE handle = GetStdHandle(which);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || length == 0) return;
    DWORD mode;
    // This call succeeds only for a console handle, so it serves as the test for one.
    if (GetConsoleMode(handle, &mode)) {
        int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(length), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(length), wide.data(), units);
        DWORD written;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (length > 0) {
        DWORD written = 0;
        // WriteFile may take only part of the bytes, hence the loop; zero progress ends it.
        if (!WriteFile(handle, bytes, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
        bytes += written;
        length -= written;
    }
}

void writeOut(const char* bytes, std::size_t length) { writeHandle(STD_OUTPUT_HANDLE, bytes, length); }
void writeErr(const char* bytes, std::size_t length) { writeHandle(STD_ERROR_HANDLE, bytes, length); }

}  // namespace tamblor::platform
