// The version resource (id 1) of the program's own executable.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/version_resource.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

namespace {

constexpr unsigned kVersionResourceId = 1;
constexpr unsigned kUnicodeCodePage = 0x04B0;

// VerQueryValueW wants a writable copy, not the mapped resource itself.
std::vector<std::uint8_t> versionBlock() {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kVersionResourceId), MAKEINTRESOURCEW(16));  // RT_VERSION
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    // An empty block stands for a missing resource.
    if (bytes == nullptr) return {};
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    return {begin, begin + SizeofResource(nullptr, found)};
}

}  // namespace

// Looks only in the string table of the given language; there is no fallback to another, and a
// missing table or name gives nullopt.
std::optional<std::string> versionResourceString(std::uint16_t language, std::string_view name) {
    std::vector<std::uint8_t> block = versionBlock();
    if (block.empty()) return std::nullopt;
    char table[9];
    // Language 0x0409 gives "040904b0": eight digits, which with the terminator fill the nine
    // characters.
    std::snprintf(table, sizeof table, "%08x", (static_cast<unsigned>(language) << 16) | kUnicodeCodePage);
    std::wstring path = L"\\StringFileInfo\\" + toWide(table) + L"\\" + toWide(std::string(name));
    void* value = nullptr;
    UINT length = 0;  // in characters, the terminator included
    // The value points into block, so the text has to be copied out before block is destroyed.
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr) return std::nullopt;
    // For "1.2" the length is 4 with its terminator, and the trimming leaves 3.
    std::wstring_view text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return toUtf8(std::wstring(text));
}

}  // namespace tamblor::platform
