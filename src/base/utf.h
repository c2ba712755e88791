#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tamblor {

// UTF-16 code units to UTF-8 bytes; an unpaired surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::span<const std::uint16_t> units);

}  // namespace tamblor
