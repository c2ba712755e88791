#include "image/stub_resource.h"

#include "platform/platform.h"

namespace tamblor {

std::span<const std::uint8_t> loadStubResource(std::uint8_t stubId) { return platform::rawResource(stubId); }

}  // namespace tamblor
