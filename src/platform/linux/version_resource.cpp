// The version tables compiled in; the Windows build reads the same texts from
// its version resource.
#include "platform/version_resource.h"

namespace tamblor::platform {

namespace {

constexpr std::uint16_t kGerman = 0x0407;
constexpr std::uint16_t kEnglish = 0x0409;

// The views point at string literals, which live as long as the program.
struct VersionEntry {
    std::uint16_t language;
    std::string_view name;
    std::string_view value;
};

// Each name stands once per language; a name added for one language alone is not found under the
// other.
constexpr VersionEntry kVersionStrings[] = {
    {kGerman, "CompanyName", "vorrel"},       {kGerman, "FileDescription", "Programmierwerkzeug für ESP32 und ESP8266"},
    {kGerman, "FileVersion", "1.02 (1/24)"},  {kGerman, "InternalName", "tamblor"},
    {kEnglish, "CompanyName", "vorrel"},      {kEnglish, "FileDescription", "Programming tool for ESP32 and ESP8266"},
    {kEnglish, "FileVersion", "1.02 (1/24)"}, {kEnglish, "InternalName", "tamblor"},
};

}  // namespace

// Language and name must both match exactly, with no fallback: 0x0C07 (Austrian German) finds
// nothing although 0x0407 is there.
std::optional<std::string> versionResourceString(std::uint16_t language, std::string_view name) {
    for (const VersionEntry& entry : kVersionStrings) {
        if (entry.language == language && entry.name == name) return std::string(entry.value);
    }
    return std::nullopt;
}

}  // namespace tamblor::platform
