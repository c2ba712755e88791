// Placing the flasher stub into the chip's RAM and starting it, once per
// connection; the flash actions talk to the stub afterwards.
#pragma once

#include <cstdint>
#include <span>

#include "link/target_link.h"

namespace tamblor {

// The one frame a freshly started stub sends.
inline constexpr std::uint8_t kStubGreeting[4] = {'O', 'H', 'A', 'I'};

// A stub image the upload can walk: an image header and segment records that
// all lie inside the bytes.
bool isUsableStubImage(std::span<const std::uint8_t> image);

// True when the stub runs (already, or after this call). False when the chip
// has no stub, the image is absent or unusable, or the stub did not greet.
[[nodiscard]] bool uploadStub(TargetLink& link);

}  // namespace tamblor
