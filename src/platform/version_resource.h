// The program's version information: one table of strings per language, as
// the version resource holds them ("040704b0" German, "040904b0" English).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamblor::platform {

// The string `name` ("CompanyName", "FileDescription", ...) of the table for
// `language` (a Windows language id), UTF-8; nothing when the table or the
// string is missing.
std::optional<std::string> versionResourceString(std::uint16_t language, std::string_view name);

}  // namespace tamblor::platform
