// The program's version information, one table per language as the version
// resource holds them ("040704b0" German, "040904b0" English).
#include <cstdint>
#include <string_view>

#include "platform/user_language.h"
#include "settings/settings.h"

namespace tamblor {

namespace {

constexpr std::uint16_t kGerman = 0x0407;
constexpr std::uint16_t kEnglish = 0x0409;

struct VersionEntry {
    std::uint16_t language;
    std::string_view name;
    std::string_view value;
};

constexpr VersionEntry kVersionStrings[] = {
    {kGerman, "CompanyName", "vorrel"},
    {kGerman, "FileDescription", "Programmierwerkzeug für ESP32 und ESP8266"},
    {kGerman, "FileVersion", "1.02 (1/24)"},
    {kGerman, "InternalName", "tamblor"},
    {kEnglish, "CompanyName", "vorrel"},
    {kEnglish, "FileDescription", "Programming tool for ESP32 and ESP8266"},
    {kEnglish, "FileVersion", "1.02 (1/24)"},
    {kEnglish, "InternalName", "tamblor"},
};

const VersionEntry* findVersionString(std::uint16_t language, std::string_view name) {
    for (const VersionEntry& entry : kVersionStrings) {
        if (entry.language == language && entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string versionString(const char* name) {
    // Only the exact language has its table; every other one reads English.
    std::uint16_t language = platform::userLanguageId();
    const VersionEntry* entry = findVersionString(language, name);
    if (entry == nullptr && language != kEnglish) entry = findVersionString(kEnglish, name);
    return entry == nullptr ? std::string() : std::string(entry->value);
}

}  // namespace tamblor
