// Turning an open link into a working connection: reset into the loader,
// synchronise (trying several rates), identify the chip, move to the
// requested rate and report what was found.
#pragma once

#include <cstdint>

#include "link/sync.h"
#include "link/target_link.h"

namespace tamblor {

// The whole connection sequence with its console report. The link's
// rememberedBaud is tried after the start rate; a rate that worked instead
// is stored as the one to try first next time.
[[nodiscard]] bool connect(TargetLink& link, std::uint32_t requestedBaud);

// The rate change of the connection, with its console line, for a link whose loader stayed at
// its rate (the stub, once it runs, takes the rate asked for).
[[nodiscard]] bool moveToRequestedBaud(TargetLink& link);

// A reset that leaves the chip running its application in flash.
void resetIntoApplication(TargetLink& link);

}  // namespace tamblor
