// Access to the flasher stub images stored among the program's resources.
#pragma once

#include <cstdint>
#include <span>

namespace tamblor {

// The stub image for a stub id (see the stub table), read-only and never
// freed; empty when the program carries none for that id.
std::span<const std::uint8_t> loadStubResource(std::uint8_t stubId);

}  // namespace tamblor
