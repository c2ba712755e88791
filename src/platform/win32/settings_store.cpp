// Settings in the registry, under HKEY_CURRENT_USER\Software. Keys are named
// with "/" between their parts ("vorrel/tamblor").
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "platform/settings_store.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

namespace {

std::wstring keyPath(std::string_view key) {
    std::wstring path = L"Software\\" + win32::toWide(key);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

struct KeyCloser {
    void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

Key openKey(std::string_view key, REGSAM access) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(key).c_str(), 0, access, &opened) != ERROR_SUCCESS) return nullptr;
    return Key(opened);
}

bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

std::vector<std::uint8_t> textValue(const std::vector<std::uint8_t>& raw) {
    std::wstring wide(raw.size() / sizeof(wchar_t), L'\0');
    std::copy(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(wide.size() * sizeof(wchar_t)),
              reinterpret_cast<std::uint8_t*>(wide.data()));
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    std::string utf8 = win32::fromWide(wide);
    return {utf8.begin(), utf8.end()};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readSetting(std::string_view key, std::string_view name, std::size_t limit) {
    Key opened = openKey(key, KEY_QUERY_VALUE);
    if (!opened) return std::nullopt;
    std::wstring value = win32::toWide(name);
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(opened.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (RegQueryValueExW(opened.get(), value.c_str(), nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    if (isText(type)) bytes = textValue(bytes);
    if (bytes.size() > limit + 1) bytes.resize(limit + 1);  // enough to tell an over-long value
    return bytes;
}

bool createSettingsKey(std::string_view key) {
    HKEY created = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &created, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(created);
    return true;
}

bool writeSetting(std::string_view key, std::string_view name, std::span<const std::uint8_t> bytes) {
    return writeSetting(key, name, bytes, SettingType::Binary);
}

bool writeSetting(std::string_view key, std::string_view name, std::span<const std::uint8_t> bytes, SettingType type) {
    Key opened = openKey(key, KEY_SET_VALUE);
    if (!opened) return false;
    std::wstring value = win32::toWide(name);
    // The registry replaces a value in one step, so no half-written one is left.
    switch (type) {
    case SettingType::Binary:
        return RegSetValueExW(opened.get(), value.c_str(), 0, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    case SettingType::Number:
        if (bytes.size() != sizeof(DWORD)) return false;
        return RegSetValueExW(opened.get(), value.c_str(), 0, REG_DWORD, bytes.data(), sizeof(DWORD)) == ERROR_SUCCESS;
    case SettingType::Text: {
        std::wstring text =
            win32::toWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        auto size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));  // with the terminator
        return RegSetValueExW(opened.get(), value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              size) == ERROR_SUCCESS;
    }
    }
    return false;
}

}  // namespace tamblor::platform
