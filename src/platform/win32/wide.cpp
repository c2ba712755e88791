/*
 * Converts text between UTF-8 and UTF-16 with the Win32 calls. Both directions work in two passes:
 * a call without a buffer returns the size needed, then a second call fills a string of just that
 * size.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/win32/wide.h"

namespace tamblor::platform::win32 {

std::wstring toWide(std::string_view utf8) {
    // The call treats a length of zero as an error, so empty text returns before it.
    if (utf8.empty()) return {};
    int length = static_cast<int>(utf8.size());
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    // A failed measuring call returns 0, which gives an empty string and skips the second pass.
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), units);
    return wide;
}

std::string fromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    int length = static_cast<int>(wide.size());
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

}  // namespace tamblor::platform::win32
