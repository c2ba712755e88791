// Placing the flasher stub into the chip's RAM and starting it, once per
// connection; the flash actions talk to the stub afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "link/target_link.h"
#include "protocol/loader_protocol.h"

namespace tamblor {

// The one frame a freshly started stub sends.
inline constexpr std::string_view kStubGreeting = STUB_GREETING;

// A stub image the upload can walk: an image header and segment records that
// all lie inside the bytes.
bool isUsableStubImage(std::span<const std::uint8_t> image);

// True when the stub runs (already, or after this call). False when the chip
// has no stub, the image is absent or unusable, or the stub did not greet.
[[nodiscard]] bool uploadStub(TargetLink& link);

}  // namespace tamblor
