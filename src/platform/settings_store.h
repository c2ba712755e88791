// The per-user settings store: named values under keys, as the registry keeps
// them under the user's "Software" key. A value named "" is the key's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tamblor::platform {

// How a value is kept: raw bytes, a 32-bit number (its 4 bytes, least
// significant first), or text (UTF-8 here, whatever the store keeps).
enum class SettingType : std::uint8_t { Binary, Number, Text };

// The value's bytes (at most `limit` + 1, so that a caller can tell a longer
// value); nothing when the key or the value is missing or cannot be read.
std::optional<std::vector<std::uint8_t>> readSetting(std::string_view key, std::string_view name, SettingType type,
                                                     std::size_t limit);

// Creates the key (and its parents) when needed; false when it cannot be had.
[[nodiscard]] bool createSettingsKey(std::string_view key);

// Replaces a value of an existing key as a whole: after a crash the old or the
// new value is there, never a part of one.
[[nodiscard]] bool writeSetting(std::string_view key, std::string_view name, SettingType type,
                                std::span<const std::uint8_t> bytes);

}  // namespace tamblor::platform
