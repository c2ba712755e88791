// Version strings in the user's language: only the exact language has its
// table; every other one reads the English table.
#include <cstdint>

#include "platform/user_language.h"
#include "platform/version_resource.h"
#include "settings/settings.h"

namespace tamblor {

namespace {
constexpr std::uint16_t kEnglish = 0x0409;
}  // namespace

std::string versionString(const char* name) {
    std::uint16_t language = platform::userLanguageId();
    std::optional<std::string> found = platform::versionResourceString(language, name);
    if (!found && language != kEnglish) found = platform::versionResourceString(kEnglish, name);
    return found.value_or(std::string());
}

}  // namespace tamblor
