// Settings in the registry under HKEY_CURRENT_USER\Software\<key>.
#include "platform/settings_store.h"
#include "platform/win32/wide.h"

namespace tamblor::platform {

namespace {

// Slashes separate subkeys, so "a/b" becomes Software\a\b.
std::wstring keyPath(std::string_view key) {
    std::string path = "Software\\" + std::string(key);
    for (char& c : path)
        if (c == '/') c = '\\';
    return toWide(path);
}

// An open registry key, closed when it goes.
struct RegistryKey {
    HKEY handle = nullptr;
    ~RegistryKey() {
        // The handle stays null when opening failed, and there is nothing to close.
        if (handle != nullptr) RegCloseKey(handle);
    }
};

}  // namespace

// Nothing is returned when the key or value cannot be read. The stored registry type is not
// compared with the requested one, which only decides the buffer size and the conversion to UTF-8.
std::optional<std::vector<std::uint8_t>> readSetting(std::string_view key, std::string_view name, SettingType type,
                                                     std::size_t limit) {
    RegistryKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(key).c_str(), 0, KEY_READ, &k.handle) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring valueName = toWide(std::string(name));
    // For text the limit counts UTF-16 units, with one more for the terminator: a limit of 10
    // gives 22 bytes.
    std::size_t room = type == SettingType::Text ? (limit + 1) * sizeof(wchar_t) : limit;
    std::vector<std::uint8_t> bytes(room);
    DWORD size = static_cast<DWORD>(bytes.size());
    LSTATUS status = RegQueryValueExW(k.handle, valueName.c_str(), nullptr, nullptr, bytes.data(), &size);
    // Only the length carries meaning here: limit + 1 zero bytes tell the caller that the value
    // was too long.
    if (status == ERROR_MORE_DATA) return std::vector<std::uint8_t>(limit + 1);  // longer than the caller takes
    if (status != ERROR_SUCCESS) return std::nullopt;
    bytes.resize(size);
    if (type != SettingType::Text) return bytes;
    // A registry string may be stored with no terminator or with several, so the length comes from
    // the size and trailing nulls are trimmed.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    std::string utf8 = toUtf8(text);
    return std::vector<std::uint8_t>(utf8.begin(), utf8.end());
}

// Also succeeds when the key already exists; missing parent keys are created along the way.
bool createSettingsKey(std::string_view key) {
    RegistryKey k;
    return RegCreateKeyExW(HKEY_CURRENT_USER, keyPath(key).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.handle,
                           nullptr) == ERROR_SUCCESS;
}

// Opens the key without creating it, so createSettingsKey has to come first for a new key.
bool writeSetting(std::string_view key, std::string_view name, SettingType type, std::span<const std::uint8_t> bytes) {
    RegistryKey k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath(key).c_str(), 0, KEY_SET_VALUE, &k.handle) != ERROR_SUCCESS)
        return false;
    std::wstring valueName = toWide(std::string(name));
    if (type == SettingType::Text) {
        std::wstring text = toWide(std::string(bytes.begin(), bytes.end()));
        // The registry wants bytes with the terminator included: "COM7" takes (4 + 1) * 2 = 10.
        DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        return RegSetValueExW(k.handle, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              size) == ERROR_SUCCESS;
    }
    // The bytes are stored as given, so a number must arrive as the four bytes of a DWORD in
    // memory order.
    DWORD kind = type == SettingType::Number ? REG_DWORD : REG_BINARY;
    return RegSetValueExW(k.handle, valueName.c_str(), 0, kind, bytes.data(), static_cast<DWORD>(bytes.size())) ==
           ERROR_SUCCESS;
}

}  // namespace tamblor::platform
