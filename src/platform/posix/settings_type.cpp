// Files keep bytes; the registry's value types mean nothing here.
#include "platform/settings_store.h"

namespace tamblor::platform {

bool writeSetting(std::string_view key, std::string_view name, std::span<const std::uint8_t> bytes, SettingType) {
    return writeSetting(key, name, bytes);
}

}  // namespace tamblor::platform
