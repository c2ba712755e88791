// The question as a message box, its text handed over in UTF-16 so that it
// reads right whatever the ANSI code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/question.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

bool askYesNo(const std::string& utf8Question) {
    std::wstring text = toWide(utf8Question);
    return MessageBoxW(nullptr, text.c_str(), L"tamblor", MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace tamblor::platform
