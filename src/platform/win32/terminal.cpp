// The console the program was started from. The port dialog, not the
// terminal chooser, asks on Windows; these serve whatever else asks.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/terminal.h"

namespace tamblor::platform {

static bool isConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool interactiveTerminal() { return isConsole(STD_INPUT_HANDLE) && isConsole(STD_OUTPUT_HANDLE); }

bool readInputLine(std::string& line) {
    line.clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        char c = 0;
        DWORD n = 0;
        // Byte by byte, so nothing is read ahead of the line.
        if (!ReadFile(input, &c, 1, &n, nullptr) || n == 0) return !line.empty();
        if (c == '\n') return true;
        if (c != '\r') line.push_back(c);
    }
}

}  // namespace tamblor::platform
