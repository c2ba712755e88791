#include "platform/terminal.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

bool interactiveTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool readInputLine(std::string& line) {
    line.clear();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring wide;
    for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!ReadConsoleW(input, &c, 1, &n, nullptr) || n == 0) break;
        if (c == L'\n') {
            line = toUtf8(wide);
            return true;
        }
        if (c != L'\r') wide.push_back(c);
    }
    line = toUtf8(wide);
    // Input that ends without a line feed still yields its text; an empty line returned true
    // above.
    return !line.empty();
}

}  // namespace tamblor::platform
