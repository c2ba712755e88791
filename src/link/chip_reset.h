// A chip that reset while our stub wrote its flash (a brown-out, a loose cable): it is found by its
// ROM loader answering where the stub ran.
#pragma once

#include "link/target_link.h"

namespace tamblor {

// After a request to the stub failed: true when the ROM loader answers a SYNC instead; the link
// counts the reset and then talks to that loader.
[[nodiscard]] bool loaderAnswersAgain(TargetLink& link);

}  // namespace tamblor
