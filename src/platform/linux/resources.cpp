/*
 * Looks up strings and raw images in compiled-in tables. Each search walks its table until an
 * entry numbered 0, so 0 cannot be found, and an unknown number gives an empty span.
 */
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/linux/catalogue_data.h"
#include "platform/linux/stub_images.h"

namespace tamblor::platform {

// German when the first of LC_ALL, LC_MESSAGES and LANG that is set says so.
static bool userLanguageIsGerman() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so an empty LC_ALL passes on to LC_MESSAGES.
        // Otherwise the first two letters decide: "de_AT.UTF-8" is German.
        if (value != nullptr && *value != '\0') return std::strncmp(value, "de", 2) == 0;
    }
    return false;
}

std::span<const std::uint16_t> stringBlock(unsigned number) {
    const posix::StringBlock* table = userLanguageIsGerman() ? posix::catalogue_de : posix::catalogue_en;
    for (; table->number != 0; ++table) {
        if (table->number == number) return {table->words, table->length};
    }
    return {};
}

std::span<const std::uint8_t> rawResource(unsigned id) {
    for (const posix::StubImage* image = posix::stub_images; image->id != 0; ++image) {
        if (image->id == id) return {image->bytes, image->length};
    }
    return {};
}

}  // namespace tamblor::platform
