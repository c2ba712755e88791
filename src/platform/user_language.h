// The user's interface language as a Windows language id (0x0407 German,
// 0x0807 Swiss German, 0x0409 US English, ...); 0 when unknown.
#pragma once

#include <cstdint>

namespace tamblor::platform {

std::uint16_t userLanguageId();

}  // namespace tamblor::platform
