// The language id from the locale variables (LC_ALL, LC_MESSAGES, LANG, the
// first that is set), e.g. "de_DE.UTF-8" -> 0x0407, "de_AT" -> 0x0C07.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/user_language.h"

namespace tamblor::platform {

namespace {

struct LocaleId {
    const char* prefix;  // language, or language_territory
    std::uint16_t id;
};

// Territories first, so that the bare language matches only what is left.
constexpr LocaleId kLocaleIds[] = {
    {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de_LI", 0x1407}, {"de_LU", 0x1007}, {"de", 0x0407},
    {"en_GB", 0x0809}, {"en", 0x0409},    {"fr", 0x040C},    {"es", 0x0C0A},    {"it", 0x0410},
    {"nl", 0x0413},    {"pl", 0x0415},    {"pt", 0x0816},    {"sv", 0x041D},
};

const char* localeName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

}  // namespace

std::uint16_t userLanguageId() {
    const char* locale = localeName();
    if (locale == nullptr) return 0;
    for (const LocaleId& entry : kLocaleIds) {
        std::size_t n = std::strlen(entry.prefix);
        if (std::strncmp(locale, entry.prefix, n) != 0) continue;
        char next = locale[n];
        if (next == '\0' || next == '_' || next == '.' || next == '@') return entry.id;
    }
    return 0;
}

}  // namespace tamblor::platform
