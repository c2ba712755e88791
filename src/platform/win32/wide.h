// UTF-8 and UTF-16 for the wide Windows calls. Win32-internal.
#pragma once

#include <string>
#include <string_view>

namespace tamblor::platform::win32 {

std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

}  // namespace tamblor::platform::win32
